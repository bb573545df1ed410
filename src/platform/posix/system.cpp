/*
 * Answers system queries, hashes, converts text and watches named events through POSIX calls,
 * iconv and an MD5 library. The functions keep nothing between calls; only a NamedEvent does,
 * holding the semaphore that IsSignalled opens until its destructor closes it.
 */
#include "platform/system.h"

#include <iconv.h>
#include <md5.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

uint32_t ProcessId() { return getpid(); }

uint32_t ThreadId() { return gettid(); }

std::string FindAppDataDir() {
  // A variable that is set but empty counts as missing.
  if (const char* data = getenv("XDG_DATA_HOME"); data && *data) return data;
  if (const char* home = getenv("HOME"); home && *home) return std::string(home) + "/.local/share";
  return {};
}

MemoryStatus QueryMemory() {
  const int64_t page = sysconf(_SC_PAGESIZE);
  return {sysconf(_SC_PHYS_PAGES) * page, sysconf(_SC_AVPHYS_PAGES) * page};
}

void DebugOutput(const std::string& line) {
  if (getenv("HLSMESH_DEBUG_OUTPUT")) fprintf(stderr, "%s\n", line.c_str());
}

Md5Digest Md5(std::span<const uint8_t> data) {
  MD5_CTX context;
  MD5Init(&context);
  // An empty span may have a null pointer. Skipping it leaves the digest that of empty input.
  if (!data.empty()) MD5Update(&context, data.data(), data.size());
  Md5Digest digest;
  MD5Final(digest.data(), &context);
  return digest;
}

std::string Utf8ToGbk(std::string_view text) {
  const iconv_t converter = iconv_open("GBK", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  const std::unique_ptr<void, int (*)(iconv_t)> owner(converter, iconv_close);

  // No character is longer in GBK than in UTF-8.
  std::string input(text);
  std::string output(text.size(), '\0');
  char* in = input.data();
  char* out = output.data();
  size_t inLeft = input.size();
  size_t outLeft = output.size();
  if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return input;
  // iconv lowers outLeft by what it wrote. One character of three UTF-8 bytes that takes two in
  // GBK leaves 1, so 3 - 1 = 2 bytes remain.
  output.resize(output.size() - outLeft);
  return output;
}

NamedEvent::~NamedEvent() {
  if (m_handle) sem_close(static_cast<sem_t*>(m_handle));
}

bool NamedEvent::IsSignalled() {
  if (!m_handle) {
    sem_t* semaphore = sem_open(("/" + m_strName).c_str(), 0);
    // m_handle stays null, so the next call tries to open it again.
    if (semaphore == SEM_FAILED) return false;
    m_handle = semaphore;
  }
  int value = 0;
  // Reads the value without lowering it, so the event stays signalled for later calls.
  return sem_getvalue(static_cast<sem_t*>(m_handle), &value) == 0 && value > 0;
}

}  // namespace platform
