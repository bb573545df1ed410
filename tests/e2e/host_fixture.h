#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/loaded_library.h"
#include "e2e/support/video.h"
#include "support/nginx_linux.h"
#include "support/support.h"

#define API(name) EXPORTED(*m_library, name)

namespace test {

struct HostMessage {
  int32_t taskId = 0;
  int32_t message = 0;
  std::string value;  // wParam: its text, or its number in decimal

  bool operator==(const HostMessage&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const HostMessage& m) {
    return out << m.taskId << ':' << m.message << ':' << m.value;
  }
};

// The test as a host of the built library, which is loaded with its log open but not initialised, and nginx as the CDN.
// A failed test prints the end of the log.
class HostFixture : public testing::Test {
 protected:
  explicit HostFixture(std::string nginxConfig = "");
  ~HostFixture() override;

  // Five segments of ten seconds in the CDN's folder `name`.
  Video Publish(const std::string& name);
  std::string UrlOf(const std::string& name) const { return m_cdn.Url("/" + name + "/" + Video::kPlaylistName); }
  // The logged requests whose URI begins so.
  int RequestCount(std::string_view prefix) const;

  // With the video directory. `settings` are members of a JSON object.
  void Init(const std::string& settings = "");
  // Shuts the library down and loads it anew, as the host's next run would.
  void Reload();
  // Its key is `vid` + ".1.hls".
  int32_t StartTask(ZRP2P_TaskType type, const std::string& vid, const std::string& urls);

  // The first result that is not "not yet"; 0 when none comes.
  static int32_t Await(const std::function<int32_t()>& read);
  // These wait for their data, and fail the test when a read fails.
  std::string ReadPlaylist(int32_t taskId);
  Bytes ReadSegment(int32_t taskId, int sequence);
  void ExpectToPlay(int32_t taskId, const Video& video, int first = 0, int end = Video::kToEnd);
  // The result that ends the playing of a video from its start: ZRP2P_OK when it all comes.
  int32_t PlayUntilError(int32_t taskId, const Video& video);

  // A number of ZRP2P_GetTaskInfoEx.
  int64_t TaskNumber(int32_t taskId, const char* name);
  std::vector<HostMessage> Messages() const;
  bool AwaitMessage(const HostMessage& message) const;
  static std::string Log();

  TempDir m_www;
  TempDir m_videoDir;
  Nginx m_cdn;
  std::optional<LoadedLibrary> m_library;
  // Runs inside the host callback. Set before Init.
  std::function<void(const HostMessage&)> m_onMessage;

 private:
  static void ZRP2P_CALL OnMessage(uintptr_t self, int32_t taskId, int32_t message, uintptr_t wParam, uintptr_t);
  int32_t TryReadSegment(int32_t taskId, int sequence, Bytes& bytes);

  mutable std::mutex m_lock;
  std::vector<HostMessage> m_vMessages;
};

// The numbers of a local playlist's segments.
std::vector<int> SequencesOf(const std::string& playlist);

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

}  // namespace test
