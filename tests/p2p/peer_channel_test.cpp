// Channels behind the real dispatcher. The other player is a bare socket.

#include "p2p/peer_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>

#include "config/global_info.h"
#include "p2p/peer_bitmaps.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/registry_listener.h"
#include "store/cache/piece_map.h"
#include "support/support.h"

namespace zrp2p {
namespace {

using enum PeerCommand;
using platform::Endpoint;
using publiclib::UdpService;
using State = PeerChannel::State;
using DataResult = PeerDataRsp::Result;

constexpr int64_t kOwnUin = 100;
constexpr int64_t kPeerUin = 200;
constexpr int64_t kStrangerUin = 666;
constexpr int32_t kPeerChannel = 77;
constexpr int32_t kTsSize = 9 * kPieceSize + 10;
constexpr int32_t kBlockPieces = 4;

class Remote {
 public:
  explicit Remote(uint32_t ip = platform::kLoopback) {
    m_socket.Open(platform::Socket::Kind::Udp);
    m_socket.Bind({ip, 0});
  }

  Endpoint Address() const { return m_socket.LocalEndpoint(); }

  template <class Body>
  void Say(PeerCommand command, int32_t channelId, const Body& body, int64_t uin = kPeerUin) const {
    UdpService::Instance().DispatchData(EncodePeerMessage(MakePeerHead(command, channelId, uin, "key"), body),
                                        Address());
  }

  // All that has been sent here so far: a marker follows it.
  std::vector<PeerPacket> Heard() const {
    UdpService::Instance().SendTo(AsBytes("!"), Address());
    std::vector<PeerPacket> packets;
    EXPECT_TRUE(test::WaitUntil([&] {
      std::array<uint8_t, UdpService::kMaxDatagram> buffer;
      Endpoint from;
      for (platform::SocketResult result; (result = m_socket.RecvFrom(buffer, from)).ok();) {
        if (result.count == 1) return true;
        packets.push_back(DecodePeerMessage(ByteSpan(buffer).first(result.count), from).packet.value());
      }
      return false;
    }));
    return packets;
  }

 private:
  platform::Socket m_socket;
};

PeerDataRsp Piece(int32_t piece) {
  return {DataResult::Ok, "key", 3, piece, kTsSize, kPieceSize, test::RandomBytes(kPieceSize, piece)};
}

// Plays the scheduler and the task registry.
class PeerChannelTest : public testing::Test, protected PeerListener, private RegistryListener {
 protected:
  PeerChannelTest() {
    UdpService::Instance().CreateSocket();
    PeerDataDispatcher::Instance().Start();
    SetRegistryListener(this);
  }
  ~PeerChannelTest() override {
    m_pUpload.reset();
    SetRegistryListener(nullptr);
    PeerDataDispatcher::UdpRecvCallback.Reset();
    UdpService::Instance().Close();
  }

  PeerChannel Download() {
    return {"key", m_ownUin, PeerInfo{.publicAddress = m_peer.Address(), .uin = kPeerUin}, *this};
  }

  // The peer asks, and the request takes its way through the registry to the one uploading channel.
  template <class Body>
  std::vector<PeerPacket> Ask(PeerCommand command, const Body& body, int32_t channelId = kPeerChannel) {
    return Ask(m_peer, command, body, channelId);
  }
  // The same with the peer's user id, from anywhere.
  template <class Body>
  std::vector<PeerPacket> Ask(const Remote& from, PeerCommand command, const Body& body,
                              int32_t channelId = kPeerChannel) {
    from.Say(command, channelId, body);
    for (const PeerPacket& request : std::exchange(m_vPosted, {})) {
      if (!m_pUpload && PeerDataDispatcher::AdmitUploadChannel(request))
        m_pUpload.emplace("key", m_ownUin, request, Listener());
      if (m_pUpload) m_pUpload->OnRecvPacket(request);
    }
    return from.Heard();
  }

  // "piece:length" for each piece that comes, "!result" for any other answer.
  std::string AskPieces(int32_t first, int32_t count, const char* key = "key") {
    std::string text;
    for (const PeerPacket& packet : Ask(DataReq, PeerDataReq{key, 3, first, count})) {
      const auto& answer = std::get<PeerDataRsp>(packet.body);
      if (answer.result != DataResult::Ok) return text + "!" + std::to_string(static_cast<int>(answer.result));
      EXPECT_EQ(answer.data, test::RandomBytes(answer.length, answer.piece));
      text += std::to_string(answer.piece) + ":" + std::to_string(answer.length) + " ";
    }
    return text;
  }

  PeerListener& Listener() { return *this; }

  test::TestClock m_clock;
  Value<int64_t> m_ownUin{kOwnUin};  // as the tracker client holds it
  Remote m_peer;
  Remote m_other;
  std::optional<PeerChannel> m_pUpload;
  std::vector<PeerPacket> m_vPosted;
  std::optional<int32_t> m_remainTime = 60;
  std::string m_strEvents;

 private:
  void PostPeerReq(PeerPacket request) override { m_vPosted.push_back(std::move(request)); }
  void PostReportFileIDs() override {}
  size_t PendingEvents() const override { return m_vPosted.size(); }

  void OnPeerFailed(PeerChannel&, int32_t result) override { m_strEvents += "punch" + std::to_string(result) + " "; }
  void OnPeerClose(PeerChannel&, bool accepted) override { m_strEvents += accepted ? "accepted " : "refused "; }
  void OnPeerDataRecv(PeerChannel& channel, int32_t, int32_t piece, int32_t, uint32_t, ByteSpan data) override {
    EXPECT_EQ(ToBytes(data), Piece(piece).data);
    EXPECT_EQ(channel.Peer().uin, kPeerUin);
    m_strEvents += "piece" + std::to_string(piece) + " ";
  }
  TsBitmapList OnNewUploadPeer(PeerChannel&, int32_t first, int32_t count) override {
    TsBitmapList bitmaps;
    for (int32_t i = 0; i < count; ++i) bitmaps.push_back({first + i, kTsSize, Bitmap::FromWords({5})});
    return bitmaps;
  }
  int32_t GetTsSize(int32_t) override { return kTsSize; }
  int32_t GetBlockPieceCount(int32_t, int32_t) override { return kBlockPieces; }
  int32_t ReadTsData(int32_t, int32_t piece, MutableByteSpan buffer, uint32_t&) override {
    const int32_t length = std::clamp(kTsSize - piece * kPieceSize, 0, kPieceSize);
    std::ranges::copy(test::RandomBytes(length, piece), buffer.begin());
    return length;
  }
  std::optional<int32_t> GetRemainTime() override { return m_remainTime; }
};

TEST_F(PeerChannelTest, DownloadsFromHelloToClose) {
  int32_t id = 0;
  {
    PeerChannel channel = Download();
    id = channel.Id();
    channel.Connect(nullptr);
    EXPECT_EQ(m_peer.Heard().size(), 5u);
    PeerDataDispatcher::Instance().OnPunchResult(id, 0);
    PeerDataDispatcher::Instance().OnPunchResult(id, 1);
    EXPECT_EQ(channel.GetState(), State::PunchAccepted);
    for (int copy = 0; copy < 2; ++copy) {
      m_clock.Advance(40);
      m_peer.Say(HelloRsp, id, PeerHelloRsp{});
    }
    EXPECT_EQ(channel.GetState(), State::Connected);
    EXPECT_EQ(channel.ConnectTimeMs(), 40);

    m_peer.Say(BitmapRsp, id, PeerBitmapRsp{PeerBitmapRsp::Result::Ok, "key", 3, 1, {2}, {{3, kTsSize, {2}}}});
    m_peer.Say(BitmapRsp, id, PeerBitmapRsp{.key = "key"});
    EXPECT_TRUE(channel.HasPiece(3, 1));

    channel.SendDataReq(3, 4, 2);
    EXPECT_EQ(std::get<PeerDataReq>(m_peer.Heard().at(0).body).firstPiece, 4);
    PeerDataRsp otherResource = Piece(5);
    otherResource.key = "other";
    m_peer.Say(DataRsp, id, Piece(4));
    m_peer.Say(DataRsp, id, otherResource);
    EXPECT_EQ(channel.Requests().GetRequests().at(0).piece, 5);
    EXPECT_EQ(channel.TakeCounters().dataAnswers, 1);
    EXPECT_EQ(channel.TakeCounters().piecesRequested, 0);

    m_peer.Say(CloseDownload, id, PeerCloseMsg{});
    EXPECT_TRUE(channel.IsClosed());
  }
  const std::vector<PeerPacket> closes = m_peer.Heard();
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_TRUE(closes[0].head.command == CloseUpload && closes[0].head.channelId == id);
  EXPECT_TRUE(closes[1].head.command == CloseDownload && closes[1].head.channelId == 0);
  m_peer.Say(DataRsp, id, Piece(5));
  EXPECT_EQ(m_strEvents, "punch0 accepted accepted piece4 ");
}

TEST_F(PeerChannelTest, APeerBehindTheSamePublicIpIsAlsoGreetedInside) {
  SharedState::PublicAddress.Set({platform::kLoopback, 1});
  PeerChannel channel("key", m_ownUin,
                      PeerInfo{.innerAddress = m_other.Address(), .publicAddress = m_peer.Address(), .uin = kPeerUin},
                      *this);
  EXPECT_TRUE(channel.SendHelloReq());
  EXPECT_EQ(m_other.Heard().size(), 1u);
  m_other.Say(HelloRsp, channel.Id(), PeerHelloRsp{});
  channel.SendBitmapReq(0);
  EXPECT_EQ(m_other.Heard().at(0).head.command, BitmapReq);
}

TEST_F(PeerChannelTest, OnlyThePeerOrARefusalThatNamesThisPlayerChangesAChannel) {
  PeerChannel channel = Download();
  channel.SendHelloReq();
  m_clock.Advance(15001);
  const int32_t id = channel.Id();
  const auto refusal = [](int64_t uin) {
    return PeerHelloRsp{.requesterUin = uin, .result = PeerHelloRsp::Result::Refused};
  };
  m_other.Say(HelloRsp, id, PeerHelloRsp{}, kStrangerUin);
  m_other.Say(HelloRsp, id, refusal(kStrangerUin), 0);
  m_other.Say(HelloRsp, id, PeerHelloRsp{.requesterUin = kOwnUin}, 0);
  m_other.Say(CloseDownload, id, PeerCloseMsg{}, kStrangerUin);
  m_other.Say(DataRsp, id, PeerDataRsp{DataResult::Busy}, kStrangerUin);
  m_other.Say(DataRsp, id, Piece(0), kStrangerUin);
  m_other.Say(DataRsp, id, PeerCloseMsg{});  // the peer's id on a body that does not decode
  EXPECT_EQ(channel.GetState(), State::HelloSent);
  EXPECT_FALSE(channel.IsFrozen());
  EXPECT_TRUE(channel.IsRecvTimeout());

  m_other.Say(HelloRsp, id, refusal(kOwnUin), 0);
  EXPECT_TRUE(channel.IsClosed());
  EXPECT_EQ(channel.Peer().publicAddress, m_peer.Address());
  EXPECT_EQ(m_strEvents, "refused ");
}

// The user ids of both players are no secret; where a datagram comes from is harder to feign.
TEST_F(PeerChannelTest, ADownloadHearsItsPeerOnlyFromWhereItsHellosWent) {
  enum class Message { Refusal, Answer, Close };
  struct Case {
    State state;
    const Remote* from;
    Message message;
    State after;
    const Remote* address;  // that the channel sends to afterwards
  };
  const Remote& peer = m_peer;
  const Remote& otherPort = m_other;
  const Remote inside(platform::kLoopback + 1);
  const Remote stranger(platform::kLoopback + 2);
  SharedState::PublicAddress.Set({platform::kLoopback, 1});
  using enum Message;
  const Case cases[] = {
      // A refusal counts during the handshake alone, from where the hellos went.
      {State::HelloSent, &otherPort, Refusal, State::Closed, &peer},
      {State::HelloSent, &inside, Refusal, State::Closed, &peer},
      {State::PunchAccepted, &peer, Refusal, State::Closed, &peer},
      {State::PunchFailed, &peer, Refusal, State::Closed, &peer},
      {State::HelloSent, &stranger, Refusal, State::HelloSent, &peer},
      {State::Connected, &peer, Refusal, State::Connected, &peer},
      // The peer's NAT may answer from another port; an answer to the hello inside comes from there.
      {State::HelloSent, &otherPort, Answer, State::Connected, &otherPort},
      {State::PunchAccepted, &inside, Answer, State::Connected, &inside},
      {State::HelloSent, &stranger, Answer, State::HelloSent, &peer},
      // Once connected, only the port may change, as when the peer's NAT maps it anew.
      {State::Connected, &otherPort, Close, State::Closed, &otherPort},
      {State::Connected, &inside, Close, State::Connected, &peer},
      {State::Connected, &stranger, Close, State::Connected, &peer},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PeerChannel channel("key", m_ownUin,
                        PeerInfo{.innerAddress = inside.Address(), .publicAddress = peer.Address(), .uin = kPeerUin},
                        *this);
    channel.SendHelloReq();
    if (c.state == State::PunchAccepted || c.state == State::PunchFailed)
      channel.OnPunchResult(c.state == State::PunchAccepted ? 0 : 1);
    if (c.state == State::Connected) peer.Say(HelloRsp, channel.Id(), PeerHelloRsp{});
    ASSERT_EQ(channel.GetState(), c.state) << i;

    switch (c.message) {
      case Refusal:
        c.from->Say(HelloRsp, channel.Id(),
                    PeerHelloRsp{.requesterUin = kOwnUin, .result = PeerHelloRsp::Result::Refused}, 0);
        break;
      case Answer: c.from->Say(HelloRsp, channel.Id(), PeerHelloRsp{}); break;
      case Close: c.from->Say(CloseDownload, channel.Id(), PeerCloseMsg{}); break;
    }
    EXPECT_EQ(channel.GetState(), c.after) << i;
    EXPECT_EQ(channel.Peer().publicAddress, c.address->Address()) << i;
  }
}

TEST_F(PeerChannelTest, AnUploadHearsItsPeerOnlyFromItsIp) {
  const Remote stranger(platform::kLoopback + 1);
  Ask(HelloReq, PeerHelloReq{});
  const std::vector<PeerPacket> heard = Ask(stranger, DataReq, PeerDataReq{"key", 3, 0, 1});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(std::get<PeerDataRsp>(heard[0].body).result, DataResult::WrongPeer);
  Ask(stranger, CloseUpload, PeerCloseMsg{});
  EXPECT_EQ(m_pUpload->GetState(), State::Connected);
  EXPECT_EQ(m_pUpload->Peer().publicAddress, m_peer.Address());

  // The peer's NAT maps it anew.
  EXPECT_EQ(Ask(m_other, DataReq, PeerDataReq{"key", 3, 0, 1}).size(), 1u);
  EXPECT_EQ(m_pUpload->Peer().publicAddress, m_other.Address());
}

// Channels may come before this player's login at the tracker, which gives it its user id.
TEST_F(PeerChannelTest, EveryMessageGoesOutUnderTheUserIdThatThisPlayerHoldsWhenItIsSent) {
  const Remote stranger(platform::kLoopback + 1);
  m_ownUin.Set(0);
  std::optional<PeerChannel> download;
  download.emplace("key", m_ownUin, PeerInfo{.publicAddress = m_peer.Address(), .uin = kPeerUin}, Listener());
  Ask(BitmapReq, PeerBitmapReq{"key", 3, 1});
  m_ownUin.Set(kOwnUin);
  const struct {
    const char* message;
    std::function<std::vector<PeerPacket>()> send;
  } cases[] = {
      {"hello", [&] { return download->SendHelloReq(), m_peer.Heard(); }},
      {"bitmap request", [&] { return download->SendBitmapReq(0), m_peer.Heard(); }},
      {"piece request", [&] { return download->SendDataReq(3, 0, 1), m_peer.Heard(); }},
      {"hello answer", [&] { return Ask(HelloReq, PeerHelloReq{}); }},
      {"bitmap answer",
       [&] {
         return Ask(BitmapReq, PeerBitmapReq{"key", 3, 1});
       }},
      {"pieces",
       [&] {
         return Ask(DataReq, PeerDataReq{"key", 3, 0, 2});
       }},
      {"wrong peer",
       [&] {
         return Ask(stranger, DataReq, PeerDataReq{"key", 3, 0, 1});
       }},
      {"closes", [&] { return download.reset(), m_pUpload.reset(), m_peer.Heard(); }},
  };
  for (const auto& c : cases) {
    const std::vector<PeerPacket> heard = c.send();
    EXPECT_FALSE(heard.empty()) << c.message;
    for (const PeerPacket& packet : heard) EXPECT_EQ(packet.head.uin, kOwnUin) << c.message;
  }
}

TEST_F(PeerChannelTest, BusyFreezesAPeerAndOnlyDataKeepsItUseful) {
  PeerChannel channel = Download();
  m_clock.Advance(25000);
  m_peer.Say(DataRsp, channel.Id(), PeerDataRsp{DataResult::Busy});
  m_clock.Advance(5000);
  EXPECT_TRUE(channel.IsFrozen() && !channel.IsRecvDataTimeout());
  m_clock.Advance(1);
  EXPECT_TRUE(!channel.IsFrozen() && channel.IsRecvDataTimeout() && !channel.IsRecvTimeout());
  m_peer.Say(DataRsp, channel.Id(), Piece(0));
  EXPECT_FALSE(channel.IsRecvDataTimeout());
}

TEST_F(PeerChannelTest, UploadsAtMostOneBlockForARequest) {
  const PeerPacket hello = Ask(HelloReq, PeerHelloReq{}).at(0);
  EXPECT_TRUE(hello.head.command == HelloRsp && hello.head.channelId == kPeerChannel && hello.head.uin == kOwnUin);
  const auto bitmaps = std::get<PeerBitmapRsp>(Ask(BitmapReq, PeerBitmapReq{"key", 3, INT32_MAX}).at(0).body);
  EXPECT_TRUE(ReadBitmapAnswer(bitmaps).HasPiece(4, 2));
  EXPECT_TRUE(Ask(BitmapReq, PeerBitmapReq{"other", 3, 1}).empty());

  EXPECT_EQ(AskPieces(0, 1000), "0:1024 1:1024 2:1024 3:1024 ");
  EXPECT_EQ(AskPieces(8, 4), "8:1024 9:10 !2");
  EXPECT_EQ(AskPieces(0, 1, "other"), "!3");
  m_remainTime = 0;
  EXPECT_EQ(AskPieces(0, 2), "!1");
  m_remainTime.reset();
  EXPECT_EQ(AskPieces(0, 1), "0:1024 ");
}

TEST_F(PeerChannelTest, AnUploadEndsOnlyByTheCloseOfTheChannelThatItServes) {
  Ask(HelloReq, PeerHelloReq{});
  m_peer.Say(DataRsp, m_pUpload->Id(), Piece(0));
  m_peer.Say(CloseDownload, m_pUpload->Id(), PeerCloseMsg{});
  Ask(CloseUpload, PeerCloseMsg{}, kPeerChannel + 1);
  EXPECT_EQ(m_pUpload->GetState(), State::Connected);
  EXPECT_EQ(m_strEvents, "");
  Ask(CloseUpload, PeerCloseMsg{});
  EXPECT_TRUE(m_pUpload->IsClosed());
}

TEST_F(PeerChannelTest, TheUploadLimitHoldsForEveryNewChannel) {
  SharedState::MaxUploadChannels.Set(1);
  m_other.Say(DataReq, 5, PeerDataReq{"key", 3, 0, 1}, kStrangerUin);
  const PeerPacket queued = std::exchange(m_vPosted, {}).at(0);
  Ask(HelloReq, PeerHelloReq{});
  EXPECT_FALSE(PeerDataDispatcher::AdmitUploadChannel(queued));
  // A further copy of the hello that took the last channel.
  EXPECT_EQ(std::get<PeerHelloRsp>(Ask(HelloReq, PeerHelloReq{}).at(0).body).result, PeerHelloRsp::Result::Accepted);

  m_other.Say(BitmapReq, 5, PeerBitmapReq{"key", 0, 1}, kStrangerUin);
  m_other.Say(HelloReq, 5, PeerHelloReq{}, kStrangerUin);
  EXPECT_TRUE(m_vPosted.empty());
  const std::vector<PeerPacket> refusals = m_other.Heard();
  ASSERT_EQ(refusals.size(), 5u);
  const auto& refusal = std::get<PeerHelloRsp>(refusals[0].body);
  EXPECT_TRUE(refusals[0].head.uin == 0 && refusals[0].head.channelId == 5);
  EXPECT_TRUE(refusal.requesterUin == kStrangerUin && refusal.result == PeerHelloRsp::Result::Refused);

  GlobalInfo::UploadLimitKB.Set(0);
  EXPECT_EQ(AskPieces(0, 1), "");
  m_pUpload.reset();
  EXPECT_TRUE(PeerDataDispatcher::AdmitUploadChannel(queued));
}

TEST_F(PeerChannelTest, AFloodOfRequestsIsNotQueued) {
  for (size_t i = 0; i < PeerDataDispatcher::kMaxPendingRequests + 10; ++i) m_other.Say(HelloReq, 5, PeerHelloReq{});
  EXPECT_EQ(m_vPosted.size(), PeerDataDispatcher::kMaxPendingRequests);
}

using HostDatagrams = std::vector<std::pair<std::string, Endpoint>>;

void ZRP2P_CALL OnHostDatagram(uintptr_t userData, const void* data, int32_t length, uint32_t ip, uint16_t port) {
  // Hangs if the callback runs under the session lock.
  std::async(std::launch::async, [] { const auto lock = UdpService::Lock(); }).get();
  reinterpret_cast<HostDatagrams*>(userData)->push_back(
      {{static_cast<const char*>(data), static_cast<size_t>(length)}, {ip, port}});
}

TEST_F(PeerChannelTest, OnlyWhatIsNoPeerMessageGoesToTheHost) {
  HostDatagrams received;
  PeerDataDispatcher::UdpRecvCallback.Set({OnHostDatagram, reinterpret_cast<uintptr_t>(&received)});
  PeerProtocolHead head = MakePeerHead(HelloReq, 1, kPeerUin, "key");
  head.protocol = 2;
  const Endpoint from{0x01020304, 40000};
  UdpService::Instance().DispatchData(EncodePeerMessage(head, PeerHelloReq{}), from);
  m_peer.Say(DataReq, 1, PeerCloseMsg{});
  UdpService::Instance().DispatchData(AsBytes("for the host"), from);
  EXPECT_EQ(received, (HostDatagrams{{"for the host", from}}));
  EXPECT_TRUE(m_vPosted.empty());
}

// For the sanitizers.
TEST_F(PeerChannelTest, ChannelsComeAndGoWhileAnswersArrive) {
  std::atomic<int32_t> id = 0;
  std::atomic<bool> done = false;
  const auto answers = std::async(std::launch::async, [&] {
    while (!done) {
      m_peer.Say(BitmapRsp, id, PeerBitmapRsp{PeerBitmapRsp::Result::Ok, "key", 3, 1, {1}});
      m_peer.Say(DataRsp, id, Piece(0));
    }
  });
  for (int i = 0; i < 20; ++i) {
    PeerChannel channel = Download();
    channel.SendDataReq(3, 0, 1);
    id = channel.Id();
    EXPECT_TRUE(test::WaitUntil([&] { return channel.HasPiece(3, 0) && channel.Requests().GetRequests().empty(); }));
  }
  done = true;
}

}  // namespace
}  // namespace zrp2p
