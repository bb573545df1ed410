#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace zrp2p {

// A video-information document: the XML text that names a video's formats, CDN URLs and resource key. A text that is
// missing reads as empty, a number that is missing as kMissing.
class CVideoInfo {
 public:
  static constexpr int32_t kMissing = -1;
  // The download types for which there are URLs.
  static constexpr int32_t kPlaylistOnCdn = 3;
  static constexpr int32_t kPlaylistInDocument = 8;

  // Forgets any earlier document. One that reports a failure parses too, but yields no URL.
  bool Parse(std::string_view text);
  // The CDN URLs, each followed by ";". Empty when the document has none.
  std::string GenerateUrl() const;

  bool IsOk() const { return m_bOk; }
  // The two error numbers of a failed document.
  int32_t GetEm() const { return m_nEm; }
  int32_t GetRet() const { return m_nRet; }
  int32_t GetType() const { return m_nType; }
  int32_t GetDlType() const { return m_nDlType; }
  // The lifetime of the URLs, in seconds.
  int32_t GetCt() const { return m_nCt; }
  const std::string& GetVid() const { return m_strVid; }
  const std::string& GetKeyId() const { return m_strKeyId; }
  // Of the last format whose "sl" is not 0.
  const std::string& GetSelectedFormatId() const { return m_strFormatId; }
  const std::string& GetSelectedFormatName() const { return m_strFormatName; }
  // The numeric id of the format of that name, kMissing when the document names none.
  int32_t GetFormatId(const std::string& name) const;
  // Empty unless the download type is kPlaylistInDocument.
  const std::string& GetM3u8() const { return m_strM3u8; }
  const std::string& GetHlsKey() const { return m_strHlsKey; }

  // An index goes round and round its list; an empty list gives an empty text.
  std::string GetUrl(size_t index) const { return Entry(m_vUrls, index); }
  size_t GetUrlCount() const { return m_vUrls.size(); }
  std::string GetPathPart(size_t index) const { return Entry(m_vPathParts, index); }
  size_t GetPathPartCount() const { return m_vPathParts.size(); }
  // The value kept beside each URL.
  std::string GetVt(size_t index) const { return Entry(m_vVts, index); }
  size_t GetVtCount() const { return m_vVts.size(); }
  std::string GetUpcPath(size_t index) const { return Entry(m_vUpcs, index).path; }
  std::string GetUpcIp(size_t index) const { return Entry(m_vUpcs, index).ip; }
  std::string GetUpcPort(size_t index) const { return Entry(m_vUpcs, index).port; }
  size_t GetUpcCount() const { return m_vUpcs.size(); }

 private:
  struct Upc {
    std::string path;
    std::string ip;
    std::string port;
  };

  template <class T>
  static T Entry(const std::vector<T>& list, size_t index) {
    return list.empty() ? T() : list[index % list.size()];
  }

  void ParseFormats(const tinyxml2::XMLElement* list);
  bool ParseCdns(const tinyxml2::XMLElement* list);
  void ParseUpcs(const tinyxml2::XMLElement* list);

  bool m_bOk = false;
  int32_t m_nEm = kMissing;
  int32_t m_nRet = kMissing;
  int32_t m_nType = kMissing;
  int32_t m_nDlType = kMissing;
  int32_t m_nCt = kMissing;
  std::string m_strVid;
  std::string m_strKeyId;
  std::map<std::string, int32_t> m_mapFormats;  // by name
  std::string m_strFormatName;
  std::string m_strFormatId;
  std::string m_strHlsKey;
  std::string m_strM3u8;
  std::vector<std::string> m_vUrls;
  std::vector<std::string> m_vVts;
  std::vector<std::string> m_vPathParts;  // of the first URLs
  std::vector<Upc> m_vUpcs;
};

}  // namespace zrp2p
