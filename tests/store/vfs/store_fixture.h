/*
 * Gives each test a store in a temporary folder of its own, with helpers that save clips, read
 * them back and compare them. Nothing is loaded at the start, so a test prepares files if it needs
 * to and then calls Restart. The bytes of a clip follow from its number alone, so Serves and
 * Listed can rebuild what they expect, even after a restart.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "base/paths.h"
#include "config/global_info.h"
#include "store/vfs/vfs.h"
#include "support/support.h"

namespace VFS {

using Clips = std::set<int32_t>;
using Names = std::set<std::string>;
using Sizes = std::vector<int64_t>;
using Operation = test::FileFault::Operation;

inline constexpr const char* kKey = "v.hls";

class StoreTest : public testing::Test {
 protected:
  // Runs before the members are destroyed, so the store lets go of its files before the temporary
  // folder goes.
  void TearDown() override { UnloadVFS(); }

  void Restart() {
    UnloadVFS();
    ASSERT_EQ(LoadVFS(m_strRoot, zrp2p::kDesktopPlatform), kOk);
  }

  std::string Path(std::string_view name) const { return JoinPath(m_strRoot, name); }

  // Every file under the root.
  Names Files() const {
    Names names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_strRoot)) {
      // Cuts off the root and the slash after it, leaving names such as "v.hls/.property" with
      // forward slashes on every platform.
      if (!entry.is_directory()) names.insert(entry.path().generic_string().substr(m_strRoot.size() + 1));
    }
    return names;
  }

  // Two blocks, and another size for each number.
  static Bytes Clip(int32_t clipNo) { return test::RandomBytes(40000 + clipNo, clipNo); }

  static bool Create(std::string_view key, TypeMask type, int32_t clipCount) {
    return CreateResource(key, type) == kOk && SetResourceClipCnt(key, clipCount) == kOk;
  }

  static bool Save(std::string_view key, int32_t clipNo, TypeMask type = kTypeCache) {
    const Bytes data = Clip(clipNo);
    size_t written = 0;
    return WriteFile(OpenFile(key, clipNo, std::ssize(data), type, Access::Replace), data, written) == kOk &&
           written == data.size();
  }

  // Whether the clip can be read. Wrong bytes fail the test.
  static bool Serves(std::string_view key, int32_t clipNo) {
    const Bytes expected = Clip(clipNo);
    // One byte more than expected, so that a clip that is too long gives a larger count and fails
    // the comparison.
    Bytes data(expected.size() + 1);
    size_t count = 0;
    if (ReadFile(OpenFile(key, clipNo, std::ssize(expected), kTypeCache, Access::Read), 0, data, count) != kOk) {
      return false;
    }
    data.resize(count);
    EXPECT_TRUE(data == expected) << key << ", clip " << clipNo;
    return true;
  }

  // The clips that the store lists. One that it cannot serve fails the test.
  static Clips Listed(std::string_view key) {
    Sizes sizes;
    GetResourceBitmap(key, sizes);
    Clips clips;
    for (int32_t clipNo = 0; clipNo < std::ssize(sizes); ++clipNo) {
      // Size 0 marks a clip that isn't held in full.
      if (sizes[clipNo] == 0) continue;
      EXPECT_EQ(sizes[clipNo], std::ssize(Clip(clipNo)));
      EXPECT_TRUE(Serves(key, clipNo)) << key << ", clip " << clipNo;
      clips.insert(clipNo);
    }
    return clips;
  }

  static std::optional<TypeMask> TypeOf(std::string_view key) {
    TypeMask type = 0;
    return GetResourceType(key, type) == kOk ? std::optional(type) : std::nullopt;
  }

  static Names Keys() {
    std::vector<std::string> keys;
    GetVFSResIDList(keys);
    return {keys.begin(), keys.end()};
  }

  static void ClearDownTo(int64_t budget) {
    zrp2p::GlobalInfo::DiskCacheBudget.Set(budget);
    // Success is expected even if a file could not be deleted, so callers check for themselves
    // what is left.
    EXPECT_EQ(ClearVFSDisk(), kOk);
  }

  // Must stay above the root path, which is built from it.
  const test::TempDir m_dir;
  const std::string m_strRoot = m_dir.Path("hls");
};

}  // namespace VFS
