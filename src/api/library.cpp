#include "api/library.h"

#include "api/library_entry.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "base/tcp_layer.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "engine/diagnostic_feed.h"
#include "engine/vinfo_getter.h"
#include "http/dns_thread.h"
#include "http/reportor.h"
#include "http/server_config.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/peer_server_for_live.h"
#include "p2p/stun_helper.h"
#include "p2p/upload_tester.h"

namespace zrp2p {
namespace {

using publiclib::TcpLayer;
using publiclib::Thread;
using publiclib::TimerThread;
using publiclib::UdpService;

// False when a thread cannot be had. Without a UDP socket the library still plays from the CDN.
bool StartServices(const char* appInfoJson) {
  LOG_INFO("hls p2p version: %s", kVersion);
  if (appInfoJson) GlobalInfo::SetServerConfig(appInfoJson);
  GlobalConfig::LoadConfigFile();
  if (!DnsThread::Instance().Start() || !Reportor::Instance().Start() || !TimerThread::Instance().Start() ||
      !TcpLayer::Instance().Start()) {
    return false;
  }

  UdpService& udp = UdpService::Instance();
  if (udp.CreateSocket()) udp.Start();
  const Endpoint local{platform::LocalIp(), udp.BoundPort()};
  SharedState::LocalAddress.Set(local);
  LOG_INFO("udp local ip: %s, port: %u", IpToString(local.ip).c_str(), local.port);

  PeerDataDispatcher::Instance().Start();
  TaskManager::Instance().Start();
  return true;
}

// One step that fails must not leave the later threads running.
template <class Step>
void StopThread(const char* name, Step stop) {
  const uint64_t startTime = GetTickCountMs();
  publiclib::RunGuarded(name, stop);
  LOG_INFO("%s thread stop ok, elapse: %d ms", name, ElapsedMs(startTime));
}

void StopServices() {
  // First, because a tick or an event could start any of the clients again.
  StopThread("timer", [] { TimerThread::Instance().StopAndWait(); });
  publiclib::RunGuarded("stopping the clients", [] {
    ServerConfig::Instance().Close();
    PeerServer::Instance().Reset();
    PeerServerForLive::Instance().Reset();
    // Requests that are kept wait, with their timer, for the timer thread of the next Init.
    if (!VinfoGetter::KeepsRequests()) VinfoGetter::Instance().Uninit();
  });
  StopThread("stun", [] { StunHelper::Instance().StopAndWait(); });
  StopThread("Upload Tester", [] { UploadTester::Instance().StopAndWait(); });
  StopThread("report", [] { Reportor::Instance().StopAndWait(); });
  StopThread("tcp", [] { TcpLayer::Instance().StopAndWait(); });
  StopThread("udp", [] { UdpService::Instance().Close(); });
  StopThread("dns", [] { DnsThread::Instance().StopAndWait(); });
}

}  // namespace

Library& Library::Instance() { return publiclib::Singleton<Library>(); }

bool Library::Init(const char* appInfoJson) {
  if (Thread::Current()) {
    const auto lock = Lock();
    return m_bIsInited;
  }

  const std::lock_guard transition(m_transitionLock);
  {
    const auto lock = Lock();
    if (m_bIsInited) return true;
    OpenLogFile(LogStart::Continue);
    if (!platform::StartNetwork()) return false;
    PinModule();
    publiclib::RunGuarded("the start-up", [&] { m_bIsInited = StartServices(appInfoJson); });
    if (m_bIsInited) return true;
  }
  Stop(true);
  return false;
}

void Library::Uninit() {
  if (AreOtherThreadsKilled()) return;
  if (Thread::Current()) {
    LOG_ERROR("a callback cannot shut the library down");
    return;
  }

  const std::lock_guard transition(m_transitionLock);
  const bool wasInited = m_bIsInited;
  Stop(wasInited);
  if (!wasInited) return;
  LOG_INFO("byebye !!!");
  CloseLogFile();
}

// Callbacks that are still running may call exports, so the threads are joined without the API lock.
void Library::Stop(bool hasServices) {
  {
    const auto lock = Lock();
    m_bIsInited = false;
    m_bStopping = true;
  }
  if (hasServices) StopServices();
  publiclib::RunGuarded("the shut-down", [] {
    TaskManager::Instance().Shutdown();
    TimerThread::Instance().ClearAllEvents();
    DiagnosticFeed::Instance().Close();
  });
  if (hasServices) platform::StopNetwork();

  const auto lock = Lock();
  m_bStopping = false;
  UnpinModule();
}

void Library::SetVideoDir(const std::string& root) {
  const auto lock = Lock();
  GlobalInfo::VideoDir.Set(root);
  // During a shut-down the load is left to the next Init.
  if (m_bStopping) return;
  PinModule();
  TaskManager::Instance().InitVFS();
}

}  // namespace zrp2p
