// The two thresholds against which a scheduler holds the seconds of video ahead of the player, and the rules that move
// them. Speeds and code rates are in bytes per second. Nothing here is locked.
#pragma once

#include <cstdint>

#include "engine/speed_meter.h"

namespace zrp2p {

// Up to the emergency time HTTP fetches; above the safe time peers alone do; in between HTTP fills what they cannot.
struct PlayTimes {
  int32_t emergency = 0;
  int32_t safe = 0;

  bool IsEmergency(int64_t remaining) const { return remaining <= emergency; }
  bool IsBetweenEmergencyAndSafe(int64_t remaining) const { return !IsEmergency(remaining) && !IsSafe(remaining); }
  bool IsSafe(int64_t remaining) const { return remaining > safe; }
  bool operator==(const PlayTimes&) const = default;
};

class VodTimeRules {
 public:
  struct Facts {
    bool paid = false;
    bool p2pAllowed = false;  // for this kind of task, at this hour
    bool hasPeers = false;
    SpeedSampler::Speeds speeds;
    int32_t codeRate = 0;
    int32_t remainTime = 0;
  };

  static PlayTimes Highest();

  // Once per tick.
  void AdjustEmergencyTime(PlayTimes& times, const Facts& facts);

 private:
  void UpdateAvgSpeed(const SpeedSampler::Speeds& speeds);

  SpeedWindow m_httpSpeeds;
  SpeedWindow m_p2pSpeeds;
};

class LiveTimeRules {
 public:
  static PlayTimes Initial();
  static PlayTimes Highest();

  // A download that was large enough to be measured.
  void OnHttpSpeed(int32_t speed, int32_t codeRate);
  void OnHttpFailed(PlayTimes& times);
  // Once per tick. True when the peers' speed has lowered the times.
  bool AdjustEmergencyTime(PlayTimes& times, int32_t p2pSpeed, int32_t codeRate);

  int32_t LastHttpSpeed() const { return m_nLastHttpSpeed; }
  // Samples that are still missing count as 0.
  int32_t AverageP2PSpeed() const { return static_cast<int32_t>(m_p2pSpeeds.Sum() / kP2PSamples); }

 private:
  static constexpr int32_t kP2PSamples = 5;

  int32_t m_nLastHttpSpeed = 0;
  int32_t m_nFastHttpCount = 0;  // downloads in a row at more than twice the code rate
  SpeedWindow m_p2pSpeeds;
};

}  // namespace zrp2p
