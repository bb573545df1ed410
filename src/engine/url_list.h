#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrp2p {

// The URLs under which a task's playlist can be had, and the one in use. Not locked.
class UrlList {
 public:
  // URLs separated by ";". The first becomes the current one; a text without any leaves the current one as it is.
  explicit UrlList(std::string text) { Assign(std::move(text)); }
  void Assign(std::string text);

  // Moves on to the next URL, round and round. False when none is left.
  bool Advance();
  // Takes the current URL out of the round; it stays the current one until Advance. False when it was out already.
  bool DeleteCurrent();
  // Puts the current URL back when none is left.
  void RestoreIfLast();

  const std::string& Text() const { return m_strText; }
  const std::string& Current() const { return m_strCurrent; }
  int32_t Index() const { return static_cast<int32_t>(m_nIndex); }
  int32_t Count() const { return static_cast<int32_t>(m_vUrls.size()); }
  bool IsEmpty() const { return m_vUrls.empty(); }

 private:
  std::string m_strText;
  std::vector<std::string> m_vUrls;
  std::string m_strCurrent;
  size_t m_nIndex = 0;
  bool m_bCurrentListed = false;  // when false, the index is already that of the next URL
};

}  // namespace zrp2p
