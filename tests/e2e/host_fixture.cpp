#include "e2e/host_fixture.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "base/json.h"
#include "base/paths.h"
#include "base/strings.h"

namespace test {
namespace {

bool CarriesText(int32_t message) { return message >= ZRP2P_MSG_VINFO_READY; }

}  // namespace

HostFixture::HostFixture(std::string nginxConfig) : m_cdn(m_www.Path(), {.config = std::move(nginxConfig)}) {
  std::filesystem::create_directories(AppDataPath("Log"));
  Reload();
}

HostFixture::~HostFixture() {
  constexpr size_t kShownLog = 16 << 10;
  API(ZRP2P_Uninit)();
  if (!HasFailure()) return;
  const std::string log = Log();
  std::cout << log.substr(log.size() - std::min(log.size(), kShownLog));
}

Video HostFixture::Publish(const std::string& name) {
  const std::vector<Video::Segment> segments = {{10, 70'001}, {10, 100'000}, {10, 188}, {10, 65'536}, {10, 30'003}};
  return Video::Synthesize(m_www.Path(name), segments, std::hash<std::string>()(name) % 1000);
}

int HostFixture::RequestCount(std::string_view prefix) const {
  return std::ranges::count_if(m_cdn.AccessLog(), [&](const Nginx::Access& a) { return a.uri.starts_with(prefix); });
}

void HostFixture::Init(const std::string& settings) {
  API(ZRP2P_SetUserData)("video_dir", m_videoDir.Path().c_str());
  EXPECT_EQ(API(ZRP2P_Init)(("{" + settings + "}").c_str()), 1);
}

void HostFixture::Reload() {
  if (m_library) API(ZRP2P_Uninit)();
  m_library.emplace();
  API(ZRP2P_SetCallbackFunc)(&OnMessage, reinterpret_cast<uintptr_t>(this));
}

int32_t HostFixture::StartTask(ZRP2P_TaskType type, const std::string& vid, const std::string& urls) {
  const int32_t taskId = API(ZRP2P_NewTaskByUrl)(0, 0, type, vid.c_str(), "1", urls.c_str());
  EXPECT_EQ(API(ZRP2P_StartTask)(taskId), 1) << vid;
  return taskId;
}

int32_t HostFixture::Await(const std::function<int32_t()>& read) {
  int32_t result = 0;
  WaitUntil([&] { return (result = read()) != 0; });
  return result;
}

std::string HostFixture::ReadPlaylist(int32_t taskId) {
  char text[8192];
  const int32_t length = Await([&] { return API(ZRP2P_GetM3U8)(taskId, text, sizeof(text)); });
  EXPECT_GT(length, 0) << "the playlist of task " << taskId;
  return std::string(text, std::max(length, 0));
}

// In reads that begin and end inside the library's pieces.
int32_t HostFixture::TryReadSegment(int32_t taskId, int sequence, Bytes& bytes) {
  constexpr int32_t kReadSize = 50'000;
  const std::string name = Video::SegmentName(sequence);
  const int32_t size = Await([&] { return API(ZRP2P_GetTsSize)(taskId, name.c_str()); });
  if (size <= 0) return size;
  bytes.resize(size);
  for (int32_t offset = 0, count = 0; offset < size; offset += count) {
    count = Await([&] {
      return API(ZRP2P_ReadTsData)(taskId, name.c_str(), offset, &bytes[offset], std::min(size - offset, kReadSize));
    });
    if (count <= 0) return count;
  }
  return size;
}

Bytes HostFixture::ReadSegment(int32_t taskId, int sequence) {
  Bytes bytes;
  EXPECT_GT(TryReadSegment(taskId, sequence, bytes), 0) << "segment " << sequence << " of task " << taskId;
  return bytes;
}

void HostFixture::ExpectToPlay(int32_t taskId, const Video& video, int first, int end) {
  ASSERT_EQ(std::ssize(SequencesOf(ReadPlaylist(taskId))), video.Count());
  for (int sequence = first; sequence < std::min(end, video.Count()); ++sequence) {
    ASSERT_EQ(Difference(ReadSegment(taskId, sequence), video.Read(sequence)), "") << "segment " << sequence;
  }
}

int32_t HostFixture::PlayUntilError(int32_t taskId, const Video& video) {
  char text[8192];
  int32_t result = Await([&] { return API(ZRP2P_GetM3U8)(taskId, text, sizeof(text)); });
  for (int sequence = 0; result > 0 && sequence < video.Count(); ++sequence) {
    Bytes bytes;
    result = TryReadSegment(taskId, sequence, bytes);
    EXPECT_EQ(result > 0 ? Difference(bytes, video.Read(sequence)) : "", "") << "segment " << sequence;
  }
  EXPECT_NE(result, 0) << "neither data nor an error came";
  return std::min(result, 0);
}

int64_t HostFixture::TaskNumber(int32_t taskId, const char* name) {
  char json[1024] = "";
  API(ZRP2P_GetTaskInfoEx)(taskId, 0, json, sizeof(json));
  return zrp2p::JsonGetInt64(zrp2p::ParseJson(json).get(), name, -1);
}

void HostFixture::OnMessage(uintptr_t self, int32_t taskId, int32_t message, uintptr_t wParam, uintptr_t) {
  HostFixture& host = *reinterpret_cast<HostFixture*>(self);
  const HostMessage received{
      taskId, message,
      CarriesText(message) ? reinterpret_cast<const char*>(wParam) : std::to_string(static_cast<int32_t>(wParam))};
  if (host.m_onMessage) host.m_onMessage(received);
  const std::lock_guard lock(host.m_lock);
  host.m_vMessages.push_back(received);
}

std::vector<HostMessage> HostFixture::Messages() const {
  const std::lock_guard lock(m_lock);
  return m_vMessages;
}

bool HostFixture::AwaitMessage(const HostMessage& message) const {
  return WaitUntil([&] { return std::ranges::count(Messages(), message) > 0; });
}

std::string HostFixture::Log() { return ReadText(std::filesystem::directory_iterator(AppDataPath("Log"))->path()); }

std::vector<int> SequencesOf(const std::string& playlist) {
  std::vector<int> sequences;
  for (const std::string& line : zrp2p::SplitString(playlist, "\r\n")) {
    if (!line.starts_with('#')) sequences.push_back(zrp2p::ToInt32(line));
  }
  return sequences;
}

}  // namespace test
