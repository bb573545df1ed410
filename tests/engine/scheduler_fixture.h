// A scheduler with the real cache, downloader and channels. The TCP thread runs; the timer thread does not, so the test
// moves the clock and runs the events, and the peers that it plays answer only when it lets them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "engine/scheduler.h"
#include "p2p/peer_server_for_live.h"
#include "services/http_server.h"
#include "services/tracker.h"
#include "store/cache/cache_factory.h"
#include "support/support.h"

namespace zrp2p {

// Another player, played by the test.
class ScriptedPeer {
 public:
  ScriptedPeer(int64_t uin, std::string key, std::map<int32_t, Bytes> segments = {});

  SeedInfo Seed() const;
  // Answers what has arrived; false when nothing had. The library has the answers when this returns.
  bool Answer();
  template <class Body>
  PeerPacket Request(PeerCommand command, Body body) const {
    return {MakePeerHead(command, 7, m_nUin, m_strKey), std::move(body), m_socket.LocalEndpoint()};
  }

  std::map<int32_t, Bytes> held;
  bool sendsData = true;
  int32_t sizeError = 0;  // added to the size that it names with its data
  std::vector<PeerBitmapReq> bitmapRequests;
  std::vector<PeerDataReq> dataRequests;
  std::vector<PeerDataRsp> dataAnswers;

 private:
  void Handle(const PeerPacket& packet);
  void Say(const Bytes& datagram) const;

  const int64_t m_nUin;
  const std::string m_strKey;
  platform::Socket m_socket;
};

class SchedulerTest : public testing::Test {
 protected:
  using Reply = services::WebReply;
  using Report = std::map<std::string, std::string>;

  static constexpr char kKey[] = "video.hls";
  static constexpr int32_t kTaskId = 100001;

  SchedulerTest();
  ~SchedulerTest() override;

  // Serves `count` segments of ten seconds, numbered from 0, and "/v/index.m3u8", which lists them.
  void Publish(int32_t count, size_t size = 3000);
  void ServeVideo(services::HttpServer& server) const;
  std::string Url() const { return cdn.Url(kPlaylistPath); }
  static std::string TsPath(int32_t sequence) { return Format("/v/s%d.ts", sequence); }
  // The "Range:" of each request for the segment.
  std::vector<std::string> Ranges(int32_t sequence) const;
  std::map<int32_t, Bytes> Segments(int32_t first, int32_t last) const;

  template <class Scheduler, class... More>
  void Create(ZRP2P_TaskType type, const std::string& urls, More... more) {
    scheduler.reset();
    cache.reset();
    cache = CacheFactory::GetInstance().CreateCacheManager(type, kKey, false);
    scheduler = std::make_unique<Scheduler>(kTaskId, type, kKey, urls, *cache, more...);
  }
  void Start();
  // Runs the events while it waits.
  static bool Await(const std::function<bool()>& condition);
  // Until no playlist or segment request and no write of a segment is under way, and no peer has anything to answer.
  void Settle();
  void Tick(int count = 1);
  // Until the condition holds; false when a minute did not do.
  bool TickUntil(const std::function<bool()>& condition);

  // As if the tracker had named it.
  ScriptedPeer& AddPeer(std::map<int32_t, Bytes> segments);
  PeerPool& Peers() const;
  PeerServerListener& TrackerListener() const;
  // Starts the client, and ticks until it has logged in.
  void LogIn(PeerServer& client, const services::Tracker& tracker);

  // As the player would get it.
  Bytes Read(int32_t sequence) const;
  // How many pieces of the video are in that state.
  int CountPieces(PieceState state) const;
  // Empties the reporter's queue.
  static std::vector<Report> TakeReports(int32_t kind);

  static constexpr char kPlaylistPath[] = "/v/index.m3u8";

  test::TestClock clock;
  services::HttpServer cdn;
  std::vector<Bytes> video;
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  CacheFactory::Reference cache;
  std::unique_ptr<IScheduler> scheduler;
};

}  // namespace zrp2p
