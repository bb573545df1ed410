#include "engine/url_list.h"

#include "base/strings.h"

namespace zrp2p {

void UrlList::Assign(std::string text) {
  m_strText = std::move(text);
  m_vUrls = SplitString(m_strText, ";");
  m_nIndex = 0;
  m_bCurrentListed = !m_vUrls.empty();
  if (m_bCurrentListed) m_strCurrent = m_vUrls.front();
}

bool UrlList::Advance() {
  if (m_vUrls.empty()) return false;
  m_nIndex = (m_nIndex + (m_bCurrentListed ? 1 : 0)) % m_vUrls.size();
  m_strCurrent = m_vUrls[m_nIndex];
  m_bCurrentListed = true;
  return true;
}

bool UrlList::DeleteCurrent() {
  if (!m_bCurrentListed) return false;
  m_vUrls.erase(m_vUrls.begin() + static_cast<std::ptrdiff_t>(m_nIndex));
  m_bCurrentListed = false;
  return true;
}

void UrlList::RestoreIfLast() {
  if (!m_vUrls.empty()) return;
  m_vUrls = {m_strCurrent};
  m_bCurrentListed = true;
}

}  // namespace zrp2p
