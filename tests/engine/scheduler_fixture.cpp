/*
 * Brings up the services that a scheduler needs, serves it a generated video over HTTP and plays
 * its peers over loopback UDP. What the library sends reaches a ScriptedPeer through a real
 * socket, while the peer's replies go straight into the UDP service's dispatch. The test drives
 * time: Tick moves the clock a second, and Settle then waits for HTTP and cache writes and lets
 * the peers answer until a round brings nothing new. A scheduler must exist before peers are added
 * or time is ticked, since both reach into it.
 */
#include "scheduler_fixture.h"

#include <algorithm>

#include "p2p/peer_bitmaps.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/stun_helper.h"

namespace zrp2p {
namespace {

// Reaches what a scheduler keeps for its subclasses.
struct Inside : IScheduler {
  // A protected member may be named through the derived class, and the pointer to it then has the
  // type of the class that declares it, so it works on a scheduler that is no Inside.
  static bool IsWaitingForHttp(const IScheduler& scheduler) {
    return (scheduler.*&Inside::m_master).IsBusy() || (scheduler.*&Inside::m_slave).IsBusy() ||
           (scheduler.*&Inside::IsPlaylistPending)();
  }
  static PeerPool& Peers(IScheduler& scheduler) { return scheduler.*&Inside::m_peers; }
  static PeerServerListener& TrackerListener(IScheduler& scheduler) { return scheduler; }
};

// Reaches the segments of a cache.
struct CacheInside : CacheManager {
  // The TCP layer's thread writes a segment that it completes once its pass is over, after the request has ended.
  static bool IsSaving(const CacheManager& cache) {
    const auto lock = (cache.*&CacheInside::Lock)();
    return std::ranges::any_of(cache.*&CacheInside::m_lsTSCache,
                               [](const auto& segment) { return segment->IsBeingSaved(); });
  }
};

TsBitmap WholeBitmap(int32_t sequence, const Bytes& segment) {
  PieceMap pieces(sequence);
  pieces.Init(BlockLayout::ForSize(static_cast<int32_t>(segment.size())));
  pieces.SetAllBlocksComplete();
  return pieces.GetTsBitmap();
}

}  // namespace

ScriptedPeer::ScriptedPeer(int64_t uin, std::string key, std::map<int32_t, Bytes> segments)
    : held(std::move(segments)), m_nUin(uin), m_strKey(std::move(key)) {
  // Port 0 makes the system choose a free port, so several peers can live side by side; Seed reads
  // the choice back from the socket.
  EXPECT_TRUE(m_socket.Open(platform::Socket::Kind::Udp).ok() && m_socket.Bind({platform::kLoopback, 0}).ok());
  // A mebibyte each way: datagrams pile up between two calls of Answer, and UDP drops what does
  // not fit.
  m_socket.SetBufferSizes(1 << 20, 1 << 20);
}

SeedInfo ScriptedPeer::Seed() const {
  return {.publicAddress = PsServerAddr::From(m_socket.LocalEndpoint()), .uin = m_nUin};
}

// A marker is sent after whatever the library has sent, and waited for.
bool ScriptedPeer::Answer() {
  publiclib::UdpService& udp = publiclib::UdpService::Instance();
  udp.SendTo(AsBytes("marker"), m_socket.LocalEndpoint());
  std::vector<PeerPacket> packets;
  EXPECT_TRUE(test::WaitUntil([&] {
    Bytes buffer(publiclib::UdpService::kMaxDatagram);
    Endpoint from;
    while (const size_t size = std::max(m_socket.RecvFrom(buffer, from).count, 0)) {
      const ByteSpan datagram(buffer.data(), size);
      if (from.port != udp.BoundPort()) continue;
      if (AsText(datagram) == "marker") return true;
      if (auto packet = DecodePeerMessage(datagram, from).packet) packets.push_back(std::move(*packet));
    }
    return false;
  }));
  // Answering waits for the marker, since a reply may make the library send more, which then
  // belongs to the next call.
  for (const PeerPacket& packet : packets) Handle(packet);
  return !packets.empty();
}

void ScriptedPeer::Handle(const PeerPacket& packet) {
  const auto head = [&](PeerCommand command) { return MakePeerHead(command, packet.head.channelId, m_nUin, m_strKey); };
  if (std::holds_alternative<PeerHelloReq>(packet.body)) {
    Say(EncodePeerMessage(head(PeerCommand::HelloRsp), PeerHelloRsp{.key = m_strKey}));
  } else if (const auto* bitmaps = std::get_if<PeerBitmapReq>(&packet.body)) {
    bitmapRequests.push_back(*bitmaps);
    TsBitmapList list;
    // The list runs without gaps from 0 to the highest segment held, whatever was asked for:
    // holding 0 and 2 gives three entries, with a placeholder for 1. The emptiness test comes
    // first, as rbegin() of an empty map must not be dereferenced.
    for (int32_t sequence = 0; !held.empty() && sequence <= held.rbegin()->first; ++sequence) {
      list.push_back(held.contains(sequence) ? WholeBitmap(sequence, held[sequence])
                                             : TsBitmap{sequence, 0, Bitmap(1)});
    }
    Say(EncodeBitmapAnswer(head(PeerCommand::BitmapRsp), list));
  } else if (const auto* request = std::get_if<PeerDataReq>(&packet.body)) {
    dataRequests.push_back(*request);
    // Leaves Handle on failure, before operator[] could add an empty segment to the map.
    ASSERT_TRUE(held.contains(request->sequence)) << "asked for a segment that it never offered";
    const Bytes& segment = held[request->sequence];
    const auto size = static_cast<int32_t>(segment.size());
    for (int32_t piece = request->firstPiece; sendsData && piece < request->firstPiece + request->count; ++piece) {
      const int32_t length = std::min(kPieceSize, size - piece * kPieceSize);
      Say(EncodePeerMessage(head(PeerCommand::DataRsp),
                            PeerDataRsp{.key = m_strKey,
                                        .sequence = request->sequence,
                                        .piece = piece,
                                        .tsSize = size + sizeError,
                                        .length = length,
                                        .data = ToBytes(ByteSpan(segment).subspan(piece * kPieceSize, length))}));
    }
  } else if (const auto* answer = std::get_if<PeerDataRsp>(&packet.body)) {
    dataAnswers.push_back(*answer);
  }
}

void ScriptedPeer::Say(const Bytes& datagram) const {
  publiclib::UdpService::Instance().DispatchData(datagram, m_socket.LocalEndpoint());
}

SchedulerTest::SchedulerTest() {
  GlobalConfig::UploadTestEnable.Set(false);
  GlobalConfig::RandomSampleInterval.Set(0);
  // On the desktop a segment that no disk store takes counts as a failure.
  GlobalInfo::PlatformId.Set(1);
  publiclib::UdpService& udp = publiclib::UdpService::Instance();
  EXPECT_TRUE(publiclib::TcpLayer::Instance().Start() && udp.CreateSocket() && udp.Start());
  PeerDataDispatcher::Instance().Start();
  // Called to throw away what earlier tests left in the queue, of whatever kind.
  TakeReports(kReportStep);
}

SchedulerTest::~SchedulerTest() {
  // The scheduler goes first, while the services it uses still run; as a member it would otherwise
  // outlive this body and them.
  scheduler.reset();
  PeerServer::Instance().Reset();
  PeerServerForLive::Instance().Reset();
  StunHelper::Instance().StopAndWait();
  publiclib::UdpService::Instance().Close();
  publiclib::TcpLayer::Instance().StopAndWait();
  TakeReports(kReportStep);
}

void SchedulerTest::Publish(int32_t count, size_t size) {
  video.clear();
  for (int32_t i = 0; i < count; ++i) video.push_back(test::RandomBytes(size, static_cast<uint32_t>(i)));
  ServeVideo(cdn);
}

void SchedulerTest::ServeVideo(services::HttpServer& server) const {
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int32_t i = 0; i < std::ssize(video); ++i) {
    // Relative names resolve beside the playlist: s3.ts in /v/index.m3u8 is /v/s3.ts, which
    // TsPath(3) must match.
    playlist += Format("#EXTINF:10,\ns%d.ts\n", i);
    server.Serve(TsPath(i), video[i]);
  }
  server.Serve(kPlaylistPath, playlist + "#EXT-X-ENDLIST\n");
}

std::vector<std::string> SchedulerTest::Ranges(int32_t sequence) const {
  std::vector<std::string> ranges;
  for (const services::WebRequest& request : cdn.Requests()) {
    if (request.path == TsPath(sequence)) ranges.push_back(request.range);
  }
  return ranges;
}

// Both ends count, so 2 to 4 gives three segments; they must lie within what Publish made, as
// video[i] checks nothing.
std::map<int32_t, Bytes> SchedulerTest::Segments(int32_t first, int32_t last) const {
  std::map<int32_t, Bytes> segments;
  for (int32_t i = first; i <= last; ++i) segments[i] = video[i];
  return segments;
}

void SchedulerTest::Start() {
  scheduler->Start();
  Settle();
}

bool SchedulerTest::Await(const std::function<bool()>& condition) {
  return test::WaitUntil([&] {
    test::RunEvents();
    return condition();
  });
}

void SchedulerTest::Settle() {
  for (bool answered = true; answered;) {
    ASSERT_TRUE(
        Await([&] { return !Inside::IsWaitingForHttp(*scheduler) && !(cache && CacheInside::IsSaving(*cache)); }));
    answered = false;
    // Unlike ||, |= still asks the remaining peers once one has answered.
    for (const auto& peer : peers) answered |= peer->Answer();
  }
}

void SchedulerTest::Tick(int count) {
  for (int i = 0; i < count; ++i) {
    clock.RunSeconds(1);
    Settle();
  }
}

// The condition is tested before the first tick and once more for the result, so it must bear
// being called repeatedly.
bool SchedulerTest::TickUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 60 && !condition(); ++i) Tick();
  return condition();
}

ScriptedPeer& SchedulerTest::AddPeer(std::map<int32_t, Bytes> segments) {
  // The size is read before the vector grows, so the uins run 900, 901 and on; the unique_ptr
  // keeps the returned reference valid when it does.
  auto& peer = *peers.emplace_back(std::make_unique<ScriptedPeer>(900 + peers.size(), kKey, std::move(segments)));
  Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {{peer.Seed()}}}));
  return peer;
}

PeerPool& SchedulerTest::Peers() const { return Inside::Peers(*scheduler); }
PeerServerListener& SchedulerTest::TrackerListener() const { return Inside::TrackerListener(*scheduler); }

void SchedulerTest::LogIn(PeerServer& client, const services::Tracker& tracker) {
  // Settings() yields members without the enclosing braces, and they must be in place before the
  // client starts.
  GlobalConfig::SetJsonConfig('{' + tracker.Settings() + '}');
  client.Start();
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return client.IsLoggedIn(); }));
  test::RunEvents();
}

Bytes SchedulerTest::Read(int32_t sequence) const {
  Bytes data(1 << 20);
  data.resize(std::max(cache->ReadTsData(std::to_string(sequence) + ".ts", 0, data), 0));
  return data;
}

int SchedulerTest::CountPieces(PieceState state) const {
  int count = 0;
  for (const TsDebugInfo& ts : cache->GetDebugInfo()) {
    count += static_cast<int>(std::ranges::count(ts.pieceStates, static_cast<uint8_t>(state)));
  }
  return count;
}

std::vector<SchedulerTest::Report> SchedulerTest::TakeReports(int32_t kind) {
  std::vector<Report> reports;
  while (auto item = Reportor::Instance().PopReport()) {
    // Other kinds are popped and lost, so a test cannot take two kinds in turn from one queue.
    if (item->kind == kind) reports.push_back(std::move(item->values));
  }
  return reports;
}

}  // namespace zrp2p
