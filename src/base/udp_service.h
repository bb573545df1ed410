// The library's one UDP socket. Its thread hands each datagram to the session of the sender's address, or else to the
// session of address (0, 0), while it holds the session lock. An owner guards whatever its handlers touch with that
// same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.h"
#include "base/thread.h"
#include "platform/socket.h"

namespace publiclib {

using UdpKey = platform::Endpoint;

class IUdpSession {
 public:
  // The data lives for the call.
  virtual void OnRecv(ByteSpan data, UdpKey from) = 0;
  // The socket failed with this system error and is about to be created again.
  virtual void OnError(int32_t code) = 0;

 protected:
  ~IUdpSession() = default;
};

class UdpService : public ThreadT<UdpService> {
 public:
  // Longer datagrams are dropped on arrival.
  static constexpr size_t kMaxDatagram = 4096;

  static UdpService& Instance();
  // Takes the session lock.
  [[nodiscard]] static RecursiveLock Lock() { return RecursiveLock(Instance().m_sessionLock); }

  UdpService() : ThreadT(this, &UdpService::ThreadProc) {}
  ~UdpService() override { StopAndWait(); }

  // Binds the first free port from 1863 to 2862. When none is free the result is false, and the socket can only send.
  bool CreateSocket();
  // Stops the thread, drops every registration and closes the socket.
  void Close();
  uint16_t BoundPort() const { return m_nBoundPort; }

  // The bytes sent, or -1. Safe on any thread under any lock.
  int32_t SendTo(ByteSpan data, UdpKey to, int flags = 0);

  // Replaces an earlier session of the address.
  void RegisterSession(UdpKey key, IUdpSession* session);
  // Does nothing when another session has replaced this one.
  void UnregisterSession(UdpKey key, const IUdpSession* session);

  // Delivers a datagram as if it had arrived.
  void DispatchData(ByteSpan data, UdpKey from);
  // For a handler: passes a datagram that is not meant for it on to the session of address (0, 0).
  void DispatchUnclaimed(ByteSpan data, UdpKey from);

 private:
  using SocketPtr = std::shared_ptr<const platform::Socket>;

  SocketPtr CurrentSocket();
  void SetSocket(SocketPtr socket);
  void ThreadProc();
  platform::SocketResult RecvData();
  void OnSocketError(int32_t code);

  std::mutex m_socketLock;  // guards the pointer; a sender keeps a replaced socket alive
  SocketPtr m_pSocket;
  std::atomic<uint16_t> m_nBoundPort = 0;

  std::recursive_mutex m_sessionLock;
  std::map<UdpKey, IUdpSession*> m_mapSessions;
};

// A registration whose datagrams go to a member function of its owner. Every operation takes the session lock.
template <class T>
class UdpSession final : private IUdpSession {
 public:
  using RecvHandler = void (T::*)(ByteSpan data, UdpKey from);
  using ErrorHandler = void (T::*)(int32_t code);

  UdpSession(T* owner, RecvHandler recv, ErrorHandler error = nullptr)
      : m_pOwner(owner), m_recv(recv), m_error(error) {}
  UdpSession(const UdpSession&) = delete;
  UdpSession& operator=(const UdpSession&) = delete;
  ~UdpSession() { Unbind(); }

  // Gives up the previous address.
  void Bind(UdpKey key) {
    const auto lock = UdpService::Lock();
    Unbind();
    m_key = key;
    m_service.RegisterSession(key, this);
  }
  void Unbind() {
    const auto lock = UdpService::Lock();
    if (m_key) m_service.UnregisterSession(*m_key, this);
    m_key.reset();
  }
  // (0, 0) while unbound.
  UdpKey Address() const {
    const auto lock = UdpService::Lock();
    return m_key.value_or(UdpKey{});
  }

 private:
  void OnRecv(ByteSpan data, UdpKey from) override { (m_pOwner->*m_recv)(data, from); }
  void OnError(int32_t code) override {
    if (m_error) (m_pOwner->*m_error)(code);
  }

  UdpService& m_service = UdpService::Instance();
  T* const m_pOwner;
  const RecvHandler m_recv;
  const ErrorHandler m_error;
  std::optional<UdpKey> m_key;
};

}  // namespace publiclib
