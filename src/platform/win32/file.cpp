// Paths are in the system's ANSI code page, as the host and the shell hand them over.

#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/win32/file_time.h"
#include "platform/win32/handle.h"

namespace platform {
namespace {

using Operation = FileHook::Operation;

// A network drive refuses a single transfer of some tens of megabytes.
constexpr size_t kMaxTransfer = 16 << 20;

int LastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DELETE_PENDING: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EIO;
  }
}

int ErrorOf(BOOL succeeded) { return succeeded ? 0 : LastError(); }

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

int64_t Join(DWORD high, DWORD low) { return static_cast<int64_t>(uint64_t{high} << 32 | low); }

// With it a transfer does not depend on the file pointer, which other threads move.
OVERLAPPED At(int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Security attributes that admit the process's user alone, whatever the folder passes on.
class UserOnlyAccess {
 public:
  // Null on failure, with the thread's last error set.
  SECURITY_ATTRIBUTES* Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    const Handle<> owner(token);
    DWORD size = 0;
    const bool built = GetTokenInformation(token, TokenUser, &m_user, sizeof(m_user), &size) &&
                       InitializeAcl(&m_list.head, sizeof(m_list), ACL_REVISION) &&
                       AddAccessAllowedAce(&m_list.head, ACL_REVISION, FILE_ALL_ACCESS, m_user.head.User.Sid) &&
                       InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                       SetSecurityDescriptorDacl(&m_descriptor, TRUE, &m_list.head, FALSE) &&
                       SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    return built ? &m_attributes : nullptr;
  }

 private:
  template <class Head>
  struct WithRoom {
    Head head;
    uint8_t room[sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  };

  WithRoom<TOKEN_USER> m_user{};
  WithRoom<ACL> m_list{};
  SECURITY_DESCRIPTOR m_descriptor{};
  SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), &m_descriptor, FALSE};
};

DirEntry ToEntry(const WIN32_FIND_DATAA& found) {
  // Other reparse points, such as the placeholders of a cloud drive, are files and folders in their own right.
  const bool isLink =
      (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(found.dwReserved0);
  return {found.cFileName, !isLink && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY), isLink};
}

}  // namespace

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The file systems compare names by their capitals in UTF-16, which the invariant locale gives. The text is those
// units.
std::string ComparableFileName(std::string_view name) {
  const int length = static_cast<int>(name.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
  if (units <= 0) return std::string(name);
  std::wstring wide(units, L'\0');
  std::wstring capitals(units, L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), units) != units ||
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units, capitals.data(), units, nullptr,
                    nullptr, 0) != units) {
    return std::string(name);
  }
  return std::string(reinterpret_cast<const char*>(capitals.data()), capitals.size() * sizeof(wchar_t));
}

int File::Open(const std::string& path, OpenMode mode) {
  Close();
  if (const int fault = InjectedFault(Operation::Open, path)) return fault;
  m_strPath = path;

  UserOnlyAccess userOnly;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (mode == OpenMode::ReplacePrivate && !(security = userOnly.Build())) return LastError();

  // CREATE_ALWAYS would refuse a file that someone has marked as hidden.
  const bool readOnly = mode == OpenMode::Read;
  Handle<> file(NullIfInvalid(CreateFileA(path.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                                          readOnly ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file || (!readOnly && mode != OpenMode::ReadWrite && !SetEndOfFile(file.get()))) return LastError();
  m_handle = reinterpret_cast<intptr_t>(file.release());
  return 0;
}

void File::Close() {
  if (IsOpen()) CloseHandle(Native(m_handle));
  m_handle = kClosed;
}

int File::ReadAt(int64_t offset, std::span<uint8_t> buffer, size_t& count) const {
  count = 0;
  if (const int fault = InjectedFault(Operation::Read, m_strPath)) return fault;
  if (offset < 0) return EINVAL;
  while (count < buffer.size()) {
    OVERLAPPED position = At(offset + count);
    DWORD got = 0;
    if (!ReadFile(Native(m_handle), &buffer[count], std::min(buffer.size() - count, kMaxTransfer), &got, &position)) {
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : LastError();
    }
    if (got == 0) break;
    count += got;
  }
  return 0;
}

int File::WriteAt(int64_t offset, std::span<const uint8_t> data) {
  if (const int fault = InjectedFault(Operation::Write, m_strPath)) return fault;
  // Windows would take -1 for "append".
  if (offset < 0) return EINVAL;
  for (size_t done = 0; done < data.size();) {
    OVERLAPPED position = At(offset + done);
    DWORD put = 0;
    if (!WriteFile(Native(m_handle), &data[done], std::min(data.size() - done, kMaxTransfer), &put, &position)) {
      return LastError();
    }
    if (put == 0) return ENOSPC;
    done += put;
  }
  return 0;
}

int File::Size(int64_t& size) const {
  LARGE_INTEGER found;
  if (!GetFileSizeEx(Native(m_handle), &found)) return LastError();
  size = found.QuadPart;
  return 0;
}

// A folder's listing describes a link itself, and lags behind a file that is being written; a handle does neither.
int Stat(const std::string& path, FileStatus& status) {
  const Handle<> file(NullIfInvalid(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  BY_HANDLE_FILE_INFORMATION found;
  if (!file || !GetFileInformationByHandle(file.get(), &found)) return LastError();
  status = {(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, Join(found.nFileSizeHigh, found.nFileSizeLow),
            ToUnixMs(found.ftLastWriteTime) / 1000};
  return 0;
}

int GetStoredName(const std::string& path, std::string& name) {
  WIN32_FIND_DATAA found;
  const Handle<FindClose> search(NullIfInvalid(FindFirstFileA(path.c_str(), &found)));
  if (!search) return LastError();
  name = found.cFileName;
  return 0;
}

int ListDir(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  // The pattern would then name the root of the current drive.
  if (path.empty()) return ENOENT;
  const std::string pattern = path + "\\*";
  WIN32_FIND_DATAA found;
  const Handle<FindClose> search(NullIfInvalid(FindFirstFileA(pattern.c_str(), &found)));
  // The root of an empty drive holds not even ".".
  if (!search) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastError();
  do {
    const std::string_view name = found.cFileName;
    if (name != "." && name != "..") entries.push_back(ToEntry(found));
  } while (FindNextFileA(search.get(), &found));
  return ErrorOf(GetLastError() == ERROR_NO_MORE_FILES);
}

int Rename(const std::string& from, const std::string& to) {
  if (const int fault = InjectedFault(Operation::Rename, to)) return fault;
  return ErrorOf(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

int RemoveFile(const std::string& path) {
  if (const int fault = InjectedFault(Operation::RemoveFile, path)) return fault;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ErrorOf(DeleteFileA(path.c_str()));
  // A link to a folder is removed as a folder, which leaves its target alone.
  return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? ErrorOf(RemoveDirectoryA(path.c_str())) : EISDIR;
}

int MakeDir(const std::string& path) {
  if (const int fault = InjectedFault(Operation::MakeDir, path)) return fault;
  return ErrorOf(CreateDirectoryA(path.c_str(), nullptr));
}

int RemoveDir(const std::string& path) {
  if (const int fault = InjectedFault(Operation::RemoveDir, path)) return fault;
  return ErrorOf(RemoveDirectoryA(path.c_str()));
}

}  // namespace platform
