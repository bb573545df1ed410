/*
 * Makes test videos on disk, with ffmpeg or from random bytes, and reads them back as the expected
 * result. Both makers write the segments and the playlist first, then return an object that holds
 * the folder and each segment's length and size. Read and Join go to the files each time, so they
 * see later changes to them.
 */
#include "e2e/support/video.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "base/paths.h"
#include "base/strings.h"
#include "support/process_linux.h"
#include "support/support.h"

namespace test {

Video Video::Encode(const std::string& folder, int count, int secondsEach, int kilobitsPerSecond) {
  constexpr int kFrameRate = 10;
  std::filesystem::create_directories(folder);
  const std::string options = Format(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=%d:duration=%d -c:v libx264 -preset ultrafast "
      "-threads 1 -g %d -b:v %dk -maxrate %dk -bufsize %dk -nal-hrd cbr -f hls -hls_time %d -hls_playlist_type vod "
      "-hls_segment_filename",
      kFrameRate, count * secondsEach, kFrameRate * secondsEach, kilobitsPerSecond, kilobitsPerSecond,
      kilobitsPerSecond / 2, secondsEach);
  std::vector<std::string> command = zrp2p::SplitString(options, " ");
  // Added after the split, so a space in the folder's name does not break the path, and Format
  // does not take the "%d" that is meant for ffmpeg.
  command.insert(command.end(), {JoinPath(folder, "%d.ts"), JoinPath(folder, kPlaylistName)});
  const RunResult result = Run(command);
  if (result.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + result.output);

  std::vector<Segment> segments;
  for (int sequence = 0; sequence < count; ++sequence) {
    segments.push_back(
        {static_cast<double>(secondsEach), std::filesystem::file_size(JoinPath(folder, SegmentName(sequence)))});
  }
  return Video(folder, std::move(segments));
}

Video Video::Synthesize(const std::string& folder, const std::vector<Segment>& segments, uint32_t seed) {
  constexpr uint32_t kSeedsPerVideo = 100000;
  std::string entries;
  double longest = 0;
  for (int sequence = 0; const Segment& segment : segments) {
    // Each segment has a seed of its own: segment 3 of seed 2 gets 200003. Videos of different
    // seeds share none while they have fewer than 100,000 segments.
    WriteFile(JoinPath(folder, SegmentName(sequence)), RandomBytes(segment.size, seed * kSeedsPerVideo + sequence));
    // The increment stands at the last use of the number in the loop.
    entries += Format("#EXTINF:%.3f,\n%s\n", segment.seconds, SegmentName(sequence++).c_str());
    longest = std::max(longest, segment.seconds);
  }
  const std::string header = Format(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%.0f\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n",
      std::ceil(longest));
  WriteText(JoinPath(folder, kPlaylistName), header + entries + "#EXT-X-ENDLIST\n");
  return Video(folder, segments);
}

int64_t Video::TotalBytes() const {
  int64_t total = 0;
  for (const Segment& segment : m_vSegments) total += segment.size;
  return total;
}

Bytes Video::Read(int sequence) const { return ReadFile(JoinPath(m_strFolder, SegmentName(sequence))); }

Bytes Video::Join(int first, int end) const {
  std::vector<int> sequences;
  for (int sequence = first; sequence < std::min(end, Count()); ++sequence) sequences.push_back(sequence);
  return Join(sequences);
}

Bytes Video::Join(const std::vector<int>& sequences) const {
  Bytes joined;
  for (const int sequence : sequences) {
    const Bytes segment = Read(sequence);
    joined.insert(joined.end(), segment.begin(), segment.end());
  }
  return joined;
}

std::string Difference(ByteSpan actual, ByteSpan expected) {
  if (std::ranges::equal(actual, expected)) return {};
  // When one is the beginning of the other, the offset is the length of the shorter.
  return Format("%zu bytes where %zu were expected, the same up to offset %td", actual.size(), expected.size(),
                std::ranges::mismatch(actual, expected).in1 - actual.begin());
}

}  // namespace test
