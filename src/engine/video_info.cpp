#include "engine/video_info.h"

#include <tinyxml2.h>

#include "base/log.h"
#include "base/strings.h"
#include "config/deployment.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

using tinyxml2::XMLElement;

// These three pass a missing element on, so that a path is one expression.
const XMLElement* Child(const XMLElement* parent, const char* name) {
  return parent ? parent->FirstChildElement(name) : nullptr;
}

std::string TextOf(const XMLElement* element) { return element && element->GetText() ? element->GetText() : ""; }

int32_t NumberOf(const XMLElement* element) { return element ? element->IntText() : CVideoInfo::kMissing; }

std::string InsertCdnCode(std::string url) {
  const size_t mark = url.find('?');
  if (mark == url.npos || url.find("cdncode=") != url.npos) return url;
  return url.insert(mark + 1, "cdncode=" + UrlEncode(deployment::kCdnPartnerCode, false) + "&");
}

}  // namespace

bool CVideoInfo::Parse(std::string_view text) {
  *this = {};
  tinyxml2::XMLDocument document;
  if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  const XMLElement* root = document.RootElement();
  if (!root) return false;

  const XMLElement* video = Child(Child(root, "vl"), "vi");
  m_bOk = TextOf(Child(root, "s")).starts_with('o');
  m_nEm = NumberOf(Child(root, "em"));
  m_nRet = NumberOf(Child(root, "ret"));
  m_nType = NumberOf(Child(root, "type"));
  m_nDlType = NumberOf(Child(root, "dltype"));
  if (const XMLElement* lifetime = Child(video, "ct")) m_nCt = ToInt32(TextOf(lifetime));
  m_strVid = TextOf(Child(video, "vid"));
  m_strKeyId = TextOf(Child(video, "keyid"));
  if (!m_bOk) return true;

  ParseFormats(Child(root, "fl"));
  if (!ParseCdns(Child(video, "ul"))) return false;
  ParseUpcs(Child(video, "ul"));
  return true;
}

void CVideoInfo::ParseFormats(const XMLElement* list) {
  constexpr size_t kMaxIdLength = 127;
  for (const XMLElement* fi = Child(list, "fi"); fi; fi = fi->NextSiblingElement()) {
    const XMLElement* idElement = Child(fi, "id");
    const XMLElement* nameElement = Child(fi, "name");
    const std::string id = TextOf(idElement);
    const std::string name = TextOf(nameElement);
    if (idElement && nameElement) m_mapFormats[name] = id.size() > kMaxIdLength ? 0 : ToInt32(id);
    // The last one that is marked wins.
    if (ToInt32(TextOf(Child(fi, "sl"))) != 0) {
      m_strFormatName = name;
      m_strFormatId = id;
    }
  }
}

int32_t CVideoInfo::GetFormatId(const std::string& name) const {
  const auto found = m_mapFormats.find(name);
  return found == m_mapFormats.end() ? kMissing : found->second;
}

bool CVideoInfo::ParseCdns(const XMLElement* list) {
  const XMLElement* first = Child(list, "ui");
  if (m_nDlType == kPlaylistInDocument) {
    for (const XMLElement* ui = first; ui; ui = ui->NextSiblingElement()) {
      if (const XMLElement* url = Child(ui, "url")) m_vUrls.push_back(TextOf(url));
      if (const XMLElement* vt = Child(ui, "vt")) m_vVts.push_back(TextOf(vt));
    }
    m_strM3u8 = TextOf(Child(list, "m3u8"));
  } else if (m_nDlType == kPlaylistOnCdn) {
    m_strHlsKey = TextOf(Child(Child(first, "hls"), "hk"));
    for (const XMLElement* ui = first; ui; ui = ui->NextSiblingElement()) {
      if (!Child(ui, "url") || !Child(ui, "vt")) return false;
      m_vUrls.push_back(TextOf(Child(ui, "url")));
      m_vVts.push_back(TextOf(Child(ui, "vt")));
      const XMLElement* path = Child(Child(ui, "hls"), "pt");
      if (!path) break;
      m_vPathParts.push_back(TextOf(path));
    }
  }
  return first != nullptr;
}

void CVideoInfo::ParseUpcs(const XMLElement* list) {
  for (const XMLElement* ui = Child(list, "ui"); ui; ui = ui->NextSiblingElement()) {
    if (!Child(ui, "path") || !Child(ui, "spip") || !Child(ui, "spport")) continue;
    const Upc upc{TextOf(Child(ui, "path")), TextOf(Child(ui, "spip")), TextOf(Child(ui, "spport"))};
    LOG_INFO("upc info:%s,%s,%s", upc.path.c_str(), upc.ip.c_str(), upc.port.c_str());
    m_vUpcs.push_back(upc);
  }
}

std::string CVideoInfo::GenerateUrl() const {
  if (m_nDlType != kPlaylistOnCdn && m_nDlType != kPlaylistInDocument) {
    LOG_ERROR("vinfo download type error: %d", m_nDlType);
    return {};
  }
  std::string urls;
  const size_t count = m_nDlType == kPlaylistOnCdn ? GetPathPartCount() : GetUrlCount();
  for (size_t i = 0; i < count; ++i) {
    std::string url = GetUrl(i);
    if (url.empty()) continue;
    if (!GlobalInfo::UseCarrierCode()) {
      if (m_nDlType == kPlaylistOnCdn) url += GetPathPart(i) + "&hlskey=" + GetHlsKey();
      url = InsertCdnCode(url + "&sdtfrom=" + GlobalInfo::OnlineSourceTag() + "&cost=low");
    }
    urls += url + ";";
  }
  return urls;
}

}  // namespace zrp2p
