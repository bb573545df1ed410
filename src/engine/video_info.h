#pragma once

#include <cstdint>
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
  int32_t GetDlType() const { return m_nDlType; }
  // The lifetime of the URLs, in seconds.
  int32_t GetCt() const { return m_nCt; }
  const std::string& GetVid() const { return m_strVid; }
  const std::string& GetKeyId() const { return m_strKeyId; }
  const std::string& GetSelectedFormatId() const { return m_strFormatId; }
  // Empty unless the download type is kPlaylistInDocument.
  const std::string& GetM3u8() const { return m_strM3u8; }

 private:
  struct Cdn {
    std::string url;
    std::string path;
  };

  void ParseFormats(const tinyxml2::XMLElement* list);
  bool ParseCdns(const tinyxml2::XMLElement* list);

  bool m_bOk = false;
  int32_t m_nEm = kMissing;
  int32_t m_nRet = kMissing;
  int32_t m_nDlType = kMissing;
  int32_t m_nCt = kMissing;
  std::string m_strVid;
  std::string m_strKeyId;
  std::string m_strFormatId;
  std::string m_strHlsKey;
  std::string m_strM3u8;
  std::vector<Cdn> m_vCdns;
};

}  // namespace zrp2p
