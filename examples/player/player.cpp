#include "player.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 5ms;
constexpr auto kDataCheckInterval = 100ms;
constexpr double kMiB = 1 << 20;

// Runs a function when it goes out of scope.
template <class Function>
struct AtExit {
  Function function;
  ~AtExit() { function(); }
};
template <class Function>
AtExit(Function) -> AtExit<Function>;

std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

ZRP2P_TaskType TaskTypeOf(Mode mode) {
  switch (mode) {
    case Mode::Live: return ZRP2P_TASK_LIVE;
    case Mode::Download: return ZRP2P_TASK_OFFLINE_DOWNLOAD;
    case Mode::Offline: return ZRP2P_TASK_OFFLINE_PLAY;
    default: return ZRP2P_TASK_VOD;
  }
}

const char* Explain(int32_t result) {
  switch (result) {
    case ZRP2P_ERR_FAILED: return "it is not stored here";
    case ZRP2P_ERR_HTTP_NOT_FOUND: return "the server answered 404 Not Found";
    case ZRP2P_ERR_HTTP_FORBIDDEN: return "the server answered 403 Forbidden";
    case ZRP2P_ERR_HTTP_STATUS: return "the server answered with an error";
    case ZRP2P_ERR_DOWNLOAD: return "the download failed";
    default: return "the library refused";
  }
}

std::string Describe(int32_t result) { return std::string(Explain(result)) + " (" + std::to_string(result) + ")"; }

// The library goes on asking after these, and a later read may succeed.
bool IsRetried(int32_t result) { return result == ZRP2P_ERR_HTTP_STATUS || result == ZRP2P_ERR_DOWNLOAD; }

bool IsRefusal(int32_t result) { return result == ZRP2P_ERR_HTTP_NOT_FOUND || result == ZRP2P_ERR_HTTP_FORBIDDEN; }

// Passes on the result of a call that did not fail.
int32_t Check(int32_t result, const std::string& what) {
  if (result >= 0) return result;
  throw std::runtime_error("cannot get " + what + ": " + Describe(result));
}

ZRP2P_TaskInfo TaskInfoOf(int32_t taskId) {
  ZRP2P_TaskInfo info{};
  info.size = sizeof(info);
  ZRP2P_GetTaskInfo(taskId, &info);
  return info;
}

// Where the member's value begins in the library's one-line JSON; null without the member.
const char* JsonValue(const char* json, const std::string& key) {
  const std::string label = "\"" + key + "\":";
  const char* found = std::strstr(json, label.c_str());
  return found ? found + label.size() : nullptr;
}

int64_t JsonNumber(const char* json, const std::string& key) {
  const char* value = JsonValue(json, key);
  return value ? std::strtoll(value, nullptr, 10) : 0;
}

// The value's text as it stands, up to the next comma.
std::string JsonValueText(const char* json, const std::string& key) {
  const char* value = JsonValue(json, key);
  return value ? std::string(value, std::strcspn(value, ",}")) : "";
}

}  // namespace

Library::Library(const Options& options) {
  // The library looks for its log folder when it is loaded, so a user's first run has no log.
  std::filesystem::create_directories(LibraryDataDir() / "Log");
  for (const auto& [key, value] : options.userData) ZRP2P_SetUserData(key.c_str(), value.c_str());
  const std::string videoDir = options.videoDir.empty() ? (LibraryDataDir() / "Video").string() : options.videoDir;
  std::filesystem::create_directories(videoDir);
  ZRP2P_SetUserData("video_dir", std::filesystem::absolute(videoDir).string().c_str());
  if (!ZRP2P_Init(options.config.empty() ? nullptr : options.config.c_str())) {
    throw std::runtime_error("cannot start the library");
  }
}

Library::~Library() { ZRP2P_Uninit(); }

size_t Player::Playlist::Find(double position) const {
  return std::ranges::find_if(segments, [&](const Segment& s) { return position < s.begin + s.duration; }) -
         segments.begin();
}

void Player::Run() {
  const AtExit stop{[this] {
    UpdateCounters();
    if (!m_options.quiet && IsErrorStreamTerminal()) std::fputc('\n', stderr);
    ZRP2P_StopTask(m_nTaskId);
    ZRP2P_DelTask(m_nTaskId);
  }};
  StartTask();

  switch (m_options.mode) {
    case Mode::Live: PlayLive(); break;
    case Mode::Download: Download(); break;
    default: PlayOnDemand();
  }
  m_pOutput.reset();
  WaitUntil(m_playsUntil.value_or(Clock::now()) + Seconds(m_options.linger));
}

void Player::Serve() {
  // The id names the oldest of the tasks that answer other viewers, one for each video, and each counts from 0: what
  // the tasks before the current one gave.
  int64_t earlier = 0;
  int64_t current = 0;
  std::string currentKey;
  while (!IsInterrupted()) {
    std::this_thread::sleep_for(kPollInterval);
    char json[2048];
    if (ZRP2P_GetTaskInfoEx(ZRP2P_UPLOAD_TASK_ID, 0, json, sizeof(json))) {
      const int64_t uploaded = JsonNumber(json, "upload");
      std::string key = JsonValueText(json, "keyID");
      if (uploaded < current || key != currentKey) earlier += current;
      current = uploaded;
      currentKey = std::move(key);
    }
    m_counters.uploadBytes = earlier + current;
    if (!IsProgressDue()) continue;
    std::fprintf(stderr, "served %8.2f MiB to other viewers%c", m_counters.uploadBytes / kMiB,
                 IsErrorStreamTerminal() ? '\r' : '\n');
  }
  if (!m_options.quiet && IsErrorStreamTerminal()) std::fputc('\n', stderr);
}

std::string Player::Summary() const {
  std::ostringstream text;
  text << "segments=" << m_nSegments << " played_bytes=" << m_nPlayedBytes << " cdn_bytes=" << m_counters.cdnBytes
       << " peer_bytes=" << m_counters.peerBytes << " upload_bytes=" << m_counters.uploadBytes
       << " stalls=" << m_nStalls << " stall_ms=" << m_stallTime / 1ms << " startup_ms=" << m_startupTime / 1ms
       << " elapsed_ms=" << (Clock::now() - m_started) / 1ms;
  return text.str();
}

void Player::OpenOutput() {
  const std::string& path = m_options.output;
  if (path.empty()) return;
  m_pOutput = path == "-" ? TakeStandardOutput() : FilePtr(std::fopen(path.c_str(), "wb"));
  if (!m_pOutput) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void Player::StartTask() {
  m_nTaskId = ZRP2P_NewTaskByUrl(0, 0, TaskTypeOf(m_options.mode), m_options.vid.c_str(), m_options.format.c_str(),
                                 m_options.urls.c_str());
  if (m_nTaskId < 1) throw std::runtime_error("cannot create the task: the video's name must be a short file name");
  if (m_options.start > 0) ZRP2P_SetPlayTime(m_nTaskId, static_cast<int32_t>(m_options.start), 0);
  if (!ZRP2P_StartTask(m_nTaskId)) throw std::runtime_error("cannot start the task");
}

void Player::PlayOnDemand() {
  const Playlist playlist = ReadPlaylist();
  std::optional<Seek> seek = m_options.seek;
  size_t next = playlist.Find(m_options.start);
  if (next == playlist.segments.size()) throw std::runtime_error("the video ends before the start position");

  while (next < playlist.segments.size() && !HasPlayedEnough()) {
    Play(playlist.segments[next++]);
    if (seek && m_position >= seek->at) {
      next = playlist.Find(std::exchange(seek, std::nullopt)->to);
      // Waiting for the new position is no stall.
      m_playsUntil.reset();
    }
  }
}

void Player::PlayLive() {
  // The last segment asked for, and the last that played: one that is gone stays listed behind the one before it.
  for (int32_t last = -1, played = -1; !HasPlayedEnough();) {
    std::optional<Segment> next;
    WaitFor("the next segment", [&] {
      const Playlist playlist = ReadPlaylist();
      const auto found = std::ranges::upper_bound(playlist.segments, last, {}, &Segment::sequence);
      if (found != playlist.segments.end()) {
        next = *found;
      } else if (!playlist.segments.empty() && playlist.segments.back().sequence < played) {
        next = playlist.segments.front();  // the stream starts again, with lower numbers
      }
      return next || playlist.ended;
    });
    if (!next) return;
    next->begin = m_position;
    last = next->sequence;
    if (Play(*next)) played = last;
    m_bLosingSegments = played != last;
  }
}

void Player::Download() {
  // A segment that cannot be saved is an error only until it can: the disk store may still be loading.
  const auto isComplete = [this] {
    return m_counters.segmentCount > 0 && m_counters.storedCount == m_counters.segmentCount &&
           m_counters.errorCode == 0;
  };
  // Only stored data starts the wait again. The library's error comes and goes as it asks again.
  const auto hasGrown = [this](const Counters& before) {
    return m_counters.segmentCount > before.segmentCount || m_counters.storedCount > before.storedCount ||
           m_counters.storedTime > before.storedTime || m_counters.cdnBytes > before.cdnBytes ||
           m_counters.peerBytes > before.peerBytes;
  };
  int32_t downloadError = 0;  // the last that the task's information showed
  while (!isComplete()) {
    const Counters before = m_counters;
    WaitFor("the download", [&] {
      UpdateCounters();
      if (const ZRP2P_TaskInfo info = TaskInfoOf(m_nTaskId); info.lastErrorCode != 0) {
        downloadError = info.lastErrorCode;
        // The library drops a URL that answers so, and asks again after any other status or a failed link.
        if (info.lastHttpStatus == 403 || info.lastHttpStatus == 404) {
          throw std::runtime_error("cannot download the video: the server answered " +
                                   std::to_string(info.lastHttpStatus));
        }
        m_strRetriedError = Describe(info.lastHttpStatus >= 400 ? ZRP2P_ERR_HTTP_STATUS : ZRP2P_ERR_DOWNLOAD);
      } else if (m_counters.errorCode != 0 && m_counters.errorCode != downloadError) {
        // The counters carry the download's error too, and may have been read just before it went.
        m_strRetriedError = "the disk cannot save a segment, error " + std::to_string(m_counters.errorCode);
      }
      return isComplete() || hasGrown(before);
    });
    m_position = static_cast<double>(m_counters.storedTime);
    m_nSegments = static_cast<int32_t>(m_counters.storedCount);
    Idle();
  }

  const std::string key = TaskInfoOf(m_nTaskId).keyId;
  char path[2048];
  Check(ZRP2P_GetOfflineM3U8Path(key.substr(0, key.rfind(".hls")).c_str(), path, sizeof(path), 0),
        "the offline playlist");
  std::printf("playlist %s\n", path);
  std::fflush(stdout);
}

Player::Playlist Player::ReadPlaylist() {
  std::string text(4096, '\0');
  int32_t length = 0;
  WaitFor("the playlist", [&] {
    while ((length = ZRP2P_GetM3U8(m_nTaskId, text.data(), static_cast<int32_t>(text.size()))) ==
           ZRP2P_ERR_BUFFER_TOO_SMALL) {
      text.resize(2 * text.size());
    }
    return CheckRead(length, "the playlist") > 0;
  });

  Playlist playlist;
  Segment segment;
  std::istringstream lines(text.substr(0, length));
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.starts_with("#EXTINF:")) {
      segment.duration = std::atof(line.c_str() + std::strlen("#EXTINF:"));
    } else if (line == "#EXT-X-ENDLIST") {
      playlist.ended = true;
    } else if (!line.empty() && !line.starts_with('#')) {
      segment.name = line;
      segment.sequence = std::atoi(line.c_str());
      playlist.segments.push_back(segment);
      segment.begin += segment.duration;
    }
  }
  return playlist;
}

std::optional<std::vector<char>> Player::ReadSegment(const std::string& name) {
  // A live segment's read meets the task's last error, which may be another segment's refusal. This one is lost only
  // once it is gone.
  const bool live = m_options.mode == Mode::Live;
  std::vector<char> bytes;
  int32_t size = 0;
  int32_t offset = 0;
  WaitFor("segment " + name, [&] {
    size = ZRP2P_GetTsSize(m_nTaskId, name.c_str());
    if (size == ZRP2P_ERR_LIVE_SEGMENT_GONE) return true;
    if (CheckRead(size, "segment " + name, live) == 0) return false;
    // A segment whose size has changed is another file.
    if (static_cast<size_t>(size) != bytes.size()) offset = 0;
    bytes.resize(size);
    for (int32_t count = 1; count > 0 && offset < size; offset += count) {
      count = CheckRead(ZRP2P_ReadTsData(m_nTaskId, name.c_str(), offset, &bytes[offset], size - offset),
                        "segment " + name, live);
    }
    return offset == size;
  });
  return size > 0 ? std::optional(std::move(bytes)) : std::nullopt;
}

// A segment is read while the one before it plays. It stalls the picture when it is late for its own turn.
bool Player::Play(const Segment& segment) {
  const std::optional<std::vector<char>> bytes = ReadSegment(segment.name);
  if (!bytes) return false;

  const Clock::time_point now = Clock::now();
  if (m_nSegments++ == 0) m_startupTime = now - m_started;
  if (m_playsUntil && now > *m_playsUntil) {
    ++m_nStalls;
    m_stallTime += now - *m_playsUntil;
    ZRP2P_SetPlayerState(ZRP2P_PLAYER_BUFFERING);
  }
  ZRP2P_SetPlayerState(ZRP2P_PLAYER_PLAYING);
  Write(*bytes);

  const Clock::time_point turn = std::max(now, m_playsUntil.value_or(now));
  if (m_options.pace > 0) m_playsUntil = turn + Seconds(segment.duration / m_options.pace);
  WaitUntil(turn);
  m_lastData = Clock::now();
  m_position = segment.begin + segment.duration;
  m_playedTime += segment.duration;
  return true;
}

bool Player::HasPlayedEnough() const { return m_options.duration && m_playedTime >= *m_options.duration; }

void Player::Write(const std::vector<char>& bytes) {
  if (std::FILE* file = m_pOutput.get();
      file && (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)) {
    if (errno == EPIPE || IsInterrupted()) throw Interrupted();
    throw std::runtime_error("cannot write " + m_options.output + ": " + std::strerror(errno));
  }
  m_nPlayedBytes += bytes.size();
}

int32_t Player::CheckRead(int32_t result, const std::string& what, bool waitsOutRefusals) {
  if (!IsRetried(result) && !(waitsOutRefusals && IsRefusal(result))) return Check(result, what);
  m_strRetriedError = Describe(result);
  return 0;
}

void Player::WaitFor(const std::string& what, const std::function<bool()>& done) {
  Clock::time_point since = m_bLosingSegments ? m_lastData : Clock::now();
  while (!done()) {
    // However slowly the data comes, it is progress.
    if (HasReceivedData()) since = m_lastData;
    if (Clock::now() - since > Seconds(m_options.timeout)) {
      const std::string why = m_strRetriedError.empty() ? "" : ": " + m_strRetriedError;
      throw std::runtime_error("timed out waiting for " + what + why);
    }
    Idle();
  }
  m_strRetriedError.clear();
}

void Player::WaitUntil(Clock::time_point time) {
  if (IsInterrupted()) throw Interrupted();
  while (Clock::now() < time) Idle();
}

void Player::Idle() {
  if (IsInterrupted()) throw Interrupted();
  std::this_thread::sleep_for(kPollInterval);
  if (!IsProgressDue()) return;
  UpdateCounters();
  ShowProgress();
}

bool Player::IsProgressDue() {
  if (m_options.quiet || Clock::now() < m_nextProgress) return false;
  m_nextProgress = Clock::now() + 1s;
  return true;
}

void Player::UpdateCounters() {
  char json[2048];
  if (!ZRP2P_GetTaskInfoEx(m_nTaskId, 0, json, sizeof(json))) return;
  m_counters = {JsonNumber(json, "http"),
                JsonNumber(json, "p2p"),
                JsonNumber(json, "upload"),
                JsonNumber(json, "totalTsNum"),
                JsonNumber(json, "playableTsNum"),
                JsonNumber(json, "playableTime"),
                JsonNumber(json, "offlineErrorCode")};
}

bool Player::HasReceivedData() {
  // The counters take the lock of the library's timer thread, which the reads of the segments need not.
  if (Clock::now() < m_nextDataCheck) return false;
  m_nextDataCheck = Clock::now() + kDataCheckInterval;
  UpdateCounters();
  const int64_t received = m_counters.cdnBytes + m_counters.peerBytes;
  if (received <= m_nReceivedBytes) return false;
  m_nReceivedBytes = received;
  m_lastData = Clock::now();
  return true;
}

void Player::ShowProgress() {
  // A live task holds only a window of the stream, and tells no position in it.
  const double buffer = m_options.mode == Mode::Live ? ZRP2P_GetCurrentBufferTime(m_nTaskId)
                                                     : std::max(TaskInfoOf(m_nTaskId).playableTime - m_position, 0.0);
  const bool terminal = IsErrorStreamTerminal();
  const std::string error = m_strRetriedError.empty() ? "" : "  " + m_strRetriedError;
  // On a terminal the line is written over the last one, whose error must not show through.
  const int width = terminal ? static_cast<int>(std::exchange(m_nShownErrorLength, error.size())) : 0;
  std::fprintf(stderr, "position %5.0f s  buffer %4.0f s  CDN %8.2f MiB  peers %8.2f MiB  stalls %d%-*s%c", m_position,
               buffer, m_counters.cdnBytes / kMiB, m_counters.peerBytes / kMiB, m_nStalls, width, error.c_str(),
               terminal ? '\r' : '\n');
}
