#include "config/global_config.h"
#include "engine/registry_fixture.h"

namespace zrp2p {
namespace {

using test::HostMessages;

constexpr int32_t kLoop = ZRP2P_LOOP_PLAY_ID;

class LoopPlaybackTest : public test::RegistryFixture {
 protected:
  int32_t Add(ZRP2P_TaskType type, const std::string& key, int32_t count, int32_t held = INT32_MAX) {
    const int32_t taskId = Start(type, key);
    Fill(taskId, count, held);
    return taskId;
  }

  // The segments' names, with "|" for a discontinuity; or the failure.
  std::string Playlist() {
    char buffer[1024];
    const int32_t length = m_registry.GetM3U8(kLoop, buffer);
    if (length <= 0) return std::to_string(length);
    std::string names;
    for (const std::string& line : SplitString({buffer, static_cast<size_t>(length)}, "\n")) {
      if (line == "#EXT-X-DISCONTINUITY") names += "| ";
      if (!line.starts_with('#')) names += line + " ";
    }
    return names;
  }
};

TEST_F(LoopPlaybackTest, VideosAndAdvertsFollowEachOtherInOnePlaylist) {
  EXPECT_EQ(Playlist(), "-8");
  const int32_t video = Start(ZRP2P_TASK_LOOP, "a.1.hls");
  EXPECT_EQ(Playlist(), "0");
  Fill(video, 4);
  const int32_t advert = Add(ZRP2P_TASK_LOOP_ADVERT, "b.1.hls", 1);
  const int32_t advertAgain = Add(ZRP2P_TASK_LOOP_ADVERT, "b.1.hls", 1);

  EXPECT_EQ(Playlist(), "0.ts 1.ts 2.ts ");
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Read(kLoop, i), Content("a", i));
  EXPECT_EQ(Playlist(), "2.ts 3.ts | 4.ts ");
  EXPECT_EQ(Read(kLoop, 3), Content("a", 3));
  EXPECT_EQ(Playlist(), "4.ts ");

  // The advert's bytes are no answer to a late request for the video.
  Bytes buffer(kTsSize);
  EXPECT_EQ(m_registry.GetTsSize(kLoop, "0.ts"), ZRP2P_ERR_SEGMENT_SKIPPED);
  EXPECT_EQ(m_registry.ReadTsData(kLoop, "0.ts", 0, buffer), ZRP2P_ERR_OUT_OF_RANGE);

  EXPECT_EQ(Read(kLoop, 4), Content("b", 0));
  EXPECT_EQ(Read(kLoop, 5), Content("b", 0));
  EXPECT_EQ(Playlist(), "-8");
  EXPECT_EQ(TakeMessages(), (HostMessages{{video, ZRP2P_MSG_LOOP_VIDEO_STARTED, "a"},
                                          {advert, ZRP2P_MSG_LOOP_ADVERT_STARTED, "b"},
                                          {advertAgain, ZRP2P_MSG_LOOP_ADVERT_STARTED, "b"}}));
}

TEST_F(LoopPlaybackTest, TheStartTimeCountsWithinTheFirstVideoAndAStopStartsAfresh) {
  m_registry.DelTask(Add(ZRP2P_TASK_LOOP, "x.hls", 9));
  Add(ZRP2P_TASK_LOOP_ADVERT, "b.hls", 1);
  const int32_t video = Add(ZRP2P_TASK_LOOP, "a.hls", 9);
  m_registry.SetPlayTime(video, 35, 0);
  EXPECT_EQ(Read(kLoop, 0), Content("b", 0));
  EXPECT_EQ(Playlist(), "4.ts 5.ts 6.ts ");
  EXPECT_EQ(Read(kLoop, 4), Content("a", 3));

  m_registry.StopTask(video);
  Add(ZRP2P_TASK_LOOP, "c.hls", 2);
  EXPECT_EQ(Playlist(), "0.ts 1.ts ");
  EXPECT_EQ(Read(kLoop, 0), Content("c", 0));
}

TEST_F(LoopPlaybackTest, ASegmentThatNeverComesIsSkippedEvenWhenItIsTheLast) {
  GlobalConfig::RequestSameTSTimes.Set(3);
  Add(ZRP2P_TASK_LOOP, "a.hls", 2, 1);
  Add(ZRP2P_TASK_LOOP, "b.hls", 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m_registry.GetTsSize(kLoop, "1.ts"), 0);
  EXPECT_EQ(m_registry.GetTsSize(kLoop, "1.ts"), ZRP2P_ERR_SEGMENT_SKIPPED);
  EXPECT_EQ(TakeMessages(), (HostMessages{{kLoop, ZRP2P_MSG_DOWNLOAD_ERROR, "0"}}));
  EXPECT_EQ(Read(kLoop, 2), Content("b", 0));
}

}  // namespace
}  // namespace zrp2p
