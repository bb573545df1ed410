#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/paths.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "platform/system.h"

namespace {

constexpr std::string_view kNamePrefix = "Halvio.exe[P2P]";
constexpr int64_t kRewindAfterBytes = 30 << 20;
constexpr int64_t kMaxAgeSeconds = 7 * 24 * 3600;
constexpr size_t kMaxMessage = 1024;

struct LogFile {
  std::mutex lock;
  platform::File file;
  int64_t position = 0;
};

std::atomic<bool> g_bOpen = false;

std::vector<std::string> FindLogFiles(std::string_view suffix) {
  const std::string folder = AppDataPath("Log");
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> paths;
  if (platform::ListDir(folder, entries) != 0) return paths;
  for (const platform::DirEntry& entry : entries) {
    if (!entry.isDirectory && entry.name.starts_with(kNamePrefix) && entry.name.ends_with(suffix)) {
      paths.push_back(JoinPath(folder, entry.name));
    }
  }
  return paths;
}

// A library that is loaded again by the same process takes over its earlier file.
std::string ChooseLogPath() {
  const std::string suffix = Format("[%u].log", platform::ProcessId());
  if (const std::vector<std::string> own = FindLogFiles(suffix); !own.empty()) {
    platform::DebugOutput("use log " + own.front());
    return own.front();
  }
  const platform::LocalTime now = LocalTimeNow();
  const std::string stamp =
      Format("[%u-%u-%u %u-%u-%u-%u]", now.year, now.month, now.day, now.hour, now.minute, now.second, now.millisecond);
  return JoinPath(AppDataPath("Log"), std::string(kNamePrefix) + stamp + suffix);
}

const char* LevelName(int32_t level) {
  switch (level) {
    case kLogDebug: return "DEBUG";
    case kLogInfo: return "INFO";
    case kLogWarn: return "WARN";
    case kLogError: return "ERROR";
    default: return nullptr;
  }
}

// URLs, playlists, headers and documents reach the log from many places, so their secret is masked here, once. A value
// that the cut of the message left open is masked to the end.
void MaskSecrets(std::string& message) {
  struct Secret {
    std::string_view opening;
    size_t (*findEnd)(std::string_view rest);
  };
  constexpr auto kEndOfParameter = [](std::string_view rest) { return rest.find_first_of("&; \r\n\"<"); };
  constexpr auto kEndOfElement = [](std::string_view rest) { return rest.find("</"); };
  constexpr Secret kSecrets[] = {
      {"hlskey=", kEndOfParameter}, {"hlskey%3D", kEndOfParameter}, {"<hk>", kEndOfElement}, {"<hk ", kEndOfElement}};

  for (const Secret& secret : kSecrets) {
    for (size_t at = 0; (at = message.find(secret.opening, at)) != message.npos;) {
      at += secret.opening.size();
      message.replace(at, secret.findEnd(std::string_view(message).substr(at)), "***");
    }
  }
}

void WriteLine(const char* levelName, std::string_view writer, const char* text) {
  std::string message = "[" + std::string(writer) + "] " + text;
  MaskSecrets(message);
  message.resize(std::min(message.size(), kMaxMessage));

  const platform::LocalTime now = LocalTimeNow();
  char line[kMaxMessage + 128];
  SafeSnprintf(line, "[%04u-%02u-%02u %02u:%02u:%02u:%03u #%u][%s] %s\n", now.year, now.month, now.day, now.hour,
               now.minute, now.second, now.millisecond, platform::ThreadId(), levelName, message.c_str());
  const ByteSpan bytes = AsBytes(line);

  LogFile& log = publiclib::Singleton<LogFile>();
  const std::lock_guard lock(log.lock);
  if (!log.file.IsOpen() || log.file.WriteAt(log.position, bytes) != 0) return;
  log.position += bytes.size();
  if (log.position > kRewindAfterBytes) log.position = 0;
}

}  // namespace

bool OpenLogFile(LogStart start) {
  // Every start of the library asks; only the first after a shut-down has anything to do.
  if (g_bOpen) return true;
  PurgeLogFiles();
  LogFile& log = publiclib::Singleton<LogFile>();
  const std::lock_guard lock(log.lock);
  if (!log.file.IsOpen()) {
    const auto mode = start == LogStart::Afresh ? platform::OpenMode::Replace : platform::OpenMode::ReadWrite;
    int64_t size = 0;
    if (log.file.Open(ChooseLogPath(), mode) != 0 || log.file.Size(size) != 0) log.file.Close();
    log.position = size > kRewindAfterBytes ? 0 : size;
    g_bOpen = log.file.IsOpen();
  }
  return g_bOpen;
}

void CloseLogFile() {
  LogFile& log = publiclib::Singleton<LogFile>();
  const std::lock_guard lock(log.lock);
  g_bOpen = false;
  log.file.Close();
}

void PurgeLogFiles() {
  for (const std::string& path : FindLogFiles(".log")) {
    platform::FileStatus status;
    if (platform::Stat(path, status) == 0 && UnixTime() - status.modifiedTime > kMaxAgeSeconds) {
      platform::RemoveFile(path);
    }
  }
}

bool IsLogOpen() { return g_bOpen; }

void WriteLog(int32_t level, std::string_view writer, const char* format, ...) {
  const char* levelName = LevelName(level);
  if (!levelName || !IsLogOpen()) return;

  char text[kMaxMessage + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  try {
    WriteLine(levelName, writer, text);
  } catch (const std::bad_alloc&) {
    // Destructors and exception handlers write the log, so a line is lost rather than thrown over.
  }
}

std::string_view QualifiedName(std::string_view signature) {
  // Clang writes "(anonymous namespace)" where GCC writes "{anonymous}".
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  size_t begin = 0;
  int depth = 0;
  for (size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (signature.substr(i).starts_with(kAnonymous)) {
      i += kAnonymous.size() - 1;
    } else if (c == '<' || c == '>') {
      depth += c == '<' ? 1 : -1;
    } else if (depth == 0 && c == '(') {
      return signature.substr(begin, i - begin);
    } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
      begin = i + 1;
    }
  }
  return signature;
}
