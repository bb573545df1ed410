#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "api/loaded_library.h"
#include "base/json.h"
#include "base/strings.h"
#include "services/http_server.h"
#include "support/support.h"

#define API(name) EXPORTED(*m_library, name)

namespace test {

// The library, loaded but not initialised, and a CDN with one small video.
class ApiFixture : public testing::Test {
 protected:
  static constexpr int kSegments = 3;

  ApiFixture() {
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < kSegments; ++i) {
      playlist += Format("#EXTINF:10,\npart%d.ts\n", i);
      const Bytes segment = RandomBytes(20'000 + i, i);
      m_cdn.Serve(Format("/part%d.ts", i), segment);
      m_video.insert(m_video.end(), segment.begin(), segment.end());
    }
    m_cdn.Serve("/video.m3u8", playlist + "#EXT-X-ENDLIST\n");
  }
  ~ApiFixture() override {
    if (m_library) API(ZRP2P_Uninit)();
  }

  void SetVideoDir() { API(ZRP2P_SetUserData)("video_dir", m_videoDir.Path().c_str()); }

  int32_t NewTask(ZRP2P_TaskType type, const char* vid = "video") {
    return API(ZRP2P_NewTaskByUrl)(0, 0, type, vid, "1", m_url.c_str());
  }

  // A number of ZRP2P_GetTaskInfoEx, -1 when there is none.
  int64_t TaskNumber(int32_t taskId, const char* name) {
    char json[1024] = "";
    API(ZRP2P_GetTaskInfoEx)(taskId, 0, json, sizeof(json));
    return zrp2p::JsonGetInt64(zrp2p::ParseJson(json).get(), name, -1);
  }

  // Starts the task and reads it up to the first failure.
  Bytes Play(int32_t taskId) {
    Bytes played;
    Bytes buffer(8192);
    int32_t result = 0;
    const auto await = [&](auto read) { return WaitUntil([&] { return (result = read()) != 0; }) && result > 0; };

    EXPECT_EQ(API(ZRP2P_StartTask)(taskId), 1);
    char playlist[1024];
    if (!await([&] { return API(ZRP2P_GetM3U8)(taskId, playlist, sizeof(playlist)); })) return played;
    for (const std::string& name : zrp2p::SplitString(std::string(playlist, result), "\n")) {
      if (name.starts_with('#')) continue;
      if (!await([&] { return API(ZRP2P_GetTsSize)(taskId, name.c_str()); })) return played;
      for (int32_t size = result, offset = 0; offset < size; offset += result) {
        if (!await([&] { return API(ZRP2P_ReadTsData)(taskId, name.c_str(), offset, buffer.data(), 8192); }))
          return played;
        played.insert(played.end(), buffer.begin(), buffer.begin() + result);
      }
    }
    return played;
  }

  services::HttpServer m_cdn;
  const std::string m_url = m_cdn.Url("/video.m3u8");
  Bytes m_video;
  TempDir m_videoDir;
  std::optional<LoadedLibrary> m_library{std::in_place};
};

}  // namespace test
