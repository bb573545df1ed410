// Playlists as text and as files.

#include <cerrno>
#include <charconv>
#include <mutex>

#include "base/log.h"
#include "base/paths.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "store/cache/m3u8.h"
#include "store/vfs/vfs.h"

namespace zrp2p {

namespace {

// 64 MiB, the limit handed to the read in LoadM3u8().
constexpr size_t kMaxFileSize = 64 << 20;

// Keeps two writers of a file apart, and a reader out of the way of the rename, which Windows would refuse.
struct PlaylistFiles {
  std::mutex mutex;
};

// One mutex serves all keys, so a slow write for one resource also delays the others. The caller
// must keep the returned lock in a variable for as long as it uses the file.
std::unique_lock<std::mutex> LockFiles() { return std::unique_lock(publiclib::Singleton<PlaylistFiles>().mutex); }

std::string PathOf(const std::string& key, std::string_view name) {
  const std::optional<std::string> directory = VFS::GetResourceDir(VFS::GetRoot(), key);
  return directory ? JoinPath(*directory, name) : std::string();
}

int WriteText(const std::string& key, const std::string& path, std::string_view text) {
  if (path.empty()) return EINVAL;
  // A failure here is only logged. The write below is tried anyway, and its error is the one that
  // the caller gets.
  if (!CreateDirectoryRecursive(GetParentPath(path))) {
    // Copied before logging, since the log call may change errno.
    const int error = errno;
    LOG_INFO("P2PKey: %s, m3u8 Directory create failed, errno: %d", key.c_str(), error);
  }
  LOG_INFO("P2PKey: %s, m3u8 file: %s", key.c_str(), path.c_str());
  const auto lock = LockFiles();
  return platform::WriteFileAtomically(path, AsBytes(text));
}

bool SavePlaylist(const std::string& key, const std::string& path, std::string_view text) {
  if (const int error = WriteText(key, path, text)) {
    LOG_ERROR("P2PKey: %s, save m3u8 failed, errno: %d", key.c_str(), error);
    // Set after the log call, which could overwrite it, because callers read the reason from
    // errno.
    errno = error;
    return false;
  }
  LOG_INFO("P2PKey: %s, save m3u8 ok", key.c_str());
  return true;
}

}  // namespace

std::string M3U8::FormatDuration(float seconds, int decimals) {
  char text[64];
  // The largest float has 39 digits before the point, so 64 characters are enough for the one or
  // three decimals asked for here. The value is rounded, not cut: 9.96 with one decimal gives
  // "10.0".
  return {text, std::to_chars(text, std::end(text), double{seconds}, std::chars_format::fixed, decimals).ptr};
}

std::string M3U8::BuildM3u8(const M3u8Context& context) {
  std::string text = Format("#EXTM3U\r\n#EXT-X-VERSION:%d\r\n#EXT-X-ALLOW-CACHE:%s\r\n", context.version,
                            context.allowCache ? "YES" : "NO");
  if (!context.lsExtInf.empty()) {
    text += Format("#EXT-X-MEDIA-SEQUENCE:%d\r\n#EXT-X-TARGETDURATION:%d\r\n", context.mediaSequence,
                   context.targetDuration);
  }
  const ExtInf* previous = nullptr;
  for (const ExtInf& entry : context.lsExtInf) {
    // A gap in the numbers is announced as a break, as when 9 follows 7. The sum is made in 64
    // bits because adding 1 to the largest 32-bit number would overflow. A segment that both jumps
    // and carries the flag gets a single tag.
    const bool jumps = previous && entry.sequenceId != int64_t{previous->sequenceId} + 1;
    if (entry.discontinuity || jumps) text += "#EXT-X-DISCONTINUITY\r\n";
    text += "#EXTINF:" + FormatDuration(entry.duration, 1) + ",\r\n" + entry.uri + "\r\n";
    previous = &entry;
  }
  if (context.ended) text += "#EXT-X-ENDLIST\r\n";
  return text;
}

std::optional<std::string> M3U8::BuildOfflineM3u8(std::string_view savedText, const std::string& key) {
  M3u8Context context;
  if (!ParseM3u8(savedText, context)) {
    LOG_ERROR("parse m3u8 failed !!!");
    return std::nullopt;
  }
  const std::string root = VFS::GetRoot();
  std::string text = GetM3u8Header(savedText);
  // The clip number is the position in the playlist, not the sequence number: with a media
  // sequence of 100, the third segment is still "2.ts". If the store refuses the directory of one
  // clip, there is no playlist at all.
  for (int32_t clip = 0; clip < std::ssize(context.lsExtInf); ++clip) {
    const std::optional<std::string> directory = VFS::GetClipDir(root, key, clip);
    if (!directory) return std::nullopt;
    // A clip is named by its number, so the saved text has no say in the path.
    text += "#EXTINF:" + FormatDuration(context.lsExtInf[clip].duration, 3) + ",\n";
    text += *directory + "/" + std::to_string(clip) + ".ts\n";
  }
  // The end tag is added whether or not the saved text had one, as the header stops before the
  // first segment. A text without segments therefore gives this line alone.
  return text + "#EXT-X-ENDLIST\n";
}

std::optional<std::string> M3U8::LoadM3u8(const std::string& key) {
  const std::string path = GetM3u8Path(key);
  LOG_INFO("P2PKey: %s, m3u8 file: %s", key.c_str(), path.c_str());
  const auto lock = LockFiles();
  Bytes content;
  // An empty path means that the key can have no file, so the disk is not touched. The lock is
  // held from before the read, so that a save cannot replace the file meanwhile.
  const int error = path.empty() ? EINVAL : platform::ReadWholeFile(path, kMaxFileSize, content);
  // An empty file counts as none, and is then logged with errno 0.
  if (error != 0 || content.empty()) {
    LOG_INFO("P2PKey: %s, load m3u8 failed, errno: %d", key.c_str(), error);
    return std::nullopt;
  }
  LOG_INFO("P2PKey: %s, load m3u8 ok", key.c_str());
  return std::string(AsText(content));
}

bool M3U8::SaveM3u8(const std::string& key, std::string_view text) { return SavePlaylist(key, GetM3u8Path(key), text); }

bool M3U8::SaveOfflineM3u8(const std::string& key, std::string_view text) {
  return SavePlaylist(key, GetOfflineM3u8Path(key), text);
}

std::string M3U8::GetM3u8Path(const std::string& key) { return PathOf(key, ".m3u8"); }

// Lies in the same directory as the playlist saved by SaveM3u8(), so saving one leaves the other
// alone.
std::string M3U8::GetOfflineM3u8Path(const std::string& key) { return PathOf(key, "offline.m3u8"); }

}  // namespace zrp2p
