// Offline downloads, and a disk that is slow, full or missing.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "e2e/host_fixture.h"
#include "e2e/support/viewer.h"
#include "http/http_downloader.h"

// Weak, so the program also links without a sanitizer's runtime. The address is then null, and
// HeapSize tests it before it calls.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();

namespace test {
namespace {

namespace fs = std::filesystem;

// The checksum of every decoded frame.
std::string Decode(const std::string& playlist) {
  // The output is a line with a hash for each frame, so two playlists in different places give the
  // same text when their pictures are the same.
  const RunResult result =
      Run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", playlist, "-f", "framemd5", "-"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

class OfflineTest : public HostFixture {
 protected:
  // While the file "hold" exists, segment 4 comes as a trickle.
  OfflineTest() : HostFixture(R"(location = /film/4.ts { if (-f $document_root/hold) { set $limit_rate 1k; } })") {}
};

// A segment that was cut off counts as not stored: the second run fetches 4 to 7 whole, and asks
// for none of 0 to 3 again.
TEST_F(OfflineTest, ADownloadSurvivesAKillResumesAndPlaysWithoutTheServer) {
  const Video video = Video::Encode(m_www.Path("film"), 8);
  WriteText(m_www.Path("hold"), "");
  Viewer viewer;
  const std::vector<std::string> download = {"--download", "--vid", "film", UrlOf("film")};
  viewer.Start(download);
  // At 400 kbit/s, two seconds of video are about 100 kB. At 1 KB a second segment 4 needs well
  // over a minute, so the kill comes while it is under way.
  ASSERT_TRUE(WaitUntil([&] { return Contains(viewer.Log(), "sid: 3, save file ok"); })) << viewer.Output();
  viewer.Kill();

  fs::remove(m_www.Path("hold"));
  const Viewer::Summary resumed = viewer.Run(download);
  ASSERT_TRUE(resumed.Succeeded()) << viewer.Output();
  EXPECT_EQ(resumed.cdnBytes, std::ssize(video.Join(4)));
  for (int sequence = 0; sequence < 4; ++sequence) EXPECT_EQ(RequestCount("/film/" + Video::SegmentName(sequence)), 1);
  const std::string output = viewer.Output();
  // The search includes the slash, to find an absolute path, but only "playlist " is skipped, so
  // the path keeps its slash.
  const size_t path = output.find("playlist /") + std::strlen("playlist ");

  // With the server gone, the stored playlist can lead only to files on the disk. The one it is
  // compared with is read straight from the web folder.
  m_cdn.Stop();
  EXPECT_EQ(Decode(output.substr(path, output.find('\n', path) - path)), Decode(m_www.Path("film/index.m3u8")));
  EXPECT_TRUE(viewer.Run({"--offline", "--vid", "film", "--pace", "0"}).Succeeded()) << viewer.Output();
  EXPECT_EQ(viewer.DifferenceFrom(video), "");
}

// Keeps a store from finishing its load: the scan waits at a resource whose property file is a pipe.
class LoadBarrier {
 public:
  // Opening a pipe to read blocks until somebody opens it to write, and that is what stops the
  // scan. The barrier must therefore stand before Init.
  explicit LoadBarrier(const std::string& videoDir) : m_strPipe(videoDir + "/hls/barrier.1.hls/.property") {
    fs::create_directories(fs::path(m_strPipe).parent_path());
    EXPECT_EQ(mkfifo(m_strPipe.c_str(), 0600), 0);
  }
  ~LoadBarrier() {
    platform::File writer;
    // On Linux, opening a pipe for both directions does not wait for a reader. It lets a waiting
    // scan go on, which reads an end of file once the writer closes. If the scan has not come this
    // far, the removal leaves it nothing to wait at.
    EXPECT_EQ(writer.Open(m_strPipe, platform::OpenMode::ReadWrite), 0);
    fs::remove(m_strPipe);
  }

 private:
  const std::string m_strPipe;
};

TEST_F(OfflineTest, WhatIsFetchedWhileTheStoreLoadsIsThereAfterARestart) {
  const Video stored = Publish("stored");
  const Video watched = Publish("watched");
  {
    const LoadBarrier barrier(m_videoDir.Path());
    Init();
    const int32_t download = StartTask(ZRP2P_TASK_OFFLINE_DOWNLOAD, "stored", UrlOf("stored"));
    ASSERT_TRUE(WaitUntil([&] { return TaskNumber(download, "http") == stored.TotalBytes(); }));
    ExpectToPlay(StartTask(ZRP2P_TASK_VOD, "watched", UrlOf("watched")), watched);
    // Shows that the load was still held up when both videos had been fetched. Without this the
    // test could pass without having tried the case.
    ASSERT_FALSE(Contains(Log(), "load vfs callback"));
  }
  // The barrier's own resource is invalid, so its end shows that the store has swept.
  const auto awaitSweep = [&] {
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(m_videoDir.Path("hls/barrier.1.hls")); }));
  };
  awaitSweep();

  Reload();
  // The sweep has removed the first barrier, so the second start needs a new invalid resource to
  // show when it has swept.
  WriteText(m_videoDir.Path("hls/barrier.1.hls/.property"), "damaged");
  Init();
  awaitSweep();
  ExpectToPlay(StartTask(ZRP2P_TASK_VOD, "watched", UrlOf("watched")), watched);
  // One request over both starts: the second playback took the segment from the disk.
  EXPECT_EQ(RequestCount("/watched/0.ts"), 1);

  Reload();
  m_cdn.Stop();
  // With no room for cached video, only what has the type of a download stays.
  API(ZRP2P_SetUserData)("max_cache_size_mb", "0");
  Init(R"("VFSDeleteFileInterval":1)");
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(m_videoDir.Path("hls/watched.1.hls/watched.1.hls_0_29/0.ts")); }));
  ExpectToPlay(StartTask(ZRP2P_TASK_OFFLINE_PLAY, "stored", UrlOf("stored")), stored);
}

TEST_F(OfflineTest, ADownloadThatResumesWhileTheStoreLoadsFetchesNothingTwice) {
  const Video video = Publish("stored");
  // With segment 3 missing the first download ends in an error, and leaves a partly filled store
  // to resume from.
  fs::rename(m_www.Path("stored/3.ts"), m_www.Path("aside"));
  Init();
  const int32_t first = StartTask(ZRP2P_TASK_OFFLINE_DOWNLOAD, "stored", UrlOf("stored"));
  ASSERT_TRUE(WaitUntil([&] { return TaskNumber(first, "offlineErrorCode") == zrp2p::kHttpNotFound; }));
  Reload();
  fs::rename(m_www.Path("aside"), m_www.Path("stored/3.ts"));

  // Optional, so that it can be lifted in the middle of the test, while the download is running.
  std::optional<LoadBarrier> barrier(m_videoDir.Path());
  Init();
  const int32_t download = StartTask(ZRP2P_TASK_OFFLINE_DOWNLOAD, "stored", UrlOf("stored"));
  ReadPlaylist(download);
  ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "WatchTime: 1,"); }));
  barrier.reset();
  ASSERT_TRUE(WaitUntil([&] { return TaskNumber(download, "playableTsNum") == video.Count(); }));
  ExpectToPlay(StartTask(ZRP2P_TASK_OFFLINE_PLAY, "stored", UrlOf("stored")), video);
  // The count spans both runs, so the resumed download has used what the first one stored.
  EXPECT_EQ(RequestCount("/stored/0.ts"), 1);
}

// While it lives, a write of this process fails where a file would grow beyond the size.
class FileSizeLimit {
 public:
  // The signal's default action would end the process. Ignored, it leaves write to fail with
  // EFBIG. It is ignored before the limit falls and restored after the limit has risen, so no
  // write meets the limit with the default action in place.
  explicit FileSizeLimit(rlim_t size) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &m_former);
    // Only the soft limit changes. A lowered hard limit could not be raised again without
    // privileges.
    const rlimit limit{size, m_former.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_former);
    std::signal(SIGXFSZ, m_handler);
  }

 private:
  const sighandler_t m_handler;
  rlimit m_former{};
};

class NoDiskTest : public HostFixture {
 protected:
  static constexpr int64_t kSegmentSize = 512 << 10;

  NoDiskTest() { API(ZRP2P_SetUserData)("max_use_memory", "2"); }

  static int64_t HeapSize() {
    // A sanitizer brings its own allocator, which mallinfo2 does not see. Otherwise the sum takes
    // in blocks that malloc maps on their own, as it may do with ones as large as a segment.
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  }

  // The budget is four segments, and so is the read-ahead.
  void ExpectToPlayInBoundedMemory() {
    // That is 7 MB above the heap at the start, while the whole video has 40 segments, or 20 MB. A
    // library that kept all it fetched would fail on the way.
    const int64_t limit = HeapSize() + 14 * kSegmentSize;
    const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", UrlOf("film"));
    for (int sequence = 0; sequence < m_video.Count(); ++sequence) {
      ASSERT_NO_FATAL_FAILURE(ExpectToPlay(task, m_video, sequence, sequence + 1));
      ASSERT_LT(HeapSize(), limit) << "at segment " << sequence;
    }
    // What was released comes again.
    ExpectToPlay(task, m_video, 0, 2);
    // The second request proves that segment 0 had left the memory and was not on a disk either.
    EXPECT_TRUE(WaitUntil([&] { return RequestCount("/film/0.ts") == 2; }));
    EXPECT_TRUE(Messages().empty());
  }

  const Video m_video = Video::Synthesize(m_www.Path("film"), 40, {.seconds = 30, .size = kSegmentSize});
};

TEST_F(NoDiskTest, PlaysWithoutAVideoDirectory) {
  API(ZRP2P_Init)(nullptr);
  ExpectToPlayInBoundedMemory();
}

TEST_F(NoDiskTest, PlaysWhenEverySaveFailsHalfWay) {
  const FileSizeLimit fullDisk(kSegmentSize / 2);
  Init();
  ExpectToPlayInBoundedMemory();
  // Called here because the limit ends with this scope, before the fixture is torn down. What the
  // library still writes as it stops fails too.
  API(ZRP2P_Uninit)();
}

}  // namespace
}  // namespace test
