/*
 * Reads the performance counter and the system time in milliseconds, and converts Unix time to
 * local calendar fields.
 */
#include "platform/clock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/file_time.h"

namespace platform {
namespace {

// 0 until the system has told its frequency.
std::atomic<int64_t> g_nTicksPerMs = 0;

}  // namespace

int64_t TicksPerMs() {
  // The frequency is fixed while the system runs, so threads that get here together store the same
  // value. 10000000 ticks a second give 10000.
  if (LARGE_INTEGER frequency; g_nTicksPerMs == 0 && QueryPerformanceFrequency(&frequency)) {
    g_nTicksPerMs = frequency.QuadPart / 1000;
  }
  // MonotonicMs divides by this, so it must not be 0.
  return std::max<int64_t>(g_nTicksPerMs, 1);
}

uint64_t MonotonicMs() {
  LARGE_INTEGER counter;
  // The 32-bit tick count would go back after 49 days.
  return QueryPerformanceCounter(&counter) ? counter.QuadPart / TicksPerMs() : GetTickCount64();
}

int64_t UnixMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ToUnixMs(now);
}

LocalTime ToLocalTime(int64_t unixMs) {
  const FILETIME time = ToFileTime(unixMs);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // When the time zone step fails, the fields are in UTC.
  if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds};
}

}  // namespace platform
