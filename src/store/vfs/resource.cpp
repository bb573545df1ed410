#include "store/vfs/resource.h"

#include <cerrno>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "store/vfs/file_removal.h"

namespace VFS {

Resource::Resource(ResourceLocation location)
    : m_location(std::move(location)), m_property(m_location.PropertyPath()) {}

TypeMask Resource::GetType() {
  const std::lock_guard lock(m_lock);
  return m_property.Data().type;
}

Result Resource::SetType(TypeMask type, TypeMode mode) {
  const std::lock_guard lock(m_lock);
  if (m_bClosed) return kNotLoaded;
  PropertyData& data = m_property.Data();
  // Whoever gives a resource a use wants it kept.
  if (mode == TypeMode::Add) type |= data.type & ~kTypeInvalid;
  // The clips' types decide what is evicted: a change of theirs alone is written too.
  bool changed = type != data.type;
  for (ClipRecord& clip : data.clips) changed |= std::exchange(clip.type, type) != type;
  if (!changed && !m_property.IsBehind()) return kOk;
  data.type = type;
  return UpdateProperty();
}

Result Resource::SetClipCount(int32_t count) {
  const std::lock_guard lock(m_lock);
  if (const Result result = CheckClipsUsable()) return result;
  std::vector<ClipRecord>& clips = m_property.Data().clips;
  const bool guessed = std::exchange(m_bCountGuessed, false);
  if (count == std::ssize(clips)) {
    m_bCountWaiting = false;
    return m_property.IsBehind() ? UpdateProperty() : kOk;
  }

  if (!guessed || count < std::ssize(clips)) {
    // The files go before their records, or a kill in between would leave them on the disk uncounted. A file that
    // stays keeps its record, and the list its length, so that the file is evicted or deleted by the next count.
    CloseOpenClips();
    Result failure = kOk;
    for (int32_t clipNo = 0; clipNo < std::ssize(clips); ++clipNo) {
      if (clips[clipNo].fileSize == 0) continue;
      const Result result = DataFile::Delete(m_location, clipNo);
      if (result == kOk) {
        clips[clipNo].Reset();
      } else {
        failure = result;
      }
    }
    m_bCountWaiting = failure != kOk;
    if (m_bCountWaiting) {
      UpdateProperty();
      return failure;
    }
    clips.clear();
  }
  clips.resize(count);
  return UpdateProperty();
}

int64_t Resource::GetTotalSize() {
  const std::lock_guard lock(m_lock);
  return m_property.GetTotalSize();
}

std::vector<int64_t> Resource::GetBitmapInfo() {
  std::vector<int64_t> sizes;
  {
    const std::lock_guard lock(m_lock);
    for (const ClipRecord& clip : m_property.Data().clips) sizes.push_back(clip.IsComplete() ? clip.fileSize : 0);
  }
  if (sizes.empty()) LOG_INFO("clip size = 0, resID: %s", m_location.id.c_str());

  // The record of a clip that is not found stays: its disk may only be away for a while.
  for (int32_t clipNo = 0; clipNo < std::ssize(sizes); ++clipNo) {
    if (sizes[clipNo] == 0) continue;
    platform::FileStatus status;
    const int error = platform::Stat(m_location.GetClipFilePath(clipNo), status);
    if (error != 0 || status.isDirectory || status.size != sizes[clipNo]) sizes[clipNo] = 0;
  }
  return sizes;
}

Result Resource::GetFileSize(int32_t clipNo, ClipSizes& sizes) {
  const std::lock_guard lock(m_lock);
  if (const OpenClip* open = m_mapOpenClips.Find(m_location.ClipName(clipNo))) {
    sizes = open->file->GetSizes();
    return kOk;
  }
  const std::string path = m_location.GetClipFilePath(clipNo);
  platform::FileStatus status;
  if (platform::Stat(path, status) == 0) {
    sizes = {status.size, status.size};
    return kOk;
  }

  const std::string statePath = path + kStateExtension;
  if (const int error = platform::Stat(path + kIncompleteExtension, status)) return error;
  if (const int error = platform::Stat(statePath, status)) return error;
  const auto state = CInfoFile::cinfo_file_open(statePath);
  if (!state) {
    LOG_ERROR("Resource::GetFileSize cinfo_file_open failed! path:%s errno:%d, %s", statePath.c_str(), EINVAL,
              ErrorText(EINVAL).c_str());
    return kStateNotOpened;
  }
  sizes = {state->Layout().fileSize, state->DownloadedSize()};
  return kOk;
}

void Resource::CollectEvictable(std::vector<ResourceInfo>& candidates) {
  const std::lock_guard lock(m_lock);
  if (GetType() != kTypeCache) return;
  const std::vector<ClipRecord>& clips = m_property.Data().clips;
  for (int32_t clipNo = 0; clipNo < std::ssize(clips); ++clipNo) {
    const ClipRecord& clip = clips[clipNo];
    if (clip.IsEvictable()) candidates.push_back({m_location.id, m_location.format, clipNo, clip.time, clip.fileSize});
  }
}

Result Resource::OpenDataFile(int32_t clipNo, const BlockLayout& layout, TypeMask type, Access access,
                              std::shared_ptr<DataFile>& file) {
  const std::lock_guard lock(m_lock);
  if (const Result result = CheckClipsUsable()) return result;
  // The clip would join the list of the old cut, whose files the new count deletes.
  if (access == Access::Replace && m_bCountWaiting) return kInUse;
  const Stored recorded = Recorded(clipNo, layout.fileSize);
  if (access == Access::Read && recorded == Stored::Nothing) return ENOENT;

  OpenClip* open = m_mapOpenClips.Find(m_location.ClipName(clipNo));
  if (open && (access == Access::Replace || open->file->FileSize() != layout.fileSize)) return kInUse;
  const auto opened = open ? open->file : std::make_shared<DataFile>(m_location, clipNo, layout);
  if (const Result result = open ? kOk : opened->Open(access, recorded)) return result;

  NoteOpen(*opened, type, access);
  if (!open) open = m_mapOpenClips.Insert(opened->Name(), {opened}).second;
  ++open->references;
  file = opened;
  return kOk;
}

void Resource::NoteOpen(const DataFile& file, TypeMask type, Access access) {
  PropertyData& data = m_property.Data();
  if (access == Access::Replace) {
    // A save that comes before the type or the clip count is known must last like any other.
    if (data.type == 0 || (data.type & kTypeInvalid)) data.type = (data.type & ~kTypeInvalid) | type;
    if (data.clips.empty()) m_bCountGuessed = true;
    if (!m_property.FindClip(file.ClipNo())) data.clips.resize(file.ClipNo() + 1);
  }
  data.resourceId.assign(m_location.id.begin(), m_location.id.end());
  data.format = m_location.format;

  ClipRecord& clip = data.clips[file.ClipNo()];
  clip.fileName.assign(file.Name().begin(), file.Name().end());
  clip.type |= (data.type & kTypeOffline) | type;
  clip.time = UnixTime();
}

Result Resource::WriteDataFile(DataFile& file, ByteSpan data) {
  Result result = file.Write(data);
  if (result == kOk && file.IsAllSet()) result = file.SetFinish();
  return result != kOk ? result : UpdateClip(file);
}

Result Resource::UpdateClip(DataFile& file) {
  const std::lock_guard lock(m_lock);
  if (!FindOpen(file)) return kFileNotOpen;
  ClipRecord& clip = *m_property.FindClip(file.ClipNo());
  const ClipRecord before = clip;
  clip.fileSize = file.FileSize();
  clip.downloadedSize = file.GetSizes().downloadedSize;
  if (file.GetDiskSize(clip.diskSize) != kOk) clip.diskSize = clip.downloadedSize;
  clip.time = UnixTime();
  const Result result = UpdateProperty();
  if (result != kOk) clip = before;
  return result;
}

void Resource::CloseDataFile(DataFile& file) {
  const std::lock_guard lock(m_lock);
  OpenClip* open = FindOpen(file);
  if (!open || --open->references > 0) return;
  m_mapOpenClips.Take(file.Name());
  file.Close(Recorded(file.ClipNo(), file.FileSize()));
}

Result Resource::DeleteDataFile(int32_t clipNo) {
  const std::lock_guard lock(m_lock);
  if (const Result result = CheckClipsUsable()) return result;
  if (m_mapOpenClips.Find(m_location.ClipName(clipNo))) return kInUse;
  if (const Result result = DataFile::Delete(m_location, clipNo)) return result;

  ClipRecord* clip = m_property.FindClip(clipNo);
  if (clip && clip->fileSize > 0) {
    clip->Reset();
    // The clip is gone even if this fails, and a record without its file is never served.
    UpdateProperty();
  }
  return kOk;
}

Result Resource::EvictDataFile(int32_t clipNo) {
  const std::lock_guard lock(m_lock);
  const ClipRecord* clip = m_property.FindClip(clipNo);
  if (!clip || clip->fileSize == 0) return kOk;
  return GetType() == kTypeCache && clip->IsEvictable() ? DeleteDataFile(clipNo) : kInUse;
}

bool Resource::IsDeletable(DeleteReason reason) {
  const std::lock_guard lock(m_lock);
  const bool ownFormat = m_location.format == ResourceFormat::Groups;
  if (reason == DeleteReason::Invalid) return ownFormat && (GetType() & kTypeInvalid) != 0;
  if (reason == DeleteReason::Evicted) return GetType() == kTypeCache;
  // A file or a folder of another format that no property file claims only looks like a resource.
  return GetTotalSize() == 0 && (ownFormat || !m_property.Data().resourceId.empty());
}

Result Resource::Retire(DeleteReason reason) {
  const std::lock_guard lock(m_lock);
  if (m_mapOpenClips.Size() > 0 || !IsDeletable(reason)) return kInUse;
  m_bClosed = true;
  return kOk;
}

void Resource::CloseAll() {
  const std::lock_guard lock(m_lock);
  CloseOpenClips();
  if (m_property.IsBehind()) UpdateProperty();
  m_bClosed = true;
}

Result Resource::CheckClipsUsable() const {
  if (m_bClosed) return kNotLoaded;
  return m_location.format == ResourceFormat::SingleFile ? kInvalidArgument : kOk;
}

Stored Resource::Recorded(int32_t clipNo, int64_t fileSize) {
  const ClipRecord* clip = m_property.FindClip(clipNo);
  if (!clip || clip->fileSize != fileSize) return Stored::Nothing;
  return clip->IsComplete() ? Stored::Whole : Stored::Part;
}

// Null for a file that CloseOpenClips has taken from its holders.
Resource::OpenClip* Resource::FindOpen(const DataFile& file) {
  OpenClip* open = m_mapOpenClips.Find(file.Name());
  return open && open->file.get() == &file ? open : nullptr;
}

Result Resource::UpdateProperty() {
  const Result error = m_property.SyncFile();
  if (error == kOk) return kOk;
  LOG_ERROR("Resource::UpdateProperty failed! err:%d resourceID:%s format:%d", error, m_location.id.c_str(),
            static_cast<int>(m_location.format));
  return kPropertyNotSaved;
}

void Resource::CloseOpenClips() {
  for (const auto& element : m_mapOpenClips) {
    DataFile& file = *element.value.file;
    file.Close(Recorded(file.ClipNo(), file.FileSize()));
  }
  m_mapOpenClips.Clear();
}

}  // namespace VFS
