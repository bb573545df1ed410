// Viewers that take video from each other. A paused viewer fetches two minutes from the CDN and no more, so whatever it
// stores beyond them has come from a peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#include "base/strings.h"
#include "e2e/support/live_origin.h"
#include "e2e/support/screen.h"
#include "e2e/support/viewer.h"
#include "services/stand_ins.h"
#include "support/nginx_linux.h"

namespace test {
namespace {

using Arguments = std::vector<std::string>;
using zrp2p::NatType;

// The last segment lies in the second file of the torrent.
constexpr int kSegments = 20;
constexpr int kSegmentsPerFile = 17;
constexpr int kFirstFromPeers = 14;
constexpr Video::Segment kSegment{10, 100'001};
constexpr char kKey[] = "film.1.hls";
constexpr char kSettings[] =
    R"("QuerySeedInterval":1,"QuerySeedMaxInterval":1,"ExchangeBitmapInterval":1,"ReportFileIDInterval":1,)"
    R"("GVMInterval":1,"M3u8UpdateInterval":1,"PeerServerLoginInterval":1,"PeerServerMaxLoginInterval":1,)"
    R"("PunchLoginInterval":1,"StunInterval":1,"PeerDefaultRecvTimeout":1000,"HttpRecvTimeout":120000)";

Arguments operator+(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

int CountOf(std::string_view text, std::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> StoredClips(const Viewer& viewer) {
  std::vector<std::string> paths;
  std::error_code changing;
  for (std::filesystem::recursive_directory_iterator it(viewer.VideoDir(), changing), end; it != end;
       it.increment(changing)) {
    if (it->path().extension() == ".ts") paths.push_back(it->path());
  }
  return paths;
}

class SwarmTest : public testing::Test {
 protected:
  // The video, its CDN and the services: on loopback, or on the lab's server.
  void Publish(const std::vector<Video::Segment>& segments = std::vector(kSegments, kSegment)) {
    m_video = Video::Synthesize(m_dir.Path("film"), segments);
    if (m_lab) {
      const platform::Endpoint stun = m_lab->StartStunServer();
      m_lab->Server().Run([&] { m_services.emplace(NatLab::kServerIp, stun, kSettings); });
      m_cdn.emplace(m_dir.Path(), NginxOptions{NatLab::kServerIp, "", m_lab->Server().NamespacePath()});
    } else {
      m_services.emplace(platform::kLoopback, std::nullopt, kSettings);
      m_cdn.emplace(m_dir.Path());
    }
    m_services->torrentServer.AddFolder(kKey, m_video->Folder(), kSegmentsPerFile);
  }

  Viewer& AddViewer(const LabSite* site = nullptr) { return m_viewers.emplace_back(m_services->Config(), site); }

  Arguments PlayOn(const Screen& screen) const {
    return {"--vid", "film", "--pace", "0", "--output", screen.Path(), m_cdn->Url("/film/index.m3u8")};
  }

  // With pauses, because reading a log costs more than the viewers' own work.
  bool Await(const std::function<bool()>& condition) const {
    return WaitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return condition();
        },
        m_patience);
  }

  testing::AssertionResult Logs(const Viewer& viewer, const std::string& text, int times = 1) const {
    if (Await([&] { return CountOf(viewer.Log(), text) >= times; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the log does not have \"" << text << "\" " << times << " times";
  }
  testing::AssertionResult StoresAll(const Viewer& viewer) const { return Logs(viewer, "save to file ok", kSegments); }

  void ExpectWholeVideo(const Screen& screen) const { EXPECT_EQ(Difference(screen.Watch(), m_video->Join()), ""); }
  static Viewer::Summary ExpectSuccess(Viewer& viewer) {
    const Viewer::Summary summary = viewer.Wait();
    EXPECT_TRUE(summary.Succeeded()) << viewer.Output();
    return summary;
  }

  // Plays the video from the CDN and stays. Only a viewer that still lacks segments asks for their torrent.
  void Seed(Viewer& viewer) {
    const Screen screen;
    viewer.Start(PlayOn(screen) + Arguments{"--linger", "600"});
    ASSERT_TRUE(Logs(viewer, "save torrent ok", 2));
    ExpectWholeVideo(screen);
  }

  void ExpectSharing(Viewer& viewer) {
    const Screen screen;
    viewer.Start(PlayOn(screen));
    ASSERT_TRUE(StoresAll(viewer));
    ExpectWholeVideo(screen);
    EXPECT_GE(ExpectSuccess(viewer).peerBytes, (kSegments - kFirstFromPeers) * int64_t{kSegment.size});
  }

  // Its exit code tells what a sanitizer found.
  static Viewer::Summary ExpectCleanExit(Viewer& viewer) {
    const Viewer::Summary summary = viewer.Interrupt();
    EXPECT_EQ(summary.exitCode, 0) << viewer.Output();
    return summary;
  }

  void TearDown() override {
    constexpr size_t kTail = 8000;
    if (!HasFailure()) return;
    for (const Viewer& viewer : m_viewers) {
      const std::string log = viewer.Log();
      std::printf("---- a viewer\n%s%s", log.substr(log.size() - std::min(log.size(), kTail)).c_str(),
                  viewer.Output().c_str());
    }
  }

  std::chrono::seconds m_patience{60};
  TempDir m_dir;
  std::optional<NatLab> m_lab;
  std::optional<Video> m_video;
  std::optional<Nginx> m_cdn;
  std::optional<services::StandIns> m_services;
  std::deque<Viewer> m_viewers;
};

TEST_F(SwarmTest, ALaterViewerTakesFromAnEarlierOne) {
  Publish();
  Viewer& seed = AddViewer();
  ASSERT_NO_FATAL_FAILURE(Seed(seed));
  ExpectSharing(AddViewer());
  EXPECT_GT(ExpectCleanExit(seed).uploadBytes, 0);
  EXPECT_LT(m_cdn->BodyBytes(), (kSegments + kFirstFromPeers + 1) * int64_t{kSegment.size});
}

TEST_F(SwarmTest, AnOfflineDownloadTakesFromAViewer) {
  Publish();
  ASSERT_NO_FATAL_FAILURE(Seed(AddViewer()));

  // A download never stops asking the CDN, so this one keeps the first segment back.
  std::promise<void> release;
  services::HttpServer cdn(services::kAnyLoopbackPort, [&, released = release.get_future().share()](auto& request) {
    if (request.path == "/film/0.ts") released.wait_for(m_patience);
    return services::WebReply::Content(request, ReadText(m_dir.Path() + request.path));
  });
  Viewer& viewer = AddViewer();
  viewer.Start({"--download", "--vid", "film", cdn.Url("/film/index.m3u8")});
  EXPECT_TRUE(Logs(viewer, "save to file ok", kSegments - 1));
  release.set_value();
  EXPECT_EQ(ExpectSuccess(viewer).cdnBytes, int64_t{kSegment.size});

  viewer.Start({"--offline", "--vid", "film", "--pace", "0"});
  ExpectSuccess(viewer);
  EXPECT_EQ(viewer.DifferenceFrom(*m_video), "");
}

TEST_F(SwarmTest, ARestartedPlayerWithNoTaskServesFromItsDisk) {
  Publish();
  Viewer& seed = AddViewer();
  ASSERT_NO_FATAL_FAILURE(Seed(seed));
  ExpectCleanExit(seed);
  seed.Start({"--serve"});
  ExpectSharing(AddViewer());
  EXPECT_GE(ExpectCleanExit(seed).uploadBytes, (kSegments - kFirstFromPeers) * int64_t{kSegment.size});
}

TEST_F(SwarmTest, LiveViewersShareWhileOneAlsoPlaysOnDemand) {
  constexpr int kInitial = 8, kLater = 4, kBlocksEach = 4;
  Publish();
  const Video stream = Video::Synthesize(m_dir.Path("channel"), kInitial + kLater, kSegment, 2);
  LiveOrigin origin(stream, {.window = stream.Count(), .initial = kInitial, .checkCodes = true});
  const Arguments live = {"--live", "--pace", "0", m_cdn->Url("/channel/live.m3u8?HLSP2P=1")};

  // The first is always at the stream's edge, and fetches each segment from the CDN as it comes out.
  Viewer &first = AddViewer(), &second = AddViewer(), &both = AddViewer();
  const Screen secondScreen, liveScreen, filmScreen;
  first.Start(live + Arguments{"--linger", "600"});
  second.Start(live + Arguments{"--output", secondScreen.Path()});
  ASSERT_NO_FATAL_FAILURE(Seed(AddViewer()));
  both.SetProgram({HLSMESH_TWO_PLAYERS_PATH});
  both.Start(live + Arguments{"--output", liveScreen.Path(), "--and"} + PlayOn(filmScreen));

  // With more than a minute ahead of them, the paused two leave new segments to their peers.
  for (const Viewer* viewer : {&second, &both}) ASSERT_TRUE(Logs(*viewer, "m_nPlayRemainTime: 70,"));
  origin.Advance(kLater);
  for (const Viewer* viewer : {&second, &both}) {
    for (int sequence = kInitial; sequence < stream.Count(); ++sequence) {
      ASSERT_TRUE(Logs(*viewer, Format("live, ts[%d].block", sequence), kBlocksEach));
    }
  }
  ASSERT_TRUE(StoresAll(both));

  ExpectWholeVideo(filmScreen);
  for (const Screen* screen : {&secondScreen, &liveScreen}) EXPECT_EQ(Difference(screen->Watch(), stream.Join()), "");
  for (Viewer* viewer : {&second, &both}) EXPECT_GE(ExpectSuccess(*viewer).peerBytes, kLater * int64_t{kSegment.size});
  EXPECT_TRUE(Await([&] { return first.StreamSize() == stream.TotalBytes(); }));
  ExpectCleanExit(first);
  EXPECT_EQ(first.DifferenceFrom(stream), "");
}

TEST_F(SwarmTest, CorruptPiecesAreNeverPlayed) {
  Publish();
  Viewer& seed = AddViewer();
  ASSERT_NO_FATAL_FAILURE(Seed(seed));
  ASSERT_TRUE(StoresAll(seed));
  // The seed sends what is on its disk.
  for (const std::string& path : StoredClips(seed)) {
    Bytes clip = ReadFile(path);
    clip[clip.size() / 2] ^= 1;
    WriteFile(path, clip);
  }

  Viewer& viewer = AddViewer();
  const Screen screen;
  viewer.Start(PlayOn(screen));
  ASSERT_TRUE(Logs(viewer, "MD5 check failed", kSegments - kFirstFromPeers));
  ExpectWholeVideo(screen);
  ExpectSuccess(viewer);
}

TEST_F(SwarmTest, WithoutTheTrackerTheCdnServesAndSharingBeginsWhenItIsBack) {
  Publish();
  m_services->tracker.SetDown(true);
  Viewer& seed = AddViewer();
  ASSERT_NO_FATAL_FAILURE(Seed(seed));
  EXPECT_TRUE(Await([&] { return m_services->tracker.RequestCount(PacketCommand::Login) > 0; }));
  m_services->tracker.SetDown(false);
  ExpectSharing(AddViewer());
  EXPECT_EQ(ExpectCleanExit(seed).peerBytes, 0);
}

class SwarmLabTest : public SwarmTest {
 protected:
  void SetUp() override {
    REQUIRE_NAT_LAB();
    m_lab.emplace();
  }

  bool TrackerKnowsSeedAs(NatType nat) const {
    return Await([&] {
      return std::ranges::any_of(m_services->tracker.Players(), [&](const auto& entry) {
        return !entry.second.fileIds.empty() && static_cast<NatType>(entry.second.seed.nat) == nat;
      });
    });
  }
};

TEST_F(SwarmLabTest, TheCdnFinishesASegmentWhosePeerHasVanished) {
  // The first that is left to peers takes most of a minute on the seed's link.
  std::vector segments(kSegments, kSegment);
  for (int sequence : {kFirstFromPeers - 2, kFirstFromPeers - 1, kFirstFromPeers}) segments[sequence].size = 2'000'000;
  Publish(segments);
  const LabSite& site = m_lab->AddSite(NatType::Open);
  Viewer& seed = AddViewer(&site);
  ASSERT_NO_FATAL_FAILURE(Seed(seed));
  site.SetRate(400);

  Viewer& viewer = AddViewer(&m_lab->AddSite(NatType::Open));
  const Screen screen;
  viewer.Start(PlayOn(screen));
  // A tick's line has the speeds of the CDN and of the peers. The narrow link loses a piece now and then, which is
  // asked for again once its request has timed out. The CDN takes over from the first piece still asked for, so the
  // seed goes only after five ticks with peer data, when even a lost first piece has come.
  ASSERT_TRUE(Await([&] {
    const std::string log = viewer.Log();
    return CountOf(log, "KB/S), MemInfo") - CountOf(log, ", 0.00KB/S), MemInfo") >= 5;
  }));
  seed.Kill();
  ExpectWholeVideo(screen);
  const Viewer::Summary summary = ExpectSuccess(viewer);
  EXPECT_GT(summary.peerBytes, 0);
  EXPECT_LT(summary.cdnBytes, m_video->TotalBytes());
}

TEST_F(SwarmLabTest, LostPiecesAreAskedForAgain) {
  Publish();
  const LabSite& site = m_lab->AddSite(NatType::Open);
  ASSERT_NO_FATAL_FAILURE(Seed(AddViewer(&site)));
  ASSERT_TRUE(TrackerKnowsSeedAs(NatType::Open));
  site.SetLoss(5);
  ExpectSharing(AddViewer(&m_lab->AddSite(NatType::Open)));
}

TEST_F(SwarmLabTest, ViewersBehindPortRestrictedNatsPunchThrough) {
  Publish();
  ASSERT_NO_FATAL_FAILURE(Seed(AddViewer(&m_lab->AddSite(NatType::PortRestricted))));
  ExpectSharing(AddViewer(&m_lab->AddSite(NatType::PortRestricted)));
  EXPECT_GT(m_services->punchServer.RequestCount(zrp2p::PunchCommand::RelayReq), 0);
}

TEST_F(SwarmLabTest, APairThatCannotBePunchedPlaysFromTheCdn) {
  Publish();
  ASSERT_NO_FATAL_FAILURE(Seed(AddViewer(&m_lab->AddSite(NatType::Symmetric))));
  Viewer& viewer = AddViewer(&m_lab->AddSite(NatType::PortRestricted));
  const Screen screen;
  viewer.Start(PlayOn(screen));
  ASSERT_TRUE(TrackerKnowsSeedAs(NatType::Symmetric));
  const std::string seedFound = "seed num = 1";
  ASSERT_TRUE(Logs(viewer, seedFound, CountOf(viewer.Log(), seedFound) + 4));
  ExpectWholeVideo(screen);
  EXPECT_EQ(ExpectSuccess(viewer).peerBytes, 0);
}

using WineSwarmTest = SwarmTest;

TEST_F(WineSwarmTest, TheDllTakesFromTheLinuxLibraryAndGivesToIt) {
  const char* folder = std::getenv("HLSMESH_WIN32_DIR");
  if (!folder) GTEST_SKIP() << "HLSMESH_WIN32_DIR does not name the Windows build";
  m_patience = std::chrono::seconds(200);
  Publish();
  Viewer& seed = AddViewer();
  ASSERT_NO_FATAL_FAILURE(Seed(seed));

  // Its log lies in Wine's own folders, so its store shows how far it is.
  Viewer& windows = AddViewer();
  const Screen screen;
  windows.SetProgram({"wine", std::string(folder) + "/hlsmesh_player.exe"});
  windows.Start(PlayOn(screen) + Arguments{"--linger", "600"});
  ASSERT_TRUE(Await([&] { return std::ssize(StoredClips(windows)) == kSegments; }));
  ExpectWholeVideo(screen);
  EXPECT_GT(ExpectCleanExit(seed).uploadBytes, 0);
  ExpectSharing(AddViewer());
}

}  // namespace
}  // namespace test
