/*
 * Wraps what differs between Windows and POSIX in folders, streams and signals; the signal handler
 * and IsInterrupted share one flag, which stays set once raised.
 */
#include "system.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_bInterrupted = false;

std::filesystem::path AppDataDir() {
#ifdef _WIN32
  if (const char* roaming = std::getenv("APPDATA")) return roaming;
#else
  // An empty or relative value is passed over for HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".local/share";
#endif
  throw std::runtime_error("this user has no application-data folder");
}

}  // namespace

std::filesystem::path LibraryDataDir() { return AppDataDir() / "Marvolt" / "Halvio"; }

FilePtr TakeStandardOutput() {
  const int stream = dup(fileno(stdout));
  // The copy comes first, because dup2 then points the original descriptor at the error stream.
  if (stream < 0 || dup2(fileno(stderr), fileno(stdout)) < 0) return nullptr;
#ifdef _WIN32
  // Text mode would write each newline byte as two and corrupt binary data.
  _setmode(stream, _O_BINARY);
#endif
  return FilePtr(fdopen(stream, "wb"));
}

bool IsErrorStreamTerminal() { return isatty(fileno(stderr)); }

void CatchSignals() {
  for (const int number : {SIGINT, SIGTERM}) std::signal(number, [](int) { g_bInterrupted = true; });
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool IsInterrupted() { return g_bInterrupted; }
