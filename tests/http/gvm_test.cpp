#include <cerrno>

#include "base/paths.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "http/gvm_getter.h"
#include "http/harness.h"
#include "services/torrent_server.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

// One segment of 2 x 1024 + 5 bytes.
GvmRsp SmallTorrent() {
  const std::string hash(16, 'h');
  return {0, 0, "hls.v", {"f"}, {1}, {0, "f", 1, {2053}, "", {{1, 3, 1024, 5, hash, {hash, hash, hash}}}}};
}

TEST(GvmRecords, MatchTheWireLayout) {
  EXPECT_EQ(kor::Encode(GvmReq{0, "v.hls", 2, 31}), test::Hex("0C 16 05 'v.hls' 20 02 30 1F"));

  const std::string head = "0C 1C 26 05 'hls.v' 39 00 01 06 01 'f' 49 00 01 00 07";
  const auto answer =
      DecodeGvmRsp(test::Hex(head + "5A 0C 16 01 'f' 20 04 39 00 01 00 09 46 00 59 00 01"
                                    "0A 00 02 10 01 21 04 00 30 09 46 01 'm' 59 00 01 06 01 'b' 0B 0B"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::tie(answer->resourceId, answer->fileList.at(0), answer->numList.at(0)), std::tuple("hls.v", "f", 7));
  EXPECT_EQ(std::tie(answer->file.name, answer->file.number, answer->file.tsSizes.at(0)), std::tuple("f", 4, 9));
  const GvmTsInfo& ts = answer->file.tsInfos.at(0);
  EXPECT_EQ(std::tie(ts.index, ts.blockCount, ts.blockSize, ts.lastBlockSize, ts.md5, ts.blockMd5s.at(0)),
            std::tuple(2, 1, 1024, 9, "m", "b"));
  EXPECT_FALSE(DecodeGvmRsp(test::Hex(head)));

  EXPECT_EQ(ResIDToP2PKey("v.hls.more.hls"), "hls.v");
  EXPECT_EQ(ResIDToP2PKey("v"), "hls.v");
}

TEST(GvmRecords, AnAnswerThatContradictsItselfIsRefused) {
  EXPECT_TRUE(CheckGvmRsp(SmallTorrent()));
  void (*const spoilers[])(GvmRsp&, GvmTsInfo&) = {
      [](GvmRsp& rsp, GvmTsInfo&) { rsp.numList.push_back(1); },
      [](GvmRsp& rsp, GvmTsInfo&) { rsp.numList[0] = -1; },
      [](GvmRsp& rsp, GvmTsInfo&) { rsp.file.tsSizes.clear(); },
      [](GvmRsp&, GvmTsInfo& ts) { ts.blockMd5s.pop_back(); },
      [](GvmRsp&, GvmTsInfo& ts) { ts.lastBlockSize = 6; },
      [](GvmRsp&, GvmTsInfo& ts) { ts = {1, 0, 1024, 3077, ts.md5, {}}; },
      [](GvmRsp&, GvmTsInfo& ts) { ts.blockSize = INT32_MAX, ts.lastBlockSize = 2055; },
      [](GvmRsp&, GvmTsInfo& ts) { ts.blockSize = 2048, ts.lastBlockSize = -2043; },
      [](GvmRsp&, GvmTsInfo& ts) { ts.blockMd5s[1].pop_back(); },
      [](GvmRsp&, GvmTsInfo& ts) { ts.index = INT32_MIN; },
  };
  for (const auto& spoil : spoilers) {
    GvmRsp answer = SmallTorrent();
    spoil(answer, answer.file.tsInfos[0]);
    EXPECT_FALSE(CheckGvmRsp(answer)) << &spoil - spoilers;
  }
}

class GvmFilesTest : public testing::Test {
 protected:
  GvmFilesTest() { GlobalInfo::VideoDir.Set(m_dir.Path("hls")); }

  static size_t Stored(const std::string& key) {
    std::vector<GvmRsp> torrents;
    LoadGvmFiles(key, torrents);
    return torrents.size();
  }

  const Bytes m_torrent = kor::Encode(SmallTorrent());
  test::TempDir m_dir;
};

TEST_F(GvmFilesTest, LieInTheResourcesDirectoryAndOnlySoundOnesLoad) {
  EXPECT_EQ(GVMGetter::SaveGvmFile(m_torrent, "v.hls", "v.hls.1"), kGvmOk);
  EXPECT_EQ(test::ReadFile(m_dir.Path("hls/v.hls/gvm/v.hls.1")), m_torrent);
  GvmRsp unsound = SmallTorrent();
  unsound.file.tsSizes.clear();
  test::WriteFile(m_dir.Path("hls/v.hls/gvm/v.hls.2"), kor::Encode(unsound));
  test::WriteFile(m_dir.Path("hls/v.hls/gvm/v.hls.3"), ByteSpan(m_torrent).first(20));
  test::WriteFile(m_dir.Path("hls/v.hls/gvm/v.hls.1.new"), m_torrent);
  EXPECT_EQ(Stored("v.hls"), 1u);

  const std::string longestKey(63, 'k');
  EXPECT_EQ(GVMGetter::SaveGvmFile(m_torrent, longestKey, longestKey + ".12"), kGvmOk);
}

TEST_F(GvmFilesTest, NoNameLeavesTheStore) {
  for (const auto& [key, name] : {std::pair("..", "x"), {"v", "../x"}, {"v", "v./../../../x"}, {"v", ""}}) {
    EXPECT_EQ(GVMGetter::SaveGvmFile(m_torrent, key, name), kGvmOpenFailed) << name;
  }
  EXPECT_FALSE(PathExists(m_dir.Path("hls")));
}

TEST_F(GvmFilesTest, AFailedSaveKeepsTheOldFile) {
  GVMGetter::SaveGvmFile(m_torrent, "v", "v.1");
  const test::FileFault fullDisk(test::FileFault::Operation::Write, "v.1", ENOSPC);
  EXPECT_EQ(GVMGetter::SaveGvmFile(m_torrent, "v", "v.1"), kGvmWriteFailed);
  EXPECT_EQ(Stored("v"), 1u);
}

class GVMGetterTest : public ClientTest, protected GVMListener {
 protected:
  using Codes = std::vector<int32_t>;

  void OnGvmReturn(int32_t error, ByteSpan payload) override {
    m_vCodes.push_back(error);
    m_payload = ToBytes(payload);
  }
  void Ask(const std::string& host, uint16_t port) {
    GlobalConfig::GVMServerHost.Set(host);
    GlobalConfig::GVMServerPort.Set(port);
    EXPECT_EQ(m_getter.GetResourceGvm("v.hls", 0, 3), kGvmOk);
  }
  Codes Results() {
    EXPECT_TRUE(Await([&] { return !m_getter.IsWorking(); }));
    return std::exchange(m_vCodes, {});
  }
  static Bytes Frame(PacketCommand command) {
    CVideoPacket packet;
    packet.body.head.command = command;
    packet.setPayload(AsBytes("payload"));
    packet.encode();
    return ToBytes(packet.frame());
  }

  Codes m_vCodes;
  Bytes m_payload;
  GVMGetter m_getter{this};
};

TEST_F(GVMGetterTest, FetchesTheFileThatHoldsTheSegment) {
  const test::TempDir folder;
  for (const int number : {8, 9, 10}) {
    test::WriteFile(folder.Path(std::to_string(number) + ".ts"), test::RandomBytes(5000 * number, number));
  }
  services::TorrentServer server;
  server.AddFolder("v.hls", folder.Path(), 2);
  m_dns.SetHost("torrent.test", {platform::kLoopback});

  Ask("torrent.test", server.Address().port);
  EXPECT_EQ(m_getter.GetResourceGvm("ignored", 0, 1), kGvmOk);
  EXPECT_EQ(Results(), Codes{kGvmOk});
  const auto answer = DecodeGvmRsp(m_payload);
  ASSERT_TRUE(answer && CheckGvmRsp(*answer));
  EXPECT_EQ(answer->resourceId, "hls.v");
  EXPECT_EQ(answer->numList, (std::vector{2, 1}));
  EXPECT_EQ(answer->file.tsSizes, std::vector{50'000});

  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(GVMGetterTest, EndsEveryRequestOnceAndDropsItsLink) {
  const Bytes good = Frame(PacketCommand::Torrent);
  Bytes badBody = good;
  std::fill(badBody.begin() + 16, badBody.end() - 1, 0xFF);
  struct Case {
    Bytes answer;
    Then then;
    int32_t code;
  };
  const Case cases[] = {
      {good, Then::KeepOpen, kGvmOk},
      {good, Then::Close, kGvmOk},
      {Frame(PacketCommand::UploadTestLogin), Then::KeepOpen, kGvmWrongCommand},
      {badBody, Then::KeepOpen, kGvmDecodeFailed},
      {Bytes(CVideoPacket::kMaxFrameSize + 1, '&'), Then::KeepOpen, kGvmDecodeFailed},
      {Bytes(good.begin(), good.end() - 1), Then::Close, kGvmClosedByServer},
      {{}, Then::Reset, kGvmLinkError},
  };
  SharedState::Uin.Set(77);
  for (const Case& c : cases) {
    const services::TcpServer server(services::kAnyLoopbackPort, [&](services::Connection& connection) {
      EXPECT_EQ(connection.ReceivePacket().value().body.head.clientId, 77);
      const size_t half = c.answer.size() / 2;
      connection.Send(ByteSpan(c.answer).first(half));
      connection.Pause(2);
      connection.Send(ByteSpan(c.answer).subspan(half));
      if (c.then == Then::Reset) connection.ResetOnClose();
      if (c.then == Then::KeepOpen) connection.Receive();
    });
    Ask("127.0.0.1", server.Address().port);
    EXPECT_EQ(Results(), Codes{c.code}) << &c - cases;
    EXPECT_EQ(AsText(m_payload), c.code == kGvmOk ? "payload" : "");
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnectionCount() == 0; }));
  }
}

TEST_F(GVMGetterTest, FailsWhenTheServerCannotBeReachedOrStaysSilent) {
  EXPECT_EQ(m_getter.GetResourceGvm("", 0, 1), kGvmNoResourceId);
  Ask("", 1);
  EXPECT_EQ(Results(), Codes{kGvmDnsFailed});

  const ClosedPort closed;
  Ask("127.0.0.1", closed.Address().port);
  AwaitTimeout([&] { return !m_getter.IsWorking(); });
  EXPECT_EQ(Results(), Codes{kGvmConnectTimeout});

  std::atomic<bool> asked = false;
  const services::TcpServer silent(services::kAnyLoopbackPort, [&](services::Connection& connection) {
    while (connection.Receive()) asked = true;
  });
  Ask("127.0.0.1", silent.Address().port);
  ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
  AwaitTimeout([&] { return !m_getter.IsWorking(); });
  EXPECT_EQ(Results(), Codes{kGvmRecvFailed});
}

}  // namespace
}  // namespace zrp2p
