// The log file. Every operation is safe on any thread, under any lock.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <string_view>

#include "platform/compiler.h"

enum LogLevel : int32_t { kLogDebug = 10, kLogInfo = 20, kLogWarn = 30, kLogError = 40 };

enum class LogStart {
  Afresh,    // at load: this process's earlier file, if any, is emptied
  Continue,  // after a shut-down: the lines go on at its end
};

// True when a log is open afterwards. The log folder is not created here: without it nothing is logged.
bool OpenLogFile(LogStart start = LogStart::Afresh);
void CloseLogFile();
// Deletes the library's log files that are older than seven days.
void PurgeLogFiles();
bool IsLogOpen();

// Writes "[writer] message" as one line. Any other level than the four writes nothing. HLS keys in the message are
// masked.
void WriteLog(int32_t level, std::string_view writer, const char* format, ...) HLSMESH_PRINTF(3, 4);

// "zrp2p::CTask::Start" from the compiler's description of a function.
std::string_view QualifiedName(std::string_view signature);

// The arguments are evaluated only while a log is open, so they must have no side effects.
#define LOG_AT(level, ...) (IsLogOpen() ? WriteLog(level, QualifiedName(__PRETTY_FUNCTION__), __VA_ARGS__) : void())
#define LOG_DEBUG(...) LOG_AT(kLogDebug, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(kLogInfo, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(kLogWarn, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(kLogError, __VA_ARGS__)
