// The downloader against a real nginx.

#include "http/harness.h"
#include "support/nginx_linux.h"

namespace zrp2p {
namespace {

constexpr char kLocations[] = R"(
    location = /moved { return 301 /found; }
    location = /found { return 302 /a.ts; }
    location = /secret { return 403; }
    location = /chunked { try_files /a.ts =404; sub_filter_types *; sub_filter never-there ""; }
)";

class NginxDownloadTest : public ClientTest {
 protected:
  NginxDownloadTest() { test::WriteText(m_root.Path("a.ts"), m_strFile); }

  const std::string m_strFile = RandomText(1'000'003);
  test::TempDir m_root;
  test::Nginx m_nginx{m_root.Path(), {.config = kLocations}};
  RecordingClient m_client;
};

TEST_F(NginxDownloadTest, FetchesFilesRangesAndChunksOverOneLink) {
  struct Case {
    const char* path;
    HttpRange range;
    size_t offset, size;
  };
  const Case cases[] = {
      {"/a.ts", {}, 0, 1'000'003},
      {"/a.ts", {0, 2047}, 0, 2048},
      {"/chunked", {}, 0, 1'000'003},
      {"/a.ts", {512'000, -1}, 512'000, 488'003},
      {"/chunked", {4096, 8191}, 0, 1'000'003},
      {"/a.ts", {999'424, 2'000'000}, 999'424, 579},
  };
  for (const Case& c : cases) {
    const Download download = m_client.Fetch(m_nginx.Url(c.path), c.range);
    EXPECT_EQ(download.code, kHttpOk);
    EXPECT_EQ(download.fileSize, std::ssize(m_strFile));
    EXPECT_EQ(download.offset, static_cast<int64_t>(c.offset));
    EXPECT_TRUE(download.body == m_strFile.substr(c.offset, c.size)) << c.path << " from " << c.range.begin;
    EXPECT_EQ(m_client.downloader.State().contentLength == 0, std::string(c.path) == "/chunked");
  }
  ASSERT_TRUE(WaitUntil([&] { return m_nginx.AccessLog().size() == std::size(cases); }));
  const auto log = m_nginx.AccessLog();
  EXPECT_EQ(log[0].connection, log[2].connection);
  EXPECT_EQ(log[1].range, "bytes=0-2047");
  EXPECT_EQ(log[1].bodyBytes, 2048);
}

TEST_F(NginxDownloadTest, FollowsRedirectsReportsRefusalsAndOutlivesARestart) {
  const Download moved = m_client.Fetch(m_nginx.Url("/moved"), {1024, 4095});
  EXPECT_EQ(moved.redirects, (std::vector{m_nginx.Url("/found"), m_nginx.Url("/a.ts")}));
  EXPECT_TRUE(moved.body == m_strFile.substr(1024, 3072));
  EXPECT_EQ(m_client.Fetch(m_nginx.Url("/secret")).code, kHttpForbidden);
  EXPECT_EQ(m_client.Fetch(m_nginx.Url("/missing")).code, kHttpNotFound);
  EXPECT_EQ(m_client.Fetch(m_nginx.Url("/a.ts"), {2'000'000, -1}).code, kHttpBadStatus);

  m_nginx.Stop();
  m_nginx.Start();
  EXPECT_TRUE(m_client.Fetch(m_nginx.Url("/a.ts")).body == m_strFile);
}

}  // namespace
}  // namespace zrp2p
