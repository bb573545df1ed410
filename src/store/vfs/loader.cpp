#include "store/vfs/loader.h"

#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/host_calls.h"
#include "base/paths.h"
#include "base/singleton.h"
#include "store/vfs/pin_table.h"

namespace VFS {
namespace {

using publiclib::RunGuarded;
using publiclib::Thread;

constexpr int32_t kSweepIntervalMs = 1000;
constexpr int32_t kRootNotLoaded = -1;

void Apply(const EarlyRequest& request, StorageSystem& storage) {
  std::shared_ptr<Resource> resource;
  if (request.type && storage.GetOrCreateResource(request.key, resource) == kOk) {
    resource->SetType(*request.type, TypeMode::Add);
  }
  if (request.clipCount) storage.SetResourceClipCnt(request.key, *request.clipCount);
}

}  // namespace

Loader& Loader::GetInstance() { return publiclib::Singleton<Loader>(); }

Result Loader::StartThread(const std::string& root, int32_t platform, LoadCallback callback) {
  const std::lock_guard lock(m_threadMapLock);
  const auto [inserted, thread] = m_mapThreads.Insert(root, std::make_unique<Thread>());
  if (!inserted) return kOk;
  LOG_INFO("vfs init, path: %s, platform: %d", root.c_str(), platform);
  if ((*thread)->Start([=, this] { ThreadFunc(root, platform, callback); })) return kOk;
  m_mapThreads.Take(root);
  return kLoadFailed;
}

void Loader::ThreadFunc(const std::string& root, int32_t platform, const LoadCallback& callback) {
  LOG_INFO("diskPath=%s, platform=%d", root.c_str(), platform);
  const bool loaded = LoadStorageSystem(root);
  RunGuarded("the store's load callback", [&] {
    const publiclib::HostCallScope hostCalls;
    callback(root, loaded ? kOk : kRootNotLoaded);
  });

  Thread& thread = *Thread::Current();
  while (!thread.IsStopping()) {
    if (!thread.Wait(kSweepIntervalMs)) RunGuarded("the store's sweep", [this] { Sweep(); });
  }
  LOG_INFO("thread fun exit");
}

void Loader::Sweep() {
  const auto storage = GetDefault();
  if (!storage) return;
  storage->RetryUnreadResources();
  for (const std::string& id : storage->GetInvalidResources()) {
    if (Thread::IsCurrentStopping()) return;
    const Result result = storage->Delete(id, DeleteReason::Invalid);
    LOG_INFO("delete %s, rc = %d", id.c_str(), result);
  }
}

bool Loader::LoadStorageSystem(const std::string& root) {
  const std::lock_guard lock(m_storageMapLock);
  RunGuarded("the store's scan", [&] {
    zrp2p::CreateDirectoryRecursive(root);
    if (m_mapStorages.Find(root)) return;
    const auto storage = std::make_shared<StorageSystem>(root);
    storage->ScanResourceDir();
    if (Thread::IsCurrentStopping()) return;
    m_mapStorages.Insert(root, storage);
    OfferAsDefault(storage);
  });
  return m_mapStorages.Find(root) != nullptr;
}

// Applying a request may read a file, so it happens outside the lock that every caller of GetDefault takes. The
// storage system becomes the default once no request is left, so none is lost and none overtakes an earlier one.
void Loader::OfferAsDefault(const std::shared_ptr<StorageSystem>& storage) {
  {
    const std::lock_guard lock(m_defaultLock);
    if (std::exchange(m_bOffered, true)) return;
  }
  for (;;) {
    std::vector<EarlyRequest> requests;
    {
      const std::lock_guard lock(m_defaultLock);
      requests = PinTable::GetInstance().TakeEarlyRequests();
      if (requests.empty()) {
        m_pDefault = storage;
        return;
      }
    }
    for (const EarlyRequest& request : requests) Apply(request, *storage);
  }
}

void Loader::Unload() {
  std::vector<std::unique_ptr<Thread>> threads;
  {
    const std::lock_guard lock(m_threadMapLock);
    for (auto& element : m_mapThreads) threads.push_back(std::move(element.value));
    m_mapThreads.Clear();
  }
  // All are told before any is joined: one may be waiting for the scan of another.
  for (const auto& thread : threads) thread->Stop();
  for (const auto& thread : threads) thread->StopAndWait();

  const std::lock_guard lock(m_storageMapLock);
  {
    const std::lock_guard defaultLock(m_defaultLock);
    m_pDefault.reset();
    m_bOffered = false;
  }
  for (const auto& element : m_mapStorages) element.value->CloseAll();
  m_mapStorages.Clear();
}

std::shared_ptr<StorageSystem> Loader::GetDefault(const std::function<void()>& otherwise) {
  const std::lock_guard lock(m_defaultLock);
  if (!m_pDefault && otherwise) otherwise();
  return m_pDefault;
}

}  // namespace VFS
