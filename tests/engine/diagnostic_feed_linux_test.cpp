#include "engine/diagnostic_feed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include "support/support.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

// The test is the tool.
class DiagnosticFeedTest : public testing::Test {
 protected:
  DiagnosticFeedTest() {
    EXPECT_TRUE(m_listener.Open(platform::Socket::Kind::Tcp).ok() && m_listener.Bind({platform::kLoopback, 0}).ok() &&
                m_listener.Listen().ok());
    feed.emplace(m_strEvent.substr(1), m_listener.LocalEndpoint().port);
  }
  ~DiagnosticFeedTest() override {
    if (event) sem_close(event);
    sem_unlink(m_strEvent.c_str());
  }

  void CreateEvent(unsigned value) { event = sem_open(m_strEvent.c_str(), O_CREAT, 0600, value); }
  bool Accept() {
    platform::Endpoint from;
    return feed->Ready() && m_listener.Accept(tool, from).ok();
  }
  // True once that many bytes are there.
  bool Receive(size_t size) {
    Bytes buffer(1 << 16);
    while (const int32_t count = std::max(tool.Recv(buffer).count, 0)) {
      received.insert(received.end(), buffer.begin(), buffer.begin() + count);
    }
    return received.size() >= size;
  }

  std::optional<DiagnosticFeed> feed;
  sem_t* event = nullptr;
  platform::Socket tool;
  Bytes received;

 private:
  const std::string m_strEvent = "/hlsmesh-feed-test-" + std::to_string(platform::ProcessId());
  platform::Socket m_listener;
};

TEST_F(DiagnosticFeedTest, SendsOnlyWhileTheToolSignalsAndFindsItAgainAfterARestart) {
  EXPECT_FALSE(feed->Ready());
  CreateEvent(0);
  EXPECT_FALSE(feed->Ready());
  sem_post(event);
  const Bytes expected = test::Hex(
      "1f000000  1a 1c 2001 0b  2602 'hi'  39 0001"
      "  0a 1601 '7' 2005 34 3f800000 4d00 0002 0408 5c 0b");
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(test::WaitUntil([&] { return Accept(); }));
    feed->Send({.text = "hi", .segments = {{"7", 5, 1.0f, {4, 8}, 0}}});
    ASSERT_TRUE(test::WaitUntil([&] { return Receive(4); }));
    EXPECT_EQ(std::exchange(received, {}), expected);
    tool.Close();
  }
}

TEST_F(DiagnosticFeedTest, ASlowToolLosesWholeSnapshotsAndNeverHalfOfOne) {
  CreateEvent(1);
  ASSERT_TRUE(test::WaitUntil([&] { return Accept(); }));
  const DiagnosticSnapshot large{.text = std::string(8 << 20, 'x')};
  const size_t size = 4 + kor::Encode(large).size();
  feed->Send(large);
  ASSERT_TRUE(test::WaitUntil([&] {
    feed->Send({.text = "next"});
    return Receive(size + 4);
  }));
  EXPECT_EQ(kor::Decode<DiagnosticSnapshot>(ByteSpan(received).subspan(4, size - 4)).value().text, large.text);
  EXPECT_EQ(LoadLittleEndian<uint32_t>(received, size), kor::Encode(DiagnosticSnapshot{.text = "next"}).size());
}

}  // namespace
}  // namespace zrp2p
