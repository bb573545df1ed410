#include "engine/play_times.h"

#include <algorithm>

#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

using Config = GlobalConfig;

int32_t Lowered(int32_t time, int64_t step, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(time - step, limit, INT32_MAX));
}

int32_t Raised(int32_t time, int64_t step, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(time + step, INT32_MIN, limit));
}

void LowerLiveTimes(PlayTimes& times) {
  times = {Lowered(times.emergency, Config::EmergencyTimeDelta(), Config::EmergencyTimeMin()),
           Lowered(times.safe, Config::SafePlayTimeDelta(), Config::SafePlayTimeMin())};
}

}  // namespace

PlayTimes VodTimeRules::Highest() { return {Config::VodEmergencyTimeMax(), Config::VodSafePlayTimeMax()}; }

void VodTimeRules::AdjustEmergencyTime(PlayTimes& times, const Facts& facts) {
  UpdateAvgSpeed(facts.speeds);
  const bool paidOnMobile = facts.paid && GlobalInfo::IsMobilePlatform();
  const int64_t delta = Config::VodTimeDelta();
  if (paidOnMobile && Config::ChargeP2PEnable()) {
    times = {Config::VodChargeEmergencyTime(), Config::VodChargeSafePlayTime()};
  } else if (paidOnMobile || !facts.p2pAllowed) {
    times = {Config::VodNoP2PEmergencyTime(), Config::VodNoP2PSafePlayTime()};
  } else if (!facts.hasPeers || !GlobalInfo::IsP2PAllowedByNetwork()) {
    times = Highest();
  } else if (int64_t{m_httpSpeeds.Average()} + m_p2pSpeeds.Average() >= 2 * int64_t{facts.codeRate}) {
    times = {Lowered(times.emergency, delta, Config::VodEmergencyTimeMin()),
             Lowered(times.safe, delta, Config::VodSafePlayTimeMin())};
  } else if (facts.remainTime < times.emergency) {
    const int64_t step = Config::VodP2PTimeExtendFactor() * delta;
    times = {Raised(times.emergency, step, Highest().emergency), Raised(times.safe, step, Highest().safe)};
  }
}

void VodTimeRules::UpdateAvgSpeed(const SpeedSampler::Speeds& speeds) {
  m_httpSpeeds.Add(speeds.http, Config::LastAvgSpeedNum());
  m_p2pSpeeds.Add(speeds.p2p, Config::LastAvgSpeedNum());
}

PlayTimes LiveTimeRules::Initial() { return {Config::EmergencyTime(), Config::SafePlayTime()}; }

PlayTimes LiveTimeRules::Highest() { return {Config::EmergencyTimeMax(), Config::SafePlayTimeMax()}; }

void LiveTimeRules::OnHttpSpeed(int32_t speed, int32_t codeRate) {
  m_nLastHttpSpeed = speed;
  if (speed > 2 * int64_t{codeRate}) {
    ++m_nFastHttpCount;
  } else if (speed < codeRate) {
    m_nFastHttpCount = 0;
  }
}

void LiveTimeRules::OnHttpFailed(PlayTimes& times) {
  m_nFastHttpCount = 0;
  times = Highest();
}

bool LiveTimeRules::AdjustEmergencyTime(PlayTimes& times, int32_t p2pSpeed, int32_t codeRate) {
  m_p2pSpeeds.Add(p2pSpeed, kP2PSamples);
  if (m_nLastHttpSpeed < codeRate) {
    OnHttpFailed(times);
    return false;
  }
  if (m_nLastHttpSpeed >= 2 * int64_t{codeRate} && m_nFastHttpCount >= Config::HttpSpeedSafeTimes()) {
    LowerLiveTimes(times);
    m_nFastHttpCount = 0;
  }
  if (AverageP2PSpeed() <= codeRate) return false;
  LowerLiveTimes(times);
  return true;
}

}  // namespace zrp2p
