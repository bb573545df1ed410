#include "p2p/peer_channel.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "config/global_config.h"
#include "p2p/peer_bitmaps.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/peer_server.h"
#include "store/cache/piece_map.h"

namespace zrp2p {
namespace {

// A downloading channel's close names channel 0, so no channel has that id.
int32_t NextChannelId() {
  static constinit std::atomic<int32_t> lastId = 0;
  const int32_t id = ++lastId;
  return id != 0 ? id : ++lastId;
}

bool IsOlderThan(uint64_t time, int32_t seconds) { return ElapsedMs(time) > int64_t{seconds} * 1000; }

// Players behind one public IP may not reach each other through it, so the hellos also go inside.
bool GreetsInside(const PeerInfo& peer) { return peer.publicAddress.ip == SharedState::PublicAddress().ip; }

}  // namespace

PeerChannel::PeerChannel(std::string key, const Value<int64_t>& ownUin, PeerInfo peer, PeerListener& listener)
    : PeerChannel(std::move(key), ownUin, std::move(peer), std::nullopt, listener) {}

PeerChannel::PeerChannel(std::string key, const Value<int64_t>& ownUin, const PeerPacket& request,
                         PeerListener& listener)
    : PeerChannel(std::move(key), ownUin, request.Sender(), request.head.channelId, listener) {}

PeerChannel::PeerChannel(std::string key, const Value<int64_t>& ownUin, PeerInfo peer,
                         std::optional<int32_t> peerChannelId, PeerListener& listener)
    : m_nId(NextChannelId()),
      m_ownUin(ownUin),
      m_nPeerUin(peer.uin),
      m_strKey(std::move(key)),
      m_bUploading(peerChannelId.has_value()),
      m_listener(listener),
      m_peer(std::move(peer)),
      m_nPeerChannelId(peerChannelId.value_or(0)) {
  m_nHelloTime = m_nLastRecvTime = m_nLastDataTime = m_nLastSendTime = GetTickCountMs();
  PeerDataDispatcher::Instance().AddChannel(*this);
  if (m_bUploading) SharedState::UploadChannelCount.Add(1);
}

PeerChannel::~PeerChannel() {
  PeerDataDispatcher::Instance().RemoveChannel(*this);
  if (m_bUploading) SharedState::UploadChannelCount.Add(-1);
  Send(EncodePeerMessage(Head(PeerCommand::CloseUpload), PeerCloseMsg{}));
  Send(EncodePeerMessage(Head(PeerCommand::CloseDownload), PeerCloseMsg{}));
}

void PeerChannel::Connect(PeerServer* tracker) {
  {
    const std::lock_guard lock(m_lock);
    ++m_nConnectAttempts;
  }
  SendHelloReq();
  if (tracker) tracker->RelayPunchReq(m_nId, m_nPeerUin, Peer().relayAddress);
}

bool PeerChannel::SendHelloReq() {
  {
    const std::lock_guard lock(m_lock);
    m_nHelloTime = GetTickCountMs();
    // An answer or a close may have arrived since the scheduler decided to try again.
    if (m_state != State::Connected && m_state != State::Closed) m_state = State::HelloSent;
  }
  const PeerInfo peer = Peer();
  const Bytes hello = EncodePeerMessage(Head(PeerCommand::HelloReq), PeerHelloReq{.key = m_strKey});
  bool sent = false;
  for (int32_t left = GlobalConfig::PeerHelloReqNum(); left > 0; --left)
    sent = SendPeerDatagram(hello, peer.publicAddress);
  if (GreetsInside(peer)) sent = SendPeerDatagram(hello, peer.innerAddress);
  return sent;
}

bool PeerChannel::SendBitmapReq(int32_t firstSequence) {
  {
    const std::lock_guard lock(m_lock);
    ++m_counters.bitmapRequests;
  }
  const PeerBitmapReq request{m_strKey, firstSequence, GlobalConfig::MaxPeerChooseTsNum()};
  return Send(EncodePeerMessage(Head(PeerCommand::BitmapReq), request));
}

bool PeerChannel::SendDataReq(int32_t sequence, int32_t firstPiece, int32_t count) {
  {
    const std::lock_guard lock(m_lock);
    m_counters.piecesRequested += count;
  }
  m_requests.AddRequests(sequence, firstPiece, count);
  return Send(EncodePeerMessage(Head(PeerCommand::DataReq), PeerDataReq{m_strKey, sequence, firstPiece, count}));
}

void PeerChannel::OnRecvPacket(const PeerPacket& packet) {
  const PeerProtocolHead& head = packet.head;
  if (IsPeerRequest(head.command) != m_bUploading) {
    LOG_ERROR("PeerChannel::ParseProtocol, recv unknown cmd, cmd = %d", static_cast<int32_t>(head.command));
  } else if (head.uin == m_nPeerUin && TakeSender(packet.from)) {
    ParseProtocol(packet);
  } else if (IsRefusal(packet)) {
    ParseProtocol(packet);
  } else if (head.command == PeerCommand::DataReq) {
    const PeerDataRsp answer{.result = PeerDataRsp::Result::WrongPeer, .key = m_strKey};
    SendPeerDatagram(
        EncodePeerMessage(MakePeerHead(PeerCommand::DataRsp, head.channelId, m_ownUin(), m_strKey), answer),
        packet.from);
  }
}

void PeerChannel::OnPunchResult(int32_t result) {
  {
    const std::lock_guard lock(m_lock);
    if (m_state != State::HelloSent) return;
    m_state = result == 0 ? State::PunchAccepted : State::PunchFailed;
  }
  m_listener.OnPeerFailed(*this, result);
}

// User ids are no secret, so a datagram with the peer's counts only from the IP that the channel sends to. The port may
// change, as when a NAT maps the peer anew or answers a hello from another port; and during the handshake the answer to
// a hello that went inside comes from inside.
bool PeerChannel::TakeSender(platform::Endpoint from) {
  const std::lock_guard lock(m_lock);
  if (!IsPeerIp(from.ip)) return false;
  m_nLastRecvTime = GetTickCountMs();
  m_bHeardPeer = true;
  m_peer.publicAddress = from;
  return true;
}

// The peer's dispatcher refuses with user id 0. It shows that it has seen the hello by naming this player, and it
// answers from where the hello went; once the handshake is over, there is nothing left to refuse.
bool PeerChannel::IsRefusal(const PeerPacket& packet) const {
  const auto* answer = std::get_if<PeerHelloRsp>(&packet.body);
  if (!answer || packet.head.uin != 0 || answer->requesterUin != m_ownUin() ||
      answer->result == PeerHelloRsp::Result::Accepted) {
    return false;
  }
  const std::lock_guard lock(m_lock);
  return IsConnecting() && IsPeerIp(packet.from.ip);
}

bool PeerChannel::IsConnecting() const {
  return m_state == State::HelloSent || m_state == State::PunchAccepted || m_state == State::PunchFailed;
}

bool PeerChannel::IsPeerIp(uint32_t ip) const {
  return ip == m_peer.publicAddress.ip || (IsConnecting() && GreetsInside(m_peer) && ip == m_peer.innerAddress.ip);
}

void PeerChannel::ParseProtocol(const PeerPacket& packet) {
  std::visit([&](const auto& body) { Handle(packet.head, body); }, packet.body);
}

void PeerChannel::Handle(const PeerProtocolHead& head, const PeerHelloReq&) {
  {
    const std::lock_guard lock(m_lock);
    m_nPeerChannelId = head.channelId;
    m_state = State::Connected;
  }
  Send(EncodePeerMessage(Head(PeerCommand::HelloRsp), PeerHelloRsp{.key = m_strKey}));
}

void PeerChannel::Handle(const PeerProtocolHead&, const PeerHelloRsp& answer) {
  const bool accepted = answer.result == PeerHelloRsp::Result::Accepted;
  {
    const std::lock_guard lock(m_lock);
    m_state = accepted ? State::Connected : State::Closed;
    if (!m_connectTimeMs) m_connectTimeMs = ElapsedMs(m_nHelloTime);
  }
  m_listener.OnPeerClose(*this, accepted);
}

void PeerChannel::Handle(const PeerProtocolHead& head, const PeerBitmapReq& request) {
  if (request.key != m_strKey) return;
  {
    const std::lock_guard lock(m_lock);
    m_nPeerChannelId = head.channelId;
  }
  const int32_t count = std::min(request.count, kMaxBitmapsPerAnswer);
  const TsBitmapList bitmaps = m_listener.OnNewUploadPeer(*this, request.firstSequence, count);
  Send(EncodeBitmapAnswer(Head(PeerCommand::BitmapRsp), bitmaps));
}

void PeerChannel::Handle(const PeerProtocolHead& head, const PeerBitmapRsp& answer) {
  const std::lock_guard lock(m_lock);
  ++m_counters.bitmapAnswers;
  if (answer.result != PeerBitmapRsp::Result::Ok || answer.key != m_strKey) return;
  m_peer.platform = head.platform;
  m_peer.version = head.version.substr(0, PeerInfo::kMaxVersionLength);
  m_peerBitmaps = ReadBitmapAnswer(answer);
}

void PeerChannel::Handle(const PeerProtocolHead& head, const PeerDataReq& request) {
  using enum PeerDataRsp::Result;
  {
    const std::lock_guard lock(m_lock);
    m_nPeerChannelId = head.channelId;
  }
  if (request.key != m_strKey) return SendDataRsp({.result = WrongPeer, .key = m_strKey});
  const std::optional<int32_t> remainTime = m_listener.GetRemainTime();
  if (remainTime && *remainTime <= GlobalConfig::PeerBusyTime()) return SendDataRsp({.result = Busy, .key = m_strKey});
  {
    const std::lock_guard lock(m_lock);
    m_nLastDataTime = GetTickCountMs();
  }
  SendPieces(request);
}

void PeerChannel::Handle(const PeerProtocolHead&, const PeerDataRsp& answer) {
  if (answer.result == PeerDataRsp::Result::Busy) {
    const std::lock_guard lock(m_lock);
    m_busyTime = GetTickCountMs();
    return;
  }
  if (answer.result != PeerDataRsp::Result::Ok || answer.key != m_strKey || answer.data.empty()) return;
  {
    const std::lock_guard lock(m_lock);
    ++m_counters.dataAnswers;
    m_nLastDataTime = m_nLastRecvTime;
  }
  m_requests.RemoveRequest(answer.sequence, answer.piece, PieceRequestTable::Reason::Answered);
  m_listener.OnPeerDataRecv(*this, answer.sequence, answer.piece, answer.tsSize, answer.checkWord, answer.data);
}

// Every channel says both closes when it ends, and uploading channels are found by user id. Without the comparison of
// ids, a player that drops an idle upload would also end its own download from the same peer.
void PeerChannel::Handle(const PeerProtocolHead& head, const PeerCloseMsg&) {
  const std::lock_guard lock(m_lock);
  if (!m_bUploading || head.channelId == m_nPeerChannelId) m_state = State::Closed;
}

void PeerChannel::SendPieces(const PeerDataReq& request) {
  // An unknown segment still gets its one answer.
  const int32_t blockPieces = std::max(m_listener.GetBlockPieceCount(request.sequence, request.firstPiece), 1);
  const int32_t end = request.firstPiece + std::min(request.count, blockPieces);
  PeerDataRsp answer{.key = m_strKey, .sequence = request.sequence, .tsSize = m_listener.GetTsSize(request.sequence)};
  for (answer.piece = request.firstPiece; answer.piece < end; ++answer.piece) {
    answer.data.resize(kPieceSize);
    answer.checkWord = 0;
    answer.length = m_listener.ReadTsData(answer.sequence, answer.piece, answer.data, answer.checkWord);
    if (answer.length <= 0)
      return SendDataRsp({PeerDataRsp::Result::NotReadable, m_strKey, answer.sequence, answer.piece});
    answer.data.resize(answer.length);
    SendDataRsp(answer);
  }
}

void PeerChannel::SendDataRsp(const PeerDataRsp& answer) {
  Send(EncodePeerMessage(Head(PeerCommand::DataRsp), answer));
  const std::lock_guard lock(m_lock);
  m_nLastSendTime = GetTickCountMs();
}

PeerProtocolHead PeerChannel::Head(PeerCommand command) const {
  const std::lock_guard lock(m_lock);
  return MakePeerHead(command, IsPeerRequest(command) ? m_nId : m_nPeerChannelId, m_ownUin(), m_strKey);
}

bool PeerChannel::Send(ByteSpan datagram) const { return SendPeerDatagram(datagram, Locked(m_peer.publicAddress)); }

PeerInfo PeerChannel::Peer() const { return Locked(m_peer); }
PeerChannel::State PeerChannel::GetState() const { return Locked(m_state); }
int32_t PeerChannel::ConnectAttempts() const { return Locked(m_nConnectAttempts); }
int32_t PeerChannel::ConnectTimeMs() const { return Locked(m_connectTimeMs).value_or(0); }
int32_t PeerChannel::MsSinceHello() const { return ElapsedMs(Locked(m_nHelloTime)); }
int32_t PeerChannel::MsSinceDataSent() const { return ElapsedMs(Locked(m_nLastSendTime)); }

bool PeerChannel::IsRecvTimeout() const {
  return IsOlderThan(Locked(m_nLastRecvTime), GlobalConfig::PeerMaxRecvInterval());
}

bool PeerChannel::IsRecvDataTimeout() const {
  return IsOlderThan(Locked(m_nLastDataTime), GlobalConfig::PeerMaxRecvDataInterval());
}

bool PeerChannel::IsFrozen() const {
  const std::optional<uint64_t> busyTime = Locked(m_busyTime);
  return busyTime && ElapsedMs(*busyTime) <= GlobalConfig::PeerFreezingTime();
}

bool PeerChannel::HasPiece(int32_t sequence, int32_t block) const {
  const std::lock_guard lock(m_lock);
  return m_peerBitmaps.HasPiece(sequence, block);
}

PeerChannel::Counters PeerChannel::TakeCounters() {
  const std::lock_guard lock(m_lock);
  return std::exchange(m_counters, {});
}

}  // namespace zrp2p
