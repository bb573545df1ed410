/*
 * Turns a finished video into a broadcast. The playlist entries are all prepared at the start, and
 * a count of published segments decides which of them the file lists. Advance and End change the
 * counts and rewrite the playlist under one lock, and the thread of Start calls Advance as each
 * segment falls due. The segment files are there from the beginning, so only the playlist holds
 * viewers back.
 */
#include "e2e/support/live_origin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>

#include "base/paths.h"
#include "base/strings.h"
#include "store/cache/ts_cache.h"

namespace test {
namespace {

std::string CodeLine(const char* tag, ByteSpan data) {
  return Format("%s:SZ=%zu&CK=%x\n", tag, data.size(), zrp2p::Crc16(data));
}

std::string CodeLines(ByteSpan segment, size_t blockSize) {
  std::string lines = CodeLine("#EXT-SC", segment);
  // The last block may be shorter: 100,001 bytes in blocks of 32,768 give three full ones and one
  // of 1,697.
  for (size_t offset = 0; offset < segment.size(); offset += blockSize) {
    lines += CodeLine("#EXT-BC", segment.subspan(offset, std::min(blockSize, segment.size() - offset)));
  }
  return lines;
}

}  // namespace

LiveOrigin::LiveOrigin(const Video& video, LiveOptions options)
    : m_video(video), m_options(options), m_nEnd(video.Count()) {
  for (int sequence = 0; sequence < video.Count(); ++sequence) {
    m_vEntries.push_back(
        (options.checkCodes ? CodeLines(video.Read(sequence), options.blockSize) : "") +
        Format("#EXTINF:%.3f,\n%s\n", video.Segments()[sequence].seconds, Video::SegmentName(sequence).c_str()));
  }
  Advance(options.initial);
}

void LiveOrigin::Start(double pace) {
  m_thread = std::jthread([this, pace](std::stop_token stop) {
    // This mutex guards nothing, the wait just needs one. A stop request wakes the wait, so the
    // destructor need not sit out a segment.
    std::mutex lock;
    std::unique_lock hold(lock);
    std::condition_variable_any stopped;
    auto due = std::chrono::steady_clock::now();
    for (int next = Published(); next < m_video.Count() && !HasEnded(); next = Published()) {
      // Added to the last due time and not to the present, so delays do not pile up. Ten seconds
      // at a pace of 2 make 5000 ms.
      due += std::chrono::milliseconds(std::lround(1000 * m_video.Segments()[next].seconds / pace));
      if (stopped.wait_until(hold, stop, due, [&] { return stop.stop_requested(); })) return;
      Advance();
    }
  });
}

void LiveOrigin::Advance(int count) {
  const std::lock_guard lock(m_lock);
  m_nPublished = std::min(m_nPublished + count, m_nEnd);
  WritePlaylist();
}

void LiveOrigin::End() {
  const std::lock_guard lock(m_lock);
  m_nEnd = m_nPublished;
  WritePlaylist();
}

int LiveOrigin::Published() const {
  const std::lock_guard lock(m_lock);
  return m_nPublished;
}

bool LiveOrigin::HasEnded() const {
  const std::lock_guard lock(m_lock);
  return m_nPublished == m_nEnd;
}

void LiveOrigin::WritePlaylist() const {
  // With 8 published and a window of 6, the list starts at 2 and holds 2 to 7.
  const int first = std::max(m_nPublished - m_options.window, 0);
  // Taken over the whole video, because the target duration of a live playlist must not change.
  const double longest = std::ranges::max(m_video.Segments(), {}, &Video::Segment::seconds).seconds;
  std::string text = Format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%.0f\n#EXT-X-MEDIA-SEQUENCE:%d\n",
                            std::ceil(longest), first);
  for (int sequence = first; sequence < m_nPublished; ++sequence) text += m_vEntries[sequence];
  if (m_nPublished == m_nEnd) text += "#EXT-X-ENDLIST\n";
  if (platform::WriteFileAtomically(JoinPath(m_video.Folder(), kPlaylistName), AsBytes(text)) != 0) {
    throw std::runtime_error("cannot write the live playlist");
  }
}

}  // namespace test
