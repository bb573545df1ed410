/*
 * Feeds hand-built XML documents to the parser and to the getter and compares the results with
 * literal strings, codes and messages. Two helpers assemble the XML. The first tests use the
 * parser alone; the later ones go through the registry, where a good document turns into a task.
 * There a request is opened under an id before a document is handed in for that id.
 */
#include "engine/video_info.h"

#include "config/deployment.h"
#include "engine/registry_fixture.h"
#include "engine/vinfo_getter.h"

namespace zrp2p {
namespace {

using test::HostMessages;

// Both sd and hd carry the selection mark and fhd carries none, which the format test below relies
// on. The arguments go in unescaped.
std::string Document(int type, const std::string& cdns, const std::string& video = "<keyid>k.1</keyid><ct>600</ct>") {
  return "<?xml version='1.0'?><root><s>o</s><dltype>" + std::to_string(type) +
         "</dltype><fl><fi><id>7</id><name>sd</name><sl>1</sl></fi><fi><id>8</id><name>hd</name><sl>1</sl></fi>"
         "<fi><id>9</id><name>fhd</name></fi></fl><vl><vi><vid>doc</vid>" +
         video + "<ul>" + cdns + "</ul></vi></vl></root>";
}

std::string Cdn(const std::string& url, const std::string& hls = "") {
  return "<ui><url>" + url + "</url><vt>1</vt>" + (hls.empty() ? "" : "<hls>" + hls + "</hls>") + "</ui>";
}

TEST(VideoInfo, BuildsTheUrlsOfEachDownloadType) {
  // Sixteen characters of the partner code, from the second on, between two escaped slashes. It is
  // expected right after a question mark, and is left out where a URL has no query or already has
  // a cdncode.
  const std::string code = "cdncode=%2F" + std::string(deployment::kCdnPartnerCode).substr(1, 16) + "%2F&";
  const std::string tail = "&sdtfrom=v5000&cost=low;";
  // In the first case the entry with the empty url is skipped, and the key K of the first entry
  // serves the last one too. In the second the list ends at b, which has no hls part, so c yields
  // nothing.
  const struct {
    std::string xml;
    std::optional<std::string> urls;  // nothing when it does not parse
  } cases[] = {
      {Document(3, Cdn("http://a/", "<pt>p.m3u8?v=1</pt><hk>K</hk>") + Cdn("", "<pt>x</pt>") +
                       Cdn("http://b/", "<pt>q?w</pt><hk>other</hk>")),
       "http://a/p.m3u8?" + code + "v=1&hlskey=K" + tail + "http://b/q?" + code + "w&hlskey=K" + tail},
      {Document(3, Cdn("http://a/", "<pt>p</pt>") + Cdn("http://b/") + Cdn("http://c/", "<pt>r</pt>")),
       "http://a/p&hlskey=" + tail},
      {Document(8, Cdn("http://a/p?x=1&amp;y") + Cdn("http://b/p") + Cdn("http://c/p?cdncode=own")),
       "http://a/p?" + code + "x=1&y" + tail + "http://b/p" + tail + "http://c/p?cdncode=own" + tail},
      {Document(1, Cdn("http://a/")), ""},
      {"<root><s>f</s><dltype>8</dltype></root>", ""},
      {Document(3, "<ui><url>http://a/</url></ui>"), std::nullopt},
      {Document(8, ""), std::nullopt},
      {"<root><s>o</s></root>", std::nullopt},
      {"<root>", std::nullopt},
      {"<!-- no root -->", std::nullopt},
  };
  CVideoInfo info;
  for (const auto& [xml, urls] : cases) {
    EXPECT_EQ(info.Parse(xml) ? std::optional(info.GenerateUrl()) : std::nullopt, urls) << xml;
  }

  // With these three settings the same document gives bare urls: no pt path, key, code or tail.
  GlobalInfo::PlatformId.Set(10303);
  GlobalInfo::NetworkState.Set(ZRP2P_EVENT_NETWORK_METERED);
  GlobalInfo::CarrierCode.Set("free");
  ASSERT_TRUE(info.Parse(cases[0].xml));
  EXPECT_EQ(info.GenerateUrl(), "http://a/;http://b/;");
}

TEST(VideoInfo, KnowsEachFormatAndSelectsTheLastMarkedOne) {
  CVideoInfo info;
  ASSERT_TRUE(info.Parse(Document(8, Cdn("http://a/") + "<ui><url>http://b/</url></ui>")));
  EXPECT_EQ(info.GetSelectedFormatName() + info.GetSelectedFormatId(), "hd8");
  EXPECT_EQ(std::vector({info.GetFormatId("sd"), info.GetFormatId("fhd"), info.GetFormatId("4k")}),
            std::vector({7, 9, CVideoInfo::kMissing}));
  EXPECT_EQ(info.GetUrlCount(), 2u);
  EXPECT_EQ(info.GetVtCount(), 1u);
  EXPECT_EQ(info.GetVt(1), "1");
}

TEST(VideoInfo, OnlyWholeUpcEntriesCountAndIndexesGoRound) {
  CVideoInfo info;
  ASSERT_TRUE(
      info.Parse("<r><s>o</s><type>2</type><vl><vi><ul><ui><path>a</path><spip>1</spip><spport>80</spport></ui>"
                 "<ui><path>b</path></ui><ui><path>c</path><spip>3</spip><spport>81</spport></ui></ul></vi></vl></r>"));
  EXPECT_EQ(info.GetType(), 2);
  EXPECT_EQ(info.GetUpcCount(), 2u);
  // Entry b lacks address and port and is dropped, leaving a and c. Path 3 % 2 is c, address 2 % 2
  // is 1, port 1 is 81, and the empty URL list adds nothing: c181.
  EXPECT_EQ(info.GetUpcPath(3) + info.GetUpcIp(2) + info.GetUpcPort(1) + info.GetUrl(0), "c181");
}

class VinfoGetterTest : public test::RegistryFixture {
 protected:
  VinfoGetter m_getter{m_registry};
};

TEST_F(VinfoGetterTest, ADocumentBecomesTheTaskOfTheIdThatTheHostHolds) {
  const std::string playlist = "<m3u8>#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXT-X-ENDLIST\n</m3u8>";
  const std::string xml = Document(8, Cdn(kUrl) + playlist, "<ct>600</ct>");
  // The final 15 falls into the second of two 10-second segments, hence read position 1 below.
  m_getter.StartGetVinfo({77, "v", "hd", ZRP2P_TASK_OFFLINE_DOWNLOAD, 0, true, 15});
  m_getter.SetVideoInfo(77, xml);
  test::RunEvents();

  EXPECT_EQ(TakeMessages(), (HostMessages{{77, ZRP2P_MSG_VINFO_READY, xml}}));
  ASSERT_TRUE(Task(77));
  // Without a keyid in the document, the key is made of the vid and the id of the selected format.
  EXPECT_EQ(Task(77)->GetKey(), "doc.8.hls");
  EXPECT_TRUE(Task(77)->GetScheduler()->IsCharge());
  EXPECT_EQ(Task(77)->GetCache()->GetTsCount(), 2);
  EXPECT_EQ(Task(77)->GetCache()->GetReadSequenceID(), 1);
}

TEST_F(VinfoGetterTest, ABadDocumentIsReportedAndMakesNoTask) {
  // An em value goes before ret. The report code judges the document alone: a keyid with a path in
  // it still parses, so kVinfoOk is reported although the task fails to start.
  const struct {
    std::string xml;
    VinfoCode code;
    HostMessages messages;
  } cases[] = {
      {"", kVinfoEmpty, {}},
      {"<", kVinfoUnparsable, {{5, ZRP2P_MSG_VINFO_UNPARSABLE, "0"}}},
      {"<r><s>f</s><em>61</em><ret>3</ret></r>", kVinfoFailed, {{5, ZRP2P_MSG_VINFO_FAILED, "61"}}},
      {"<r><ret>3</ret></r>", kVinfoFailed, {{5, ZRP2P_MSG_VINFO_REFUSED, "3"}}},
      {Document(1, Cdn(kUrl)), kVinfoNoUrl, {}},
      {Document(8, Cdn(kUrl), "<keyid>../up</keyid>"), kVinfoOk, {{5, ZRP2P_MSG_START_PLAY_FAILED, "0"}}},
  };
  for (const auto& [xml, code, messages] : cases) {
    TakeReports();
    m_getter.StartGetVinfo({5, "v", "hd"});
    m_getter.SetVideoInfo(5, xml);
    EXPECT_EQ(TakeMessages(), messages) << xml;
    EXPECT_EQ(TakeReports().at(0).values["errCode"], std::to_string(code)) << xml;
    EXPECT_FALSE(Task(5)) << xml;
  }
}

TEST_F(VinfoGetterTest, OnlyARequestThatStaysUnansweredTimesOut) {
  for (const int32_t taskId : {1, 2, 3}) m_getter.StartGetVinfo({taskId, "v", "hd"});
  m_getter.SetVideoInfo(1, "");
  m_getter.StopVinfoTask(2);
  // Request 1 got an answer, though an empty one, and 2 was stopped, so 3 alone runs out, between
  // second 60 and 62. Its late document adds no message.
  m_clock.RunSeconds(60);
  EXPECT_EQ(TakeMessages(), HostMessages{});
  m_clock.RunSeconds(2);
  m_getter.SetVideoInfo(3, Document(8, Cdn(kUrl)));
  EXPECT_EQ(TakeMessages(), (HostMessages{{3, ZRP2P_MSG_VINFO_TIMEOUT, "-1"}}));
}

TEST_F(VinfoGetterTest, ATaskIsReusedWithItsDocumentUntilTheUrlsExpire) {
  const std::string xml = Document(8, Cdn(kUrl));
  New(ZRP2P_TASK_VOD, "v.hls", xml);
  // The document's ct is 600 seconds: at 599 the task is handed on under id 50, at exactly 600 it
  // is refused.
  m_clock.Advance(599'000);
  ASSERT_EQ(m_registry.ReuseValidTask(ZRP2P_TASK_VOD, 50, "v.hls"), 50);
  EXPECT_EQ(Task(50)->GetVideoInfo(), xml);
  // A loop task is always a new one, and so needs a document of its own.
  EXPECT_EQ(m_registry.ReuseValidTask(ZRP2P_TASK_LOOP, 51, "v.hls"), 0);
  m_clock.Advance(1000);
  EXPECT_EQ(m_registry.ReuseValidTask(ZRP2P_TASK_VOD, 52, "v.hls"), 0);
}

}  // namespace
}  // namespace zrp2p
