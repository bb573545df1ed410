#pragma once

#include <cstdint>

#include "config/values.h"
#include "platform/socket.h"

namespace zrp2p {

// Peers and trackers can name any byte; only these six have a meaning.
enum class NatType : uint8_t {
  Open = 0,
  FullCone = 1,
  AddressRestricted = 2,
  PortRestricted = 3,
  Symmetric = 4,
  Unknown = 5
};

// What one folder measures or learns and another reads. Safe on any thread.
struct SharedState {
  // Bytes of the segment store. The task registry recounts the first three; the caches adjust them in between.
  static inline constinit Value<int64_t> DataTotal{0};
  static inline constinit Value<int64_t> MemoryTotal{0};
  static inline constinit Value<int64_t> DiskCacheTotal{0};
  static inline constinit Value<int64_t> UploadTotal{0};

  // Bytes per second of the last on-demand HTTP downloads.
  static inline constinit Value<int32_t> AvgHttpSpeed{0};

  static inline constinit Value<int64_t> Uin{0};  // the on-demand tracker's number for this player
  static inline constinit Record<platform::Endpoint> LocalAddress;
  static inline constinit Record<platform::Endpoint> PublicAddress;
  static inline constinit Value<NatType> Nat{NatType::Unknown};

  static inline constinit Value<int32_t> UploadChannelCount{0};
  static inline constinit Value<int32_t> MaxUploadChannels{20};
  static inline constinit Value<int32_t> UploadTestSpeed{0};
  static inline constinit Value<int32_t> UploadRateKB{0};  // per second

  // Written by the task registry's tick.
  static inline constinit Value<bool> TaskPlaying{false};
  static inline constinit Value<bool> VodOrLivePlaying{false};
  static inline constinit Value<int32_t> LoopRemainTime{0};  // seconds
  static inline constinit Value<int32_t> AdvRemainTime{0};   // seconds; the host sets it, the tick counts it down

  // 1 while the player reads segments one after another, 2 once it has jumped.
  static inline constinit Value<int32_t> DownloadMode{1};
};

}  // namespace zrp2p
