// The tag/type encoding of every message body and of the store's property files.
//
// A record lists its fields once, in ascending tag order, and both directions follow from that list:
//
//   template <class Self, class Fields>
//   static void Describe(Self& self, Fields& f) {
//     f.Required(2, self.key);
//     f.Optional(3, self.count);
//   }
//
// The C++ type of a field chooses the wire type. An unsigned number travels in the next wider signed type, so that it
// stays positive, and is cut back when read:
//
//   bool, int8_t  Char      uint8_t, int16_t  Short     uint16_t, int32_t  Int32     uint32_t, 64 bits  Int64
//   float, double           std::string                 Bytes (a simple list)        other vectors, records
//
// An enum travels as its underlying type.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "base/bytes.h"

namespace kor {

struct ZelException : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown as such when a read passes the end of the buffer.
struct ZelDecodeException : ZelException {
  using ZelException::ZelException;
};
struct ZelDecodeMismatch : ZelDecodeException {
  using ZelDecodeException::ZelDecodeException;
};
struct ZelDecodeRequireNotExist : ZelDecodeException {
  using ZelDecodeException::ZelDecodeException;
};
struct ZelDecodeInvalidValue : ZelDecodeException {
  using ZelDecodeException::ZelDecodeException;
};

enum class ZelType : uint8_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  Float = 4,
  Double = 5,
  ShortString = 6,
  LongString = 7,
  Map = 8,
  List = 9,
  StructBegin = 10,
  StructEnd = 11,
  Zero = 12,
  SimpleList = 13,
};

inline constexpr size_t kMaxStringSize = 100 << 20;

constexpr uint64_t ByteSwap64(uint64_t value) {
  return uint64_t{ByteSwap32(static_cast<uint32_t>(value))} << 32 | ByteSwap32(static_cast<uint32_t>(value >> 32));
}

template <class T>
concept ZelNumber = std::is_integral_v<T> || std::is_enum_v<T>;

template <class T>
inline constexpr bool kIsVector = false;
template <class Element>
inline constexpr bool kIsVector<std::vector<Element>> = true;

class ZelOutputStream {
 public:
  void writeHead(ZelType type, uint8_t tag);
  // Every integer shrinks to the smallest type that holds it, so the three differ only in what they accept.
  void writeShort(int16_t value, uint8_t tag) { writeInt64(value, tag); }
  void writeInt32(int32_t value, uint8_t tag) { writeInt64(value, tag); }
  void writeInt64(int64_t value, uint8_t tag);
  void writeFloat(float value, uint8_t tag);
  void writeDouble(double value, uint8_t tag);
  // Throws ZelDecodeInvalidValue above kMaxStringSize.
  void writeString(std::string_view value, uint8_t tag);
  void writeBytes(ByteSpan value, uint8_t tag);
  void writeIntVector(const std::vector<uint32_t>& value, uint8_t tag) { write(value, tag); }
  void writeBuf(ByteSpan bytes) { m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end()); }

  template <class T>
  void write(const T& value, uint8_t tag) {
    if constexpr (ZelNumber<T>) {
      writeInt64(static_cast<int64_t>(value), tag);
    } else if constexpr (std::is_same_v<T, float>) {
      writeFloat(value, tag);
    } else if constexpr (std::is_same_v<T, double>) {
      writeDouble(value, tag);
    } else if constexpr (std::is_same_v<T, std::string>) {
      writeString(value, tag);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      writeBytes(value, tag);
    } else if constexpr (kIsVector<T>) {
      writeHead(ZelType::List, tag);
      writeInt32(static_cast<int32_t>(value.size()), 0);
      for (const auto& element : value) write(element, 0);
    } else {
      writeHead(ZelType::StructBegin, tag);
      T::Describe(value, *this);
      writeHead(ZelType::StructEnd, 0);
    }
  }

  // For Describe. A writer writes every field.
  template <class T>
  void Required(uint8_t tag, const T& value) {
    write(value, tag);
  }
  template <class T>
  void Optional(uint8_t tag, const T& value) {
    write(value, tag);
  }

  ByteSpan data() const { return m_buffer; }
  Bytes take() { return std::move(m_buffer); }

 private:
  Bytes m_buffer;
};

// Reads a range that it does not own and never reads outside it. Malformed input throws a ZelDecodeException. An absent
// optional field leaves its destination as it was.
class ZelInputStream {
 public:
  explicit ZelInputStream(ByteSpan data) : m_data(data) {}

  void readChar(int8_t& value, uint8_t tag, bool required) { read(value, tag, required); }
  void readInt32(int32_t& value, uint8_t tag, bool required) { read(value, tag, required); }
  void readInt64(int64_t& value, uint8_t tag, bool required) { read(value, tag, required); }
  void readDouble(double& value, uint8_t tag, bool required);
  void readString(std::string& value, uint8_t tag, bool required);
  void readBytes(Bytes& value, uint8_t tag, bool required);
  void readIntVector(std::vector<uint32_t>& value, uint8_t tag, bool required) { readVector(value, tag, required); }

  template <class Record>
  void readStruct(Record& value, uint8_t tag, bool required) {
    if (!enterField(ZelType::StructBegin, "struct", tag, required)) return;
    Record::Describe(value, *this);
    skipRestOfStruct();
  }

  // The vector grows as elements are really read, so that a count alone allocates nothing.
  template <class Element>
  void readVector(std::vector<Element>& value, uint8_t tag, bool required) {
    if (!enterField(ZelType::List, "vector", tag, required)) return;
    value.clear();
    for (size_t count = readCount(tag, ZelType::List); count > 0; --count) read(value.emplace_back(), 0, true);
  }

  template <class T>
  void read(T& value, uint8_t tag, bool required) {
    if constexpr (ZelNumber<T>) {
      if (const auto number = readInteger(WidestType<T>(), tag, required)) value = static_cast<T>(*number);
    } else if constexpr (std::is_floating_point_v<T>) {
      double number = value;
      readDouble(number, tag, required);
      value = static_cast<T>(number);
    } else if constexpr (std::is_same_v<T, std::string>) {
      readString(value, tag, required);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      readBytes(value, tag, required);
    } else if constexpr (kIsVector<T>) {
      readVector(value, tag, required);
    } else {
      readStruct(value, tag, required);
    }
  }

  // For Describe.
  template <class T>
  void Required(uint8_t tag, T& value) {
    read(value, tag, true);
  }
  template <class T>
  void Optional(uint8_t tag, T& value) {
    read(value, tag, false);
  }

  // Skips the fields with smaller tags and stops before the next head. The end of the buffer or of the struct means
  // that the field is absent.
  bool findTag(uint8_t tag);
  void skipField(ZelType type);
  void skipRestOfStruct();

 private:
  struct Head {
    ZelType type;
    uint8_t tag;
    size_t length;
  };

  template <class T>
  static constexpr ZelType WidestType() {
    if constexpr (std::is_enum_v<T>) {
      return WidestType<std::underlying_type_t<T>>();
    } else {
      constexpr size_t kSize = std::is_signed_v<T> || std::is_same_v<T, bool> ? sizeof(T) : 2 * sizeof(T);
      return kSize == 1 ? ZelType::Int8 : kSize == 2 ? ZelType::Int16 : kSize == 4 ? ZelType::Int32 : ZelType::Int64;
    }
  }

  size_t remaining() const { return m_data.size() - m_nCursor; }
  ByteSpan peekBuf(size_t count) const;
  ByteSpan readBuf(size_t count);
  Head peekHead() const;
  Head readHead();
  // The type of the field, with the cursor on its value; nothing when an optional field is absent.
  std::optional<ZelType> openField(uint8_t tag, bool required, const char* fullStop = "");
  bool enterField(ZelType expected, const char* name, uint8_t tag, bool required);
  std::optional<int64_t> readInteger(ZelType widest, uint8_t tag, bool required);
  size_t readCount(uint8_t tag, ZelType type);
  ByteSpan readStringValue(ZelType type, uint8_t tag);
  void skipNested(ZelType type);

  ByteSpan m_data;
  size_t m_nCursor = 0;
  int m_nDepth = 0;
};

// A whole message: the record's fields with nothing around them.
template <class Record>
Bytes Encode(const Record& record) {
  ZelOutputStream stream;
  Record::Describe(record, stream);
  return stream.take();
}

// Nothing when the bytes are malformed, so that a half-read message can change nothing.
template <class Record>
std::optional<Record> Decode(ByteSpan bytes) {
  try {
    Record record{};
    ZelInputStream stream(bytes);
    Record::Describe(record, stream);
    return record;
  } catch (const ZelException&) {
    return std::nullopt;
  }
}

}  // namespace kor
