/*
 * Answers small questions to Windows: process and thread ids, the application data folder, INI
 * values, memory, MD5, GBK text and named events. The functions keep no state between calls; a
 * NamedEvent alone holds a handle. Most failures come back as an empty or false value, whereas Md5
 * throws.
 */
#include "platform/system.h"

#include <windows.h>

#include <bcrypt.h>
#include <shlobj.h>

#include <stdexcept>

#include "platform/win32/handle.h"

namespace platform {
namespace {

constexpr UINT kCodePageGbk = 936;

// HandleCloser passes the handle alone, so this supplies the flags argument.
void CloseAlgorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }

void CheckHashing(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("the system cannot compute MD5");
}

}  // namespace

uint32_t ProcessId() { return GetCurrentProcessId(); }

uint32_t ThreadId() { return GetCurrentThreadId(); }

std::string FindAppDataDir() {
  char path[MAX_PATH] = {};
  const HRESULT result =
      SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
  // Other success codes, such as S_FALSE for a folder that does not exist, also give an empty
  // string.
  return result == S_OK ? path : "";
}

std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key,
                         size_t maxLength) {
  // One more for the terminator, which the returned length leaves out. With a maxLength of 3,
  // "abcde" is read as "abc".
  std::string value(maxLength + 1, '\0');
  value.resize(GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value.data(), value.size(), path.c_str()));
  return value;
}

bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
}

MemoryStatus QueryMemory() {
  // The call fails unless the size is filled in beforehand.
  MEMORYSTATUSEX status{.dwLength = sizeof(status)};
  if (!GlobalMemoryStatusEx(&status)) return {};
  return {static_cast<int64_t>(status.ullTotalPhys), static_cast<int64_t>(status.ullAvailPhys)};
}

void DebugOutput(const std::string& line) { OutputDebugStringA((line + '\n').c_str()); }

Md5Digest Md5(std::span<const uint8_t> data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  CheckHashing(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0));
  const Handle<CloseAlgorithm> algorithmOwner(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  CheckHashing(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // Declared after the algorithm's owner, so the hash is destroyed first, also when a check
  // throws.
  const Handle<BCryptDestroyHash> hashOwner(hash);

  if (!data.empty()) CheckHashing(BCryptHashData(hash, const_cast<uint8_t*>(data.data()), data.size(), 0));
  Md5Digest digest;
  CheckHashing(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  return digest;
}

std::string Utf8ToGbk(std::string_view text) {
  // No character takes more units in UTF-16 or in GBK than in UTF-8.
  const int size = static_cast<int>(text.size());
  std::wstring wide(text.size(), L'\0');
  // Invalid UTF-8 gives 0 units, which leaves the output empty and returns the text unchanged.
  const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), size);
  std::string output(text.size(), '\0');
  // Set when a character has no GBK form; the original is then returned rather than one with
  // replacement characters.
  BOOL lossy = FALSE;
  output.resize(WideCharToMultiByte(kCodePageGbk, WC_NO_BEST_FIT_CHARS, wide.data(), wideSize, output.data(), size,
                                    nullptr, &lossy));
  return output.empty() || lossy ? std::string(text) : output;
}

NamedEvent::~NamedEvent() {
  if (m_handle) CloseHandle(m_handle);
}

bool NamedEvent::IsSignalled() {
  // Tries again on each call until the event exists, then keeps the handle.
  if (!m_handle) m_handle = OpenEventA(EVENT_ALL_ACCESS, FALSE, m_strName.c_str());
  return m_handle && WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

}  // namespace platform
