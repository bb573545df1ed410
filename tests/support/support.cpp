#include "support/support.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "base/timer.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"

namespace test {
namespace {

// The system's clocks, at times held still. It takes no lock, which would order the threads that read it and hide their
// races from ThreadSanitizer.
class ShiftedClock final : public publiclib::Clock {
 public:
  uint64_t MonotonicMs() const override {
    const uint64_t frozen = m_nFrozen.load(kOrder);
    return frozen != kRunning ? frozen : platform::MonotonicMs() + m_nShift.load(kOrder);
  }
  int64_t UnixMs() const override {
    const uint64_t frozen = m_nFrozen.load(kOrder);
    return frozen != kRunning ? m_nUnixOrigin.load(kOrder) + static_cast<int64_t>(frozen) : platform::UnixMs();
  }

  void Freeze() {
    const uint64_t now = MonotonicMs();
    m_nUnixOrigin = platform::UnixMs() - static_cast<int64_t>(now);
    m_nFrozen = now;
  }
  void Thaw() {
    m_nShift = m_nFrozen - platform::MonotonicMs();
    m_nFrozen = kRunning;
  }
  void Advance(int64_t ms) { m_nFrozen += ms; }

 private:
  static constexpr uint64_t kRunning = 0;
  static constexpr auto kOrder = std::memory_order_relaxed;

  std::atomic<uint64_t> m_nFrozen = kRunning;
  std::atomic<uint64_t> m_nShift = 0;
  std::atomic<int64_t> m_nUnixOrigin = 0;
};

ShiftedClock& TheClock() { return publiclib::Singleton<ShiftedClock>(); }

template <class... Values>
void Reset(Values&... values) {
  (values.Reset(), ...);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Bytes Hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      while (text.at(++i) != '\'') bytes.push_back(text[i]);
    } else if (text[i] != ' ') {
      bytes.push_back(static_cast<uint8_t>(zrp2p::HexStrToInt(text.substr(i++, 2)).value()));
    }
  }
  return bytes;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::minstd_rand generator(seed + 1);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() >> 8);
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  Bytes content;
  if (platform::ReadWholeFile(path, SIZE_MAX, content) != 0) throw std::runtime_error("cannot read " + path);
  return content;
}

void WriteFile(const std::string& path, ByteSpan content) {
  zrp2p::CreateDirectoryRecursive(zrp2p::GetParentPath(path));
  if (platform::WriteFileAtomically(path, content) != 0) throw std::runtime_error("cannot write " + path);
}

void ResetGlobals() {
#define SETTING(Type, name, initial) zrp2p::GlobalConfig::name.Reset();
#include "config/settings.def"
#undef SETTING

  using I = zrp2p::GlobalInfo;
  Reset(I::PlatformId, I::AppVersion, I::AppVersionCode, I::OSVersion, I::Guid, I::YBOpenID, I::ZVAccount, I::ZVMember,
        I::DeviceModel, I::DeviceId, I::Mac, I::AppKey, I::OnlineSourceTag, I::OfflineSourceTag, I::CarrierCode,
        I::NetworkType, I::PlayerType, I::UploadLimitKB, I::NetworkState, I::MobileDownloadState, I::AppState,
        I::ScreenState, I::ProcessMode, I::HasDependencyTask, I::CacheDir, I::DataDir, I::VideoDir, I::MemoryBudget,
        I::DiskCacheBudget, I::Callback);
  using S = zrp2p::SharedState;
  Reset(S::DataTotal, S::MemoryTotal, S::DiskCacheTotal, S::UploadTotal, S::AvgHttpSpeed, S::Uin, S::LocalAddress,
        S::PublicAddress, S::Nat, S::UploadChannelCount, S::MaxUploadChannels, S::UploadTestSpeed, S::UploadRateKB,
        S::TaskPlaying, S::VodOrLivePlaying, S::LoopRemainTime, S::AdvRemainTime, S::DownloadMode);
}

TempDir::TempDir()
    : m_strPath((std::filesystem::temp_directory_path() /
                 Format("hlsmesh-%08x%08x", publiclib::RandomWord(), publiclib::RandomWord()))
                    .string()) {
  std::filesystem::create_directories(m_strPath);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_strPath, ignored);
}

std::string TempDir::Path(std::string_view name) const { return JoinPath(m_strPath, name); }

LogCapture::LogCapture() {
  const std::string folder = AppDataPath("Log");
  zrp2p::CreateDirectoryRecursive(folder);
  std::vector<platform::DirEntry> entries;
  if (!OpenLogFile() || platform::ListDir(folder, entries) != 0 || entries.size() != 1) {
    throw std::runtime_error("cannot open a log in " + folder);
  }
  m_strPath = JoinPath(folder, entries[0].name);
}

LogCapture::~LogCapture() { CloseLogFile(); }

TestClock::TestClock() {
  TheClock().Freeze();
  publiclib::SetClock(&TheClock());
}

TestClock::~TestClock() { TheClock().Thaw(); }

void TestClock::Advance(int64_t ms) { TheClock().Advance(ms); }

void TestClock::RunSeconds(int seconds) {
  RunEvents();
  for (int i = 0; i < seconds; ++i) {
    Advance(1000);
    publiclib::TimerThread::Instance().CheckTimers();
    RunEvents();
  }
}

void RunEvents() {
  while (publiclib::TimerThread::Instance().ProcessAllEvents()) {
  }
}

FileFault::FileFault(Verdict verdict) : m_verdict(std::move(verdict)) { platform::SetFileHook(this); }

FileFault::FileFault(Operation operation, std::string pathPart, int error)
    : FileFault([=](Operation current, const std::string& path) {
        return current == operation && path.find(pathPart) != path.npos ? error : 0;
      }) {}

FileFault::~FileFault() { platform::SetFileHook(nullptr); }

}  // namespace test
