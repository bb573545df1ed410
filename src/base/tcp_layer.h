// All asynchronous TCP traffic. One thread waits on every link and delivers the events while it holds the layer lock.
// An owner guards whatever its handlers touch with that same lock, so its own calls and the events never overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "base/thread.h"
#include "base/waker.h"
#include "platform/socket.h"

namespace publiclib {

enum TcpCode : int32_t {
  kTcpOk = 0,
  kTcpNoSocket = 4353,
  kTcpConnectFailed = 4357,
  kTcpConnectTimeout = 4358,  // a refused connect ends this way too
  kTcpRecvFailed = 4360,
  kTcpRecvTimeout = 4361,
  kTcpWaitFailed = 4365,
};

enum class TcpState {
  TimedOut = 0,
  Created = 1,
  Connecting = 2,
  Connected = 3,
  Receiving = 4,    // connected, with a receive time-out
  AllReceived = 5,  // every expected byte has arrived; not read until a time-out is set again
  Destroyed = 6,
  ClosedByPeer = 7,
  ConnectFailed = 10,
  SocketError = 11,
  SendFailed = 12,
  RecvFailed = 13,
};

class TcpObserver {
 public:
  // kTcpOk or kTcpConnectTimeout.
  virtual void OnConnect(int32_t result) = 0;
  // kTcpOk with data that lives for the call, or kTcpRecvTimeout without.
  virtual void OnRecv(int32_t result, ByteSpan data) = 0;
  virtual void OnError(int32_t code) = 0;
  // The peer closed the connection.
  virtual void OnClose() = 0;

 protected:
  ~TcpObserver() = default;
};

struct TcpLinkRecord;
using TcpLinkPtr = std::shared_ptr<TcpLinkRecord>;

// Every operation may be called on any thread, also from a handler, and accepts a null link.
class TcpLayer : public ThreadT<TcpLayer> {
 public:
  static constexpr int64_t kUnknownRemainBytes = 0x7FFFFFFF;

  static TcpLayer& Instance();
  // Takes the layer lock.
  [[nodiscard]] static RecursiveLock Lock() { return RecursiveLock(Instance().m_layerLock); }

  TcpLayer() : ThreadT(this, &TcpLayer::ThreadProc) {}
  ~TcpLayer() override { StopAndWait(); }

  // Null when no socket can be had.
  TcpLinkPtr CreateLink(TcpObserver* observer);
  // The observer gets no event afterwards.
  void DestroyLink(const TcpLinkPtr& link);
  // kTcpOk when under way, else kTcpNoSocket or kTcpConnectFailed. A time-out of 0 means none.
  int32_t Connect(const TcpLinkPtr& link, platform::Endpoint to, int32_t timeoutMs);
  // The bytes sent, or -1. Waits up to 3000 ms for room, without taking the layer lock for the wait.
  int32_t Send(const TcpLinkPtr& link, ByteSpan data);
  // Makes a connected link read again. The time-out, 0 for none, runs only while bytes are expected.
  void SetRecvTimeout(const TcpLinkPtr& link, int32_t ms);
  // 0 means no limit.
  void SetMaxRecvSpeed(const TcpLinkPtr& link, int32_t bytesPerSecond);
  void SetRemainBytes(const TcpLinkPtr& link, int64_t bytes);
  // Destroyed for a null link.
  TcpState GetState(const TcpLinkPtr& link);

 private:
  // What one pass waits for: items[i] is the socket of links[i], and the waker comes last.
  struct WaitSet {
    std::vector<TcpLinkPtr> links;
    std::vector<platform::PollItem> items;
    bool hasDeadline = false;  // some link can time out or become due, watched or not
  };

  void ThreadProc();
  void RunPass(Bytes& buffer);
  WaitSet BuildFdSets();
  void HandleEvents(const WaitSet& set, Bytes& buffer);
  void HandleSelectError(const WaitSet& set);
  void RecvData(TcpLinkRecord& link, Bytes& buffer);
  void CheckTimeout();
  void CloseAllLinks();
  void Wake();

  std::recursive_mutex m_layerLock;  // guards the members below and every record
  std::vector<TcpLinkPtr> m_vLinks;
  Waker m_waker;
};

// One link at a time, whose events go to member functions of its owner. Thread-safe.
template <class T>
class TcpLink final : private TcpObserver {
 public:
  struct Handlers {
    void (T::*connect)(int32_t result);
    void (T::*recv)(int32_t result, ByteSpan data);
    void (T::*error)(int32_t code);
    void (T::*close)();
  };

  TcpLink(T* owner, Handlers handlers) : m_pOwner(owner), m_handlers(handlers) {}
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;
  ~TcpLink() { Destroy(); }

  // Replaces any link held.
  bool Create() {
    const auto lock = TcpLayer::Lock();
    Destroy();
    m_pRecord = m_layer.CreateLink(this);
    return m_pRecord != nullptr;
  }
  void Destroy() {
    const auto lock = TcpLayer::Lock();
    m_layer.DestroyLink(m_pRecord);
    m_pRecord.reset();
  }
  bool Exists() const { return Record() != nullptr; }

  int32_t Connect(platform::Endpoint to, int32_t timeoutMs) { return m_layer.Connect(Record(), to, timeoutMs); }
  int32_t Send(ByteSpan data) { return m_layer.Send(Record(), data); }
  void SetRecvTimeout(int32_t ms) { m_layer.SetRecvTimeout(Record(), ms); }
  void SetMaxRecvSpeed(int32_t bytesPerSecond) { m_layer.SetMaxRecvSpeed(Record(), bytesPerSecond); }
  void SetRemainBytes(int64_t bytes) { m_layer.SetRemainBytes(Record(), bytes); }
  TcpState GetState() const { return m_layer.GetState(Record()); }

 private:
  TcpLinkPtr Record() const {
    const auto lock = TcpLayer::Lock();
    return m_pRecord;
  }

  void OnConnect(int32_t result) override { (m_pOwner->*m_handlers.connect)(result); }
  void OnRecv(int32_t result, ByteSpan data) override { (m_pOwner->*m_handlers.recv)(result, data); }
  void OnError(int32_t code) override { (m_pOwner->*m_handlers.error)(code); }
  void OnClose() override { (m_pOwner->*m_handlers.close)(); }

  TcpLayer& m_layer = TcpLayer::Instance();
  T* const m_pOwner;
  const Handlers m_handlers;
  TcpLinkPtr m_pRecord;
};

}  // namespace publiclib
