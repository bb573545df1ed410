// What the host and the diagnostic tool are told about a task.
#include <algorithm>
#include <cstddef>

#include "base/json.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "engine/scheduler.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

// Older hosts know a record that ends before the error codes.
constexpr int32_t kShortTaskInfoSize = 1176;

void CopyPadded(std::span<char> field, std::string_view text) {
  std::fill(std::ranges::copy(text.substr(0, field.size() - 1), field.begin()).out, field.end(), '\0');
}

std::string SizeText(int64_t bytes) {
  const auto size = static_cast<double>(bytes);
  if (bytes < 1024) return std::to_string(bytes);
  if (bytes < kMiB) return Format("%.2f KB", size / 1024);
  if (bytes < 1024 * kMiB) return Format("%.2f MB", size / kMiB);
  return Format("%.2f GB", size / (1024 * kMiB));
}

std::string SpeedText(int32_t bytesPerSecond) { return Format("%.2fKB/S", bytesPerSecond / 1000.0); }

std::string AddressText(Endpoint address) { return Format("%s:%u", IpToString(address.ip).c_str(), address.port); }

std::string StoreSizeText(VFS::TypeMask type) {
  int64_t size = 0;
  VFS::GetVFSSize(size, type);
  return SizeText(size);
}

// The share of all received bytes that were good peer data, in percent.
double P2PScore(const CacheCounters& bytes) {
  const int64_t total = bytes.httpBytes + bytes.httpRepeatedBytes + bytes.p2pBytes + bytes.p2pRepeatedBytes;
  return total > 0 ? 100.0 * static_cast<double>(bytes.p2pBytes - bytes.checkFailedBytes) / static_cast<double>(total)
                   : 0;
}

std::string PeerLine(const PeerChannel& channel) {
  const PeerInfo peer = channel.Peer();
  const PieceRequestTable::Stats stats = channel.Requests().GetStats();
  return Format("uin:%" PRId64 ",ver:%s,platform:%d, nat:%d, qos:%d, rtt:%d, win:%d\n", peer.uin, peer.version.c_str(),
                peer.platform, static_cast<int32_t>(peer.natType), stats.successRatio, stats.averageTimeMs,
                stats.window);
}

}  // namespace

bool IScheduler::GetTaskInfo(ZRP2P_TaskInfo* info) const {
  if (!info) return false;
  if (info->size < kShortTaskInfoSize) return true;
  CopyPadded(info->keyId, m_strKey);
  CopyPadded(info->urls, m_urls.Text());
  info->taskId = TaskID();
  info->taskType = GetTaskType();
  info->httpSpeed = m_speed.LastSpeeds().http;
  info->p2pSpeed = m_speed.LastSpeeds().p2p;
  info->uploadSpeed = m_speed.LastSpeeds().upload;
  info->httpBytes = m_speed.LastTotals().http;
  info->p2pBytes = m_speed.LastTotals().p2p;
  info->uploadBytes = m_speed.LastTotals().upload;
  const Endpoint server = m_m3u8Getter.State().http.server;
  info->serverIp = server.ip;
  info->serverPort = server.port;
  info->playableTime = IsLive() ? 0 : static_cast<int32_t>(m_cache.GetPlayableTime());
  info->totalTime = IsLive() ? 0 : static_cast<int32_t>(m_cache.GetTotalDuration());
  info->tsCount = IsLive() ? 0 : m_cache.GetTsCount();
  info->finishedTsCount = IsLive() ? 0 : m_cache.GetFinishedTsCount(false);
  info->p2pEnabled = IsP2PEnable();
  if (info->size < static_cast<int32_t>(sizeof(ZRP2P_TaskInfo))) return true;
  info->lastErrorCode = GetLastErrorCode();
  info->lastHttpStatus = GetLastHttpStatus();
  return true;
}

bool IScheduler::GetTaskInfoEx(char* buffer, int32_t size) const {
  if (!buffer || size <= 0) return false;
  const std::string quotedKey = PrintJson(JsonPtr(cJSON_CreateString(Key())).get());
  const CacheCounters bytes = m_cache.GetCounters();
  const SpeedSampler::Speeds& speeds = m_speed.LastSpeeds();
  const int32_t error = GetLastErrorCode();
  SafeSnprintf(
      {buffer, static_cast<size_t>(size)},
      "{\"taskID\":%d, \"taskType\":%d, \"keyID\":%s, \"http\":%" PRId64 ", \"p2p\":%" PRId64 ", \"upload\":%" PRId64
      ", \"httpSpeed\":%d, \"p2pSpeed\":%d, \"uploadSpeed\":%d, \"totalTsNum\":%d, \"playableTsNum\":%d, "
      "\"playableTime\":%d, \"cacheSize\":%" PRId64 ", \"offlineErrorCode\":%d}",
      TaskID(), GetTaskType(), quotedKey.c_str(), bytes.httpBytes, bytes.p2pBytes, bytes.uploadBytes, speeds.http,
      speeds.p2p, speeds.upload, m_cache.GetTsCount(), m_cache.GetFinishedTsCount(true), m_cache.GetBufferTime(),
      m_cache.GetBufferSize(false), IsStatusError(error) ? error : m_cache.GetLastErrorCode());
  return true;
}

void IScheduler::SendDebugInfo() const {
  DiagnosticFeed& feed = DiagnosticFeed::Instance();
  if (feed.Ready()) feed.Send(GetSnapshot());
}

DiagnosticSnapshot IScheduler::GetSnapshot() const {
  DiagnosticSnapshot snapshot{.text = StatusText() + "\nPeer info:\n"};
  for (const auto& channel : m_peers.Connected()) snapshot.text += PeerLine(*channel);
  for (TsDebugInfo& ts : m_cache.GetDebugInfo()) {
    snapshot.segments.push_back(
        {std::to_string(ts.sequenceId), ts.fileSize, ts.duration, std::move(ts.pieceStates), ts.isReadFinished});
  }
  return snapshot;
}

std::string IScheduler::StatusText() const {
  using std::to_string;
  const CacheCounters bytes = m_cache.GetCounters();
  const CacheUsage usage = m_cache.GetUsage();
  const CacheSize size = m_cache.GetCacheSize();
  const platform::MemoryStatus memory = platform::QueryMemory();
  const std::pair<const char*, std::string> lines[] = {
      {"app version", GlobalInfo::AppVersion()},
      {"p2p version", kVersion},
      {"keyid", m_strKey},
      {"task id", Format("%d(%d)", TaskID(), GetTaskType())},
      {"p2p stream", BoolText(m_bP2PStream)},
      {"is p2p enable", BoolText(IsP2PEnable())},
      {"is charge", BoolText(IsCharge())},
      {"p2p time",
       GlobalConfig::VodP2PTime() + '|' + GlobalConfig::OfflineP2PTime() + '|' + GlobalConfig::VodCacheTime()},
      {"running time", Format("%d sec", m_nWatchTime)},
      {"playable time", Format("%d|%d sec", static_cast<int32_t>(m_cache.GetBufferedDuration()), m_nPlayerRemainTime)},
      {"nat type", to_string(static_cast<int32_t>(SharedState::Nat()))},
      {"uin", to_string(m_pTracker ? m_pTracker->Uin() : 0)},
      {"ps", AddressText(m_pTracker ? m_pTracker->Server() : Endpoint{})},
      {"punch", AddressText(m_pTracker ? m_pTracker->PunchServer() : Endpoint{})},
      {"local ip", AddressText(SharedState::LocalAddress())},
      {"out ip", AddressText(SharedState::PublicAddress())},
      {"http", SizeText(bytes.httpBytes)},
      {"http repeated", SizeText(bytes.httpRepeatedBytes)},
      {"http speed", SpeedText(m_speed.LastSpeeds().http)},
      {"peer count",
       Format("%d|%d(max:%d)", m_peers.ConnectedCount(), m_peers.PoolSize(), GlobalConfig::MaxConnectedPeerNum())},
      {"p2p", SizeText(bytes.p2pBytes)},
      {"p2p repeated", SizeText(bytes.p2pRepeatedBytes)},
      {"p2p check failed", SizeText(bytes.checkFailedBytes)},
      {"p2p speed", SpeedText(m_speed.LastSpeeds().p2p)},
      {"upload peer count", Format("%d(max:%d)", m_uploadPeers.Count(), SharedState::MaxUploadChannels())},
      {"uploaded", SizeText(bytes.uploadBytes) + "(file: " + SizeText(bytes.uploadFromFileBytes) + ')'},
      {"upload speed", SpeedText(m_speed.LastSpeeds().upload)},
      {"p2p score", Format("%.2f", P2PScore(bytes))},
      {"fileID", GetFileID()},
      {"ts count", Format("%d|%d(%d s)", m_cache.GetFinishedTsCount(false), m_cache.GetTsCount(),
                          static_cast<int32_t>(m_cache.GetTotalDuration()))},
      {"task memory size", SizeText(size.memory)},
      {"task cache size", SizeText(size.diskCache)},
      {"task data size", SizeText(size.data)},
      {"save to cache", SizeText(usage.savedBytes)},
      {"read from cache", SizeText(usage.readFromFileBytes)},
      {"total memory size", SizeText(SharedState::MemoryTotal())},
      {"max memory size", SizeText(GlobalInfo::MemoryBudget())},
      {"total cache size", StoreSizeText(VFS::kTypeCache)},
      {"max cache size", SizeText(GlobalConfig::GetMaxCacheSize())},
      {"total data size", SizeText(SharedState::DataTotal())},
      {"max data size", SizeText(GlobalConfig::GetActiveDiskBudget())},
      {"total offline size", StoreSizeText(VFS::kTypeOffline)},
      {"sysMemory", SizeText(memory.totalBytes) + '|' + SizeText(memory.availableBytes)},
      {"emergency time", Format("%d|%d", m_times.emergency, m_times.safe)},
      {"flow interrupt times", to_string(m_cache.GetFlowBreakCount())},
      {"flow status", m_cache.IsFlowBroken() ? "interrupted" : "normal"},
      {"end list", BoolText(m_cache.HasPlaylist())},
  };
  std::string text;
  for (const auto& [name, value] : lines) text += name + (": " + value) + '\n';
  return text;
}

}  // namespace zrp2p
