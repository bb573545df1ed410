#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/video.h"

namespace test {

struct LiveOptions {
  int window = 6;   // the segments that the playlist lists at most
  int initial = 3;  // the segments that are out at the start
  // Lists each segment's size and codes ("#EXT-SC:", "#EXT-BC:"), without which viewers cannot check what they share.
  bool checkCodes = false;
  size_t blockSize = 32 * 1024;
};

// Broadcasts a video: keeps the moving playlist "live.m3u8" in the video's folder, for a web server to serve. The
// playlist ends after the video's last segment. Thread-safe.
class LiveOrigin {
 public:
  static constexpr char kPlaylistName[] = "live.m3u8";

  // The window stands still until Start or Advance.
  explicit LiveOrigin(const Video& video, LiveOptions options = {});

  // From now on the window moves by itself. A pace of 1 is real time, 2 twice as fast.
  void Start(double pace = 1);
  // Brings out further segments.
  void Advance(int count = 1);
  // Ends the broadcast with the segments that are out.
  void End();

  // The number of segments that have come out.
  int Published() const;
  bool HasEnded() const;

 private:
  void WritePlaylist() const;

  const Video m_video;
  const LiveOptions m_options;
  std::vector<std::string> m_vEntries;
  mutable std::mutex m_lock;  // guards the two below, and the playlist's file
  int m_nPublished = 0;
  int m_nEnd;
  std::jthread m_thread;
};

}  // namespace test
