#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace test {

// An on-demand video in a folder: the playlist "index.m3u8" and the segments "0.ts", "1.ts" and so on. The object only
// describes the files. Every operation throws when it fails.
class Video {
 public:
  struct Segment {
    double seconds = 0;
    size_t size = 0;
  };

  static constexpr char kPlaylistName[] = "index.m3u8";
  static constexpr int kToEnd = INT32_MAX;

  // A real one, from ffmpeg. It is small in picture, and padded to the bit rate.
  static Video Encode(const std::string& folder, int count, int secondsEach = 2, int kilobitsPerSecond = 400);
  // Seeded random bytes, which no decoder would take.
  static Video Synthesize(const std::string& folder, const std::vector<Segment>& segments, uint32_t seed = 1);
  static Video Synthesize(const std::string& folder, int count, Segment each, uint32_t seed = 1) {
    return Synthesize(folder, std::vector(count, each), seed);
  }

  static std::string SegmentName(int sequence) { return std::to_string(sequence) + ".ts"; }

  const std::string& Folder() const { return m_strFolder; }
  int Count() const { return static_cast<int>(m_vSegments.size()); }
  const std::vector<Segment>& Segments() const { return m_vSegments; }
  int64_t TotalBytes() const;

  Bytes Read(int sequence) const;
  // The segments from `first` to before `end`, joined.
  Bytes Join(int first = 0, int end = kToEnd) const;
  // Those of the sequence numbers, in turn.
  Bytes Join(const std::vector<int>& sequences) const;

 private:
  Video(std::string folder, std::vector<Segment> segments)
      : m_strFolder(std::move(folder)), m_vSegments(std::move(segments)) {}

  std::string m_strFolder;
  std::vector<Segment> m_vSegments;
};

// Where the two first differ, in words; empty when they are equal.
std::string Difference(ByteSpan actual, ByteSpan expected);

}  // namespace test
