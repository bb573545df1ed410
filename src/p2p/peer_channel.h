// One conversation with one other player about one resource. A downloading channel asks for bitmaps and pieces; an
// uploading channel answers such requests from its listener's cache. A channel schedules nothing and retries nothing.
//
// Its scheduler builds, drives and destroys it on the timer thread, holding no cache lock. Answers reach it on the UDP
// thread under the dispatcher's lock, which the destructor takes too. It never calls its listener under its own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "config/values.h"
#include "p2p/peer_info.h"
#include "p2p/peer_messages.h"
#include "p2p/piece_request_table.h"
#include "store/cache/bitmap.h"

namespace zrp2p {

class PeerChannel;
class PeerServer;

class PeerListener {
 public:
  // The first three come from downloading channels, on the UDP thread under the session and dispatcher locks. They may
  // use the channel and the cache, and post everything else with the channel's id.

  // The punch server has answered while the hello is still unanswered. A result of 0 means that the peer accepted.
  virtual void OnPeerFailed(PeerChannel& channel, int32_t result) = 0;
  // A hello answer has arrived; a handshake brings several. After a refusal the channel is closed.
  virtual void OnPeerClose(PeerChannel& channel, bool accepted) = 0;
  // A whole piece, which may be late or never asked for. The sequence, the piece and the size are not negative, and the
  // piece's byte offset fits 32 bits.
  virtual void OnPeerDataRecv(PeerChannel& channel, int32_t sequence, int32_t piece, int32_t tsSize, uint32_t checkWord,
                              ByteSpan data) = 0;

  // The others come from uploading channels, on the timer thread inside OnRecvPacket. No argument is negative.

  // The bitmaps to answer with. The channel sends as many of them as fit a datagram.
  virtual TsBitmapList OnNewUploadPeer(PeerChannel& channel, int32_t firstSequence, int32_t count) = 0;
  virtual int32_t GetTsSize(int32_t sequence) = 0;
  // How many pieces the block of this piece has, 0 when unknown. No request is answered with more.
  virtual int32_t GetBlockPieceCount(int32_t sequence, int32_t piece) = 0;
  // The bytes read; 0 or less when the piece cannot be read.
  virtual int32_t ReadTsData(int32_t sequence, int32_t piece, MutableByteSpan buffer, uint32_t& checkWord) = 0;
  // The seconds of video ahead of the local player; with too few the channel answers "busy". Nothing when the task is
  // not running or has no segment left to fetch: it is then never busy.
  virtual std::optional<int32_t> GetRemainTime() = 0;

 protected:
  ~PeerListener() = default;
};

class PeerChannel {
 public:
  enum class State { New = 0, HelloSent = 1, PunchAccepted = 2, Connected = 3, PunchFailed = 5, Closed = 6 };

  struct Counters {
    int64_t bitmapRequests = 0;
    int64_t bitmapAnswers = 0;
    int64_t piecesRequested = 0;
    int64_t dataAnswers = 0;
  };

  // `ownUin` is this player's user id as its tracker client holds it, and outlives the channel. A login may change it:
  // every message goes out under its value at the time of sending.

  // A downloading channel.
  PeerChannel(std::string key, const Value<int64_t>& ownUin, PeerInfo peer, PeerListener& listener);
  // An uploading channel for the sender of a request that PeerDataDispatcher::AdmitUploadChannel has let in. The
  // request itself still goes to OnRecvPacket. The channel counts in SharedState::UploadChannelCount for as long as it
  // lives.
  PeerChannel(std::string key, const Value<int64_t>& ownUin, const PeerPacket& request, PeerListener& listener);
  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;
  // Tells the peer. The listener is not called afterwards.
  ~PeerChannel();

  // Counts an attempt, sends the hello and, given a tracker client, a punch request through the peer's punch server.
  void Connect(PeerServer* tracker);
  // These three are true when their last datagram went out whole.
  bool SendHelloReq();
  bool SendBitmapReq(int32_t firstSequence);
  // Enters the pieces into the request table.
  bool SendDataReq(int32_t sequence, int32_t firstPiece, int32_t count);

  // A message from the peer has its user id and comes from the IP that the channel sends to, or during the handshake
  // from any IP that the hellos go to. A refusal counts only during the handshake, and from there too. Any other
  // message, and one meant for the other kind of channel, changes nothing.
  void OnRecvPacket(const PeerPacket& packet);
  void OnPunchResult(int32_t result);

  // Unique in the process, and never 0.
  int32_t Id() const { return m_nId; }
  const std::string& Key() const { return m_strKey; }
  int64_t PeerUin() const { return m_nPeerUin; }
  bool IsUploading() const { return m_bUploading; }
  PieceRequestTable& Requests() { return m_requests; }
  const PieceRequestTable& Requests() const { return m_requests; }

  PeerInfo Peer() const;
  State GetState() const;
  bool IsClosed() const { return GetState() == State::Closed; }
  // By the peer's last bitmap answer.
  bool HasPiece(int32_t sequence, int32_t block) const;
  int32_t ConnectAttempts() const;
  // From the last hello to the first answer; 0 before.
  int32_t ConnectTimeMs() const;
  // These two count from the channel's creation until the first such message.
  int32_t MsSinceHello() const;
  int32_t MsSinceDataSent() const;
  bool IsRecvTimeout() const;
  // Whether the peer has written to the channel since it was made.
  bool HasHeardPeer() const { return Locked(m_bHeardPeer); }
  bool IsRecvDataTimeout() const;
  // Whether the peer has answered "busy" within the last `PeerFreezingTime`.
  bool IsFrozen() const;
  // Returns the counters and starts them again at 0.
  Counters TakeCounters();

 private:
  PeerChannel(std::string key, const Value<int64_t>& ownUin, PeerInfo peer, std::optional<int32_t> peerChannelId,
              PeerListener& listener);

  // True, and the peer's address moved there, when the sender may be the peer.
  bool TakeSender(platform::Endpoint from);
  bool IsRefusal(const PeerPacket& packet) const;
  // These two under the lock. A downloading channel is connecting from its hello to the answer.
  bool IsConnecting() const;
  bool IsPeerIp(uint32_t ip) const;
  void ParseProtocol(const PeerPacket& packet);
  void Handle(const PeerProtocolHead& head, const PeerHelloReq& request);
  void Handle(const PeerProtocolHead& head, const PeerHelloRsp& answer);
  void Handle(const PeerProtocolHead& head, const PeerBitmapReq& request);
  void Handle(const PeerProtocolHead& head, const PeerBitmapRsp& answer);
  void Handle(const PeerProtocolHead& head, const PeerDataReq& request);
  void Handle(const PeerProtocolHead& head, const PeerDataRsp& answer);
  void Handle(const PeerProtocolHead& head, const PeerCloseMsg& close);
  void SendPieces(const PeerDataReq& request);
  void SendDataRsp(const PeerDataRsp& answer);

  PeerProtocolHead Head(PeerCommand command) const;
  bool Send(ByteSpan datagram) const;
  // A copy of a member, made under the lock.
  template <class T>
  T Locked(const T& member) const {
    const std::lock_guard lock(m_lock);
    return member;
  }

  const int32_t m_nId;
  const Value<int64_t>& m_ownUin;
  const int64_t m_nPeerUin;
  const std::string m_strKey;
  const bool m_bUploading;
  PeerListener& m_listener;
  PieceRequestTable m_requests;

  mutable std::mutex m_lock;  // guards everything below
  PeerInfo m_peer;
  int32_t m_nPeerChannelId;
  TsBitmapList m_peerBitmaps;
  State m_state = State::New;
  uint64_t m_nHelloTime;
  uint64_t m_nLastRecvTime;
  bool m_bHeardPeer = false;
  uint64_t m_nLastDataTime;
  uint64_t m_nLastSendTime;
  std::optional<uint64_t> m_busyTime;
  std::optional<int32_t> m_connectTimeMs;
  int32_t m_nConnectAttempts = 0;
  Counters m_counters;
};

}  // namespace zrp2p
