// What the tracker, the channels and other players tell a scheduler.
#include <utility>

#include "base/log.h"
#include "config/global_config.h"
#include "engine/scheduler.h"

namespace zrp2p {
namespace {

constexpr size_t kMaxPendingAnswers = 1024;

}  // namespace

// Downloading. The listener operations run on the UDP thread.

// Answers can be repeated faster than the timer thread takes them. One too many is lost, as it could be on its way.
void IScheduler::PostAnswer(publiclib::TimerEvent event) {
  if (m_timer.PendingEvents() < kMaxPendingAnswers) m_timer.PushEvent(std::move(event));
}

void IScheduler::OnQuerySeedReturn(int32_t, ByteSpan answer) {
  PostAnswer([this, bytes = ToBytes(answer)] {
    if (m_bRunning) m_peers.OnQuerySeedReturn(bytes);
  });
}

void IScheduler::OnPeerFailed(PeerChannel&, int32_t result) {
  if (result == 0) PostAnswer([this] { m_peers.OnPunchRelayed(); });
}

void IScheduler::OnPeerClose(PeerChannel& channel, bool accepted) {
  PostAnswer([this, id = channel.Id(), accepted] { m_peers.OnHelloAnswer(id, accepted); });
}

void IScheduler::OnPeerDataRecv(PeerChannel& channel, int32_t sequence, int32_t piece, int32_t tsSize, uint32_t,
                                ByteSpan data) {
  const int32_t knownSize = m_cache.GetTsFileSize(sequence);
  if (tsSize != knownSize) {
    LOG_ERROR("keyid: %s, ts(%d) size is wrong !!! p2p return ts size: %d, m3u8 ts size: %d", Key(), sequence, tsSize,
              knownSize);
  }
  if (tsSize != knownSize || m_cache.WriteData(sequence, int64_t{piece} * kPieceSize, data, true) <= 0) {
    // The channel has struck the request off all the same.
    m_cache.ClearPieceRequest(sequence, piece);
    if (tsSize != knownSize) return;
  }
  // One event serves all the pieces that arrive before it runs.
  const std::lock_guard lock(m_receivedLock);
  if (m_mapReceived.empty()) m_timer.PostEvent(&IScheduler::ContinueWithPeers);
  m_mapReceived[channel.Id()] = {sequence, piece};
}

void IScheduler::ContinueWithPeers() {
  const auto received = [this] {
    const std::lock_guard lock(m_receivedLock);
    return std::exchange(m_mapReceived, {});
  }();
  if (!MayContinueWithPeers()) return;
  for (const auto& [id, last] : received) {
    if (PeerChannel* channel = m_peers.FindConnected(id)) m_planner.Continue(*channel, last.sequence, last.piece);
  }
}

void IScheduler::CollectMissingPieces() {
  m_master.MarkRange();
  m_slave.MarkRange();
  m_planner.CollectMissingPieces();
}

void IScheduler::RequestFromPeers() {
  m_peers.SortPeers();
  for (const auto& channel : m_peers.Connected()) m_planner.RequestFromChannel(*channel);
}

// Uploading, on the timer thread.

void IScheduler::OnPeerReq(const PeerPacket& request) {
  if (m_pTracker) m_uploadPeers.OnPeerReq(request, m_pTracker->CurrentUin());
}

TsBitmapList IScheduler::OnNewUploadPeer(PeerChannel& channel, int32_t firstSequence, int32_t count) {
  if (m_bRunning && (IsLive() || GlobalConfig::UseUploadPeer())) m_peers.AddReciprocalChannel(channel.Peer());
  return m_cache.GetTsBitmap(firstSequence, count);
}

int32_t IScheduler::GetTsSize(int32_t sequence) { return m_cache.GetTsFileSize(sequence); }

int32_t IScheduler::GetBlockPieceCount(int32_t sequence, int32_t piece) {
  return m_cache.GetBlockPieceCount(sequence, piece);
}

int32_t IScheduler::ReadTsData(int32_t sequence, int32_t piece, MutableByteSpan buffer, uint32_t& checkWord) {
  return m_cache.ReadPieceData(piece, sequence, buffer, checkWord);
}

std::optional<int32_t> IScheduler::GetRemainTime() {
  if (!m_bRunning || m_cache.GetUnfinishedTs(1).empty()) return std::nullopt;
  return GetTotalRemainTime();
}

}  // namespace zrp2p
