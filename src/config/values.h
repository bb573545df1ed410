// Process-wide values that any thread may read or write under any lock. `value()` reads one. They are constant-
// initialised and have no destructor, so they are usable from load to exit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zrp2p {

// The one lock of all values that are wider than an atomic. Nothing else is locked under it.
[[nodiscard]] std::unique_lock<std::mutex> LockValues();

template <class T>
class Value {
 public:
  constexpr explicit Value(T initial) : m_default(initial), m_value(initial) {}

  T operator()() const { return m_value; }
  void Set(T value) { m_value = value; }
  void Reset() { Set(m_default); }
  void Add(T amount) { m_value += amount; }
  // Replaces the value by change(value) in one step.
  template <class Change>
  void Update(Change change) {
    for (T value = m_value; !m_value.compare_exchange_weak(value, change(value));) {
    }
  }

 protected:
  const T m_default;

 private:
  std::atomic<T> m_value;
};

// A period or a divisor: 0 or less reads as the default.
class Period : public Value<int32_t> {
 public:
  using Value::Value;

  int32_t operator()() const {
    const int32_t value = Value::operator()();
    return value > 0 ? value : m_default;
  }
};

// A small record that is read and replaced whole.
template <class T>
class Record {
 public:
  T operator()() const {
    const auto lock = LockValues();
    return m_value;
  }
  void Set(const T& value) {
    const auto lock = LockValues();
    m_value = value;
  }
  void Reset() { Set(T{}); }

 private:
  T m_value{};
};

// A longer text is cut.
template <size_t MaxLength>
class Text {
 public:
  static constexpr size_t kMaxLength = MaxLength;

  constexpr explicit Text(std::string_view initial) : m_default(initial) { Store(initial); }

  std::string operator()() const {
    const auto lock = LockValues();
    return m_text;
  }
  void Set(std::string_view text) {
    const auto lock = LockValues();
    Store(text);
  }
  void Reset() { Set(m_default); }
  std::string_view Default() const { return m_default; }

 private:
  constexpr void Store(std::string_view text) { *std::ranges::copy(text.substr(0, MaxLength), m_text).out = '\0'; }

  const std::string_view m_default;
  char m_text[MaxLength + 1] = {};
};

}  // namespace zrp2p
