#include "p2p/stun_helper.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/shared_state.h"
#include "http/dns_thread.h"
#include "p2p/peer_server_for_live.h"
#include "p2p/stun.h"
#include "platform/system.h"

namespace zrp2p {
namespace {

constexpr int32_t kStunFailed = 0x10401;
constexpr int32_t kNameNotResolved = -1;

struct Meaning {
  stun::Result result;
  NatType natType;
  const char* text;
};

constexpr Meaning kMeanings[] = {
    {stun::Result::Open, NatType::Open, "[StunHelper] NAT类型为0"},
    {stun::Result::IndependentFilter, NatType::FullCone,
     "[Stun] NAT类型为1, 只要从源端口发出个数据包,任何ip/port都可以往这个port发送数据"},
    {stun::Result::AddressFilter, NatType::AddressRestricted,
     "[StunHelper] NAT类型为2, 只有往某ip发送过数据包,从该ip来的数据包才能通过(不限制端口)"},
    {stun::Result::PortFilter, NatType::PortRestricted,
     "[StunHelper] NAT类型为3, 只有往某ip发送过数据包,从该ip/某port来的数据包才能通过(限制端口)"},
    {stun::Result::DependentMapping, NatType::Symmetric,
     "[StunHelper] NAT类型为4, 只有往某ip发送过数据包,从该ip/某port来的数据包才能通过(限制端口),"
     "对不同的ip/port启用不同的源端口"},
    {stun::Result::Failure, NatType::Unknown,
     "[StunHelper] Some stun error detetecting NAT type, 本地无法绑定制定的端口和ip地址"},
    {stun::Result::Blocked, NatType::Unknown, "[StunHelper] Blocked or could not reach STUN server, 无法连接到server"},
};

Meaning MeaningOf(stun::Result result) {
  const auto* found = std::ranges::find(kMeanings, result, &Meaning::result);
  return found != std::end(kMeanings) ? *found : Meaning{result, NatType::Unknown, "[StunHelper] NAT类型未知"};
}

std::string ToText(const NatInfo& record) {
  return Format("natType:%u, localSaveTime:%" PRId64 ", localIp:%u", static_cast<unsigned>(record.value),
                record.saveTime, record.ip);
}

void LogFileResult(const AddressRecordFile& file, int error) {
  if (error != 0) return LOG_INFO("[StunHelper] fopen failed, szPsInfoPath: %s, errno:%d", file.Path().c_str(), error);
  for (const NatInfo& record : file.Records()) LOG_INFO("[StunHelper] %s", ToText(record).c_str());
}

// The heartbeat carries the class.
void TellTrackers() {
  for (PeerServer* tracker : {&PeerServer::Instance(), static_cast<PeerServer*>(&PeerServerForLive::Instance())}) {
    if (tracker->IsLoggedIn()) tracker->SendHeartBeatReq();
  }
}

}  // namespace

StunHelper& StunHelper::Instance() { return publiclib::Singleton<StunHelper>(); }

void StunHelper::StunThread() {
  const uint32_t publicIp = SharedState::PublicAddress().ip;
  LOG_INFO("[StunHelper] localIP: %u, Stun thread start !!! ", publicIp);
  LoadNatInfo();
  CheckNatInfo(publicIp);
  for (int32_t attempt = 1; !IsStopping(); ++attempt) {
    if (const NatType known = SharedState::Nat(); known != NatType::Unknown) {
      LOG_INFO("[StunHelper] Stun is done before, nat is %d, exit thread.", static_cast<int>(known));
      break;
    }
    if (Attempt(attempt) || IsStopping()) break;
    const auto pause = static_cast<int32_t>(std::min<int64_t>(
        {int64_t{GlobalConfig::StunInterval()} * attempt, GlobalConfig::StunMaxInterval(), INT32_MAX / 1000}));
    LOG_INFO("[StunHelper] Stun failed, wait %d sec and try again.", pause);
    Wait(pause * 1000);
  }
  LOG_INFO("[StunHelper] Stun thread exit !!!");
}

bool StunHelper::Attempt(int32_t attempt) {
  platform::Endpoint server{0, GlobalConfig::StunServerPort()};
  SvrElapseInfo elapse;
  const uint64_t start = GetTickCountMs();
  const int32_t result = Stun(server, elapse);
  elapse.totalRecvElapse = ElapsedMs(start);
  const NatType natType = MeaningOf(stun::Result{result}).natType;
  const bool found = natType != NatType::Unknown;
  ReportServerStep(ServerType::Stun, attempt, server, found ? 0 : kStunFailed, result, elapse);
  if (!found) return false;

  SharedState::Nat.Set(natType);
  TellTrackers();
  const NatInfo record{static_cast<int32_t>(natType), UnixTime(), SharedState::PublicAddress().ip};
  m_natInfo.Add(record);
  LOG_INFO("[StunHelper] Stun succeess, nat: %u, localip: %u, localSaveTime: %" PRId64, static_cast<unsigned>(natType),
           record.ip, record.saveTime);
  SaveNatInfo();
  return true;
}

int32_t StunHelper::Stun(platform::Endpoint& server, SvrElapseInfo& elapse) {
  const uint64_t start = GetTickCountMs();
  const std::vector<uint32_t> addresses = DnsThread::Instance().Resolve(GlobalConfig::StunServerHost());
  elapse.dnsElapse = ElapsedMs(start);
  if (addresses.empty()) {
    LOG_ERROR("[StunHelper] dns failed !!! elapse = %d ms", elapse.dnsElapse);
    return kNameNotResolved;
  }
  server.ip = addresses.front();
  LOG_INFO("[StunHelper] dns ok, ip = %s", IpToString(server.ip).c_str());
  const stun::Result result = stun::stunNatType(server).result;
  LOG_INFO("%s", platform::Utf8ToGbk(MeaningOf(result).text).c_str());
  return static_cast<int32_t>(result);
}

void StunHelper::LoadNatInfo() { LogFileResult(m_natInfo, m_natInfo.Load(static_cast<uint32_t>(NatType::Symmetric))); }

void StunHelper::SaveNatInfo() const { LogFileResult(m_natInfo, m_natInfo.Save()); }

void StunHelper::CheckNatInfo(uint32_t publicIp) {
  if (const auto record = m_natInfo.Find(publicIp)) {
    if (record->IsOlderThan(GlobalConfig::StunUpdateInterval())) {
      LOG_INFO("[StunHelper] natType save expired, delete %s", ToText(*record).c_str());
      m_natInfo.Remove(publicIp);
    } else {
      LOG_INFO("[StunHelper] natType hit, %s", ToText(*record).c_str());
      SharedState::Nat.Set(static_cast<NatType>(record->value));
    }
  }
  if (const auto oldest = m_natInfo.RemoveSurplus(GlobalConfig::NatTypeSaveNum(), publicIp)) {
    LOG_INFO("[StunHelper] natType num over 10, delete %s", ToText(*oldest).c_str());
    SaveNatInfo();
  }
}

}  // namespace zrp2p
