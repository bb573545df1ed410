/*
 * Checks the arguments of the store's entry points, gets the loaded storage from the loader and
 * passes the work on to it. In Call, OnResource wraps OnStorage and OnStorage wraps Run, so a
 * refused key returns before the loader is asked, and running out of memory comes back as a result
 * code. Clip access goes through a FileHandle, which shares ownership of the resource and its open
 * file: OpenFile fills it, WriteFile and ReadFile use it, and its destructor closes the clip.
 */
#include "store/vfs/vfs.h"

#include <new>
#include <utility>

#include "base/guarded.h"
#include "base/paths.h"
#include "base/strings.h"
#include "config/global_info.h"
#include "store/vfs/loader.h"
#include "store/vfs/pin_table.h"

namespace VFS {
namespace {

using zrp2p::GlobalInfo;

// One call of an entry point: the checks that they share, logged under the entry point's name.
class Call {
 public:
  explicit Call(const char* function) : m_function(function) {}

  void LogError(const std::string& text) const {
    WriteLog(kLogError, std::string("VFS::") + m_function, "%s", text.c_str());
  }

  Result Refuse() const {
    LogError("param invalid !!!");
    return kInvalidArgument;
  }

  // Turns only std::bad_alloc into a result; any other exception passes through to the caller.
  template <class Work>
  Result Run(Work work) const {
    try {
      return work();
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }

  // The callback goes into GetDefault instead of being called here after a null result, because a
  // load could finish between the two steps and miss what the callback records.
  template <class Work>
  Result OnStorage(Work work, const std::function<void()>& whenNotLoaded = nullptr) const {
    return Run([&] {
      if (const auto storage = Loader::GetInstance().GetDefault(whenNotLoaded)) return work(*storage);
      LogError("VFS not init. must LoadVFS first.");
      return kNotLoaded;
    });
  }

  template <class Work>
  Result OnResource(std::string_view key, Work work, const std::function<void()>& whenNotLoaded = nullptr) const {
    if (!IsValidKey(key)) return Refuse();
    // This check needs the loaded storage, so it runs inside OnStorage; before a load, a valid key
    // gives kNotLoaded instead.
    const auto checked = [&](StorageSystem& storage) {
      return storage.NamesAnotherResource(key) ? Refuse() : work(storage);
    };
    return OnStorage(checked, whenNotLoaded);
  }

 private:
  // Not copied, so it must outlive the Call; __func__ does, having static storage.
  const char* const m_function;
};

}  // namespace

std::string GetRoot() {
  const auto storage = Loader::GetInstance().GetDefault();
  return storage ? storage->Root() : GlobalInfo::VideoDir();
}

Result LoadVFS(const std::string& root, int32_t platform, LoadCallback callback) {
  if (root.empty()) {
    LOG_ERROR("param invalid !!! diskPath is null.");
    return kInvalidArgument;
  }
  return Call(__func__).Run([&] {
    Loader& loader = Loader::GetInstance();
    // The load then ends after this function has returned, and its outcome reaches the caller
    // through the callback alone.
    if (callback) return loader.StartThread(root, platform, std::move(callback));
    return loader.LoadStorageSystem(root) ? kOk : kLoadFailed;
  });
}

Result UnloadVFS() {
  return Call(__func__).Run([] {
    Loader::GetInstance().Unload();
    return kOk;
  });
}

Result CreateResource(std::string_view key, TypeMask type) {
  const auto create = [&](StorageSystem& storage) {
    // Taken before the resource exists: a new one holds no clips and could otherwise be deleted as
    // empty before SetType has run.
    const ResourcePin pin(key);
    std::shared_ptr<Resource> resource;
    const Result result = storage.GetOrCreateResource(key, resource);
    // Bits are added, so a resource of type 1 that is created again with type 2 ends up with 3.
    return result != kOk ? result : resource->SetType(type, TypeMode::Add);
  };
  return Call(__func__).OnResource(key, create, [&] { PinTable::GetInstance().RememberType(key, type); });
}

Result SetResourceClipCnt(std::string_view key, int32_t count) {
  const Call call(__func__);
  // The maximum itself is a valid count, while OpenFile refuses it as a clip number: 100000 clips
  // are numbered 0 to 99999.
  if (count < 0 || count > kMaxClipCount) return call.Refuse();
  const auto set = [&](StorageSystem& storage) { return storage.SetResourceClipCnt(key, count); };
  return call.OnResource(key, set, [&] { PinTable::GetInstance().RememberClipCount(key, count); });
}

Result SetResourceType(std::string_view key, TypeMask type, TypeMode mode) {
  return Call(__func__).OnResource(key,
                                   [&](StorageSystem& storage) { return storage.SetResourceType(key, type, mode); });
}

Result GetResourceType(std::string_view key, TypeMask& type) {
  return Call(__func__).OnResource(key, [&](StorageSystem& storage) { return storage.GetResourceType(key, type); });
}

// Asks the loader directly, since OnStorage would log a store that is not loaded. A resource that
// is known but has a total size of 0 counts as absent.
bool HasResource(std::string_view key) {
  const auto storage = Loader::GetInstance().GetDefault();
  const auto resource = storage ? storage->FindResource(key) : nullptr;
  return resource && resource->GetTotalSize() > 0;
}

bool IsAwaitingLoad(std::string_view key) {
  const std::string root = GlobalInfo::VideoDir();
  // The key is checked before it becomes part of a path, and the disk is asked last, only when no
  // store is loaded.
  if (root.empty() || !IsValidKey(key) || Loader::GetInstance().GetDefault()) return false;
  return zrp2p::PathExists(ResourceLocation{ResourceFormat::Groups, root, std::string(key)}.PropertyPath());
}

Result GetVFSResIDList(std::vector<std::string>& keys) {
  // Cleared before anything can fail, so an error never leaves the caller with an earlier list.
  keys.clear();
  return Call(__func__).OnStorage([&](StorageSystem& storage) {
    keys = storage.GetResourceIDList();
    return kOk;
  });
}

Result GetResourceBitmap(std::string_view key, std::vector<int64_t>& sizes) {
  sizes.clear();
  // Built outside the lambda, in which __func__ would give the name of the lambda's own
  // operator().
  const Call call(__func__);
  return call.OnResource(key, [&](StorageSystem& storage) {
    const Result result = storage.GetResourceBitmap(key, sizes);
    if (result != kOk) call.LogError("map resourceID is null, resourceID: " + std::string(key));
    return result;
  });
}

Result GetVFSResourceSize(std::string_view key, int64_t& size) {
  size = 0;
  return Call(__func__).OnResource(key, [&](StorageSystem& storage) { return storage.GetResourceSize(key, size); });
}

Result GetVFSSize(int64_t& total, TypeMask type) {
  total = 0;
  return Call(__func__).OnStorage([&](StorageSystem& storage) {
    total = storage.GetTotalSize(type);
    return kOk;
  });
}

Result ClearVFSDisk() {
  return Call(__func__).OnStorage([](StorageSystem& storage) {
    storage.ClearCache(GlobalInfo::DiskCacheBudget());
    return kOk;
  });
}

// Swaps the old clip into a temporary, whose destructor closes it; plain member moves would drop
// the pointers without CloseDataFile. A self-move leaves the handle as it was.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  FileHandle taken(std::move(other));
  m_pResource.swap(taken.m_pResource);
  m_pFile.swap(taken.m_pFile);
  return *this;
}

// A moved-from handle has a null m_pFile, so a clip is closed once. A set m_pFile implies a set
// m_pResource, because OpenFile gets the file from the resource.
FileHandle::~FileHandle() {
  if (m_pFile) publiclib::RunGuarded("closing a clip", [this] { m_pResource->CloseDataFile(*m_pFile); });
}

FileHandle OpenFile(std::string_view key, int32_t clipNo, int64_t fileSize, TypeMask type, Access access) {
  const Call call(__func__);
  FileHandle file;
  const auto layout = calcBlockInfoByFormat(fileSize);
  if (!IsValidKey(key) || !layout || clipNo < 0 || clipNo >= kMaxClipCount) {
    call.Refuse();
    return file;
  }

  // The result is dropped: the caller learns of a failure from the handle, which tests false while
  // m_pFile is null.
  call.OnResource(key, [&](StorageSystem& storage) {
    // Declared outside the branch so that the pin lasts until OpenDataFile has returned. Reading
    // creates nothing and takes no pin.
    std::optional<ResourcePin> pin;
    // Stays the result when a read names a resource that the store does not have.
    Result result = kNotLoaded;
    if (access == Access::Replace) {
      pin.emplace(key);
      result = storage.GetOrCreateResource(key, file.m_pResource);
    } else {
      file.m_pResource = storage.FindResource(key);
    }
    if (file.m_pResource) result = file.m_pResource->OpenDataFile(clipNo, *layout, type, access, file.m_pFile);
    if (result != kOk) {
      call.LogError(Format("open file failed. resID=%s filename=%s ret=%d", std::string(key).c_str(),
                           getClipFileName(clipNo).c_str(), result));
    }
    return result;
  });
  return file;
}

Result WriteFile(const FileHandle& file, ByteSpan data, size_t& written) {
  written = 0;
  const Call call(__func__);
  if (!file || data.empty()) return call.Refuse();
  const Result result = call.Run([&] { return file.m_pResource->WriteDataFile(*file.m_pFile, data); });
  if (result == kOk) {
    // All or nothing: a failed write reports 0 bytes, whatever has reached the disk.
    written = data.size();
  } else {
    LOG_ERROR("write file failed. ret=%d", result);
  }
  return result;
}

Result ReadFile(const FileHandle& file, int64_t offset, MutableByteSpan buffer, size_t& count) {
  count = 0;
  if (!file || offset < 0 || buffer.empty()) return Call(__func__).Refuse();
  const Result result = file.m_pFile->Read(offset, buffer, count);
  if (result != kOk) LOG_ERROR("read file failed. ret=%d", result);
  return result;
}

Result CloseFile(FileHandle& file) {
  if (!file) return Call(__func__).Refuse();
  // The move assignment closes the clip and leaves the handle empty, so a second CloseFile gets
  // kInvalidArgument.
  file = {};
  return kOk;
}

Result DeleteClipCache(std::string_view key, int32_t clipNo) {
  const Call call(__func__);
  if (clipNo < 0) return call.Refuse();
  return call.OnResource(key, [&](StorageSystem& storage) { return storage.DeleteDataFile(key, clipNo); });
}

}  // namespace VFS
