/* hlsmesh: HLS video from CDN servers and from other viewers. This is the host's only header. */
#ifndef HLSMESH_ZRP2P_H
#define HLSMESH_ZRP2P_H

#include <stdint.h>

#ifdef _WIN32
#define ZRP2P_CALL __stdcall
#else
#define ZRP2P_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Task types. */
enum {
  ZRP2P_TASK_VOD = 0,
  ZRP2P_TASK_LOOP = 1,
  ZRP2P_TASK_ADVERT = 2,
  ZRP2P_TASK_LOOP_ADVERT = 3,
  ZRP2P_TASK_PREPARE = 4,
  ZRP2P_TASK_PREPARE_ALT = 5,
  ZRP2P_TASK_HOT_SPOT = 6,
  ZRP2P_TASK_OFFLINE_DOWNLOAD = 100,
  ZRP2P_TASK_OFFLINE_PLAY = 101,
  ZRP2P_TASK_UPLOAD = 200,
  ZRP2P_TASK_LIVE = 9999
};
typedef int32_t ZRP2P_TaskType;

/* Events for ZRP2P_PushEvent. */
enum {
  ZRP2P_EVENT_NETWORK_NONE = 1,
  ZRP2P_EVENT_NETWORK_OTHER = 2,
  ZRP2P_EVENT_NETWORK_UNMETERED = 9,
  ZRP2P_EVENT_NETWORK_METERED = 10,
  ZRP2P_EVENT_METERED_DOWNLOAD_PAUSE = 11,
  ZRP2P_EVENT_METERED_DOWNLOAD_RESUME = 12,
  ZRP2P_EVENT_APP_BACKGROUND = 13,
  ZRP2P_EVENT_APP_FOREGROUND = 14,
  ZRP2P_EVENT_SCREEN_ON = 19,
  ZRP2P_EVENT_SCREEN_OFF = 20,
  ZRP2P_EVENT_PROCESS_MODE_2 = 100,
  ZRP2P_EVENT_PROCESS_MODE_1 = 101,
  ZRP2P_EVENT_PROCESS_MODE_0 = 102
};

/* Player states for ZRP2P_SetPlayerState. */
enum { ZRP2P_PLAYER_BUFFERING = 1, ZRP2P_PLAYER_PLAYING = 2 };

/* Messages to a ZRP2P_Callback. A text in wParam is valid only during the call. */
enum {
  ZRP2P_MSG_VINFO_UNPARSABLE = 1,
  ZRP2P_MSG_VINFO_FAILED = 2, /* wParam: the document's "em" */
  ZRP2P_MSG_VINFO_TIMEOUT = 3,
  ZRP2P_MSG_TASK_STOPPED = 4,
  ZRP2P_MSG_DOWNLOAD_ERROR = 5, /* wParam: the HTTP status, or else the error code */
  ZRP2P_MSG_VINFO_REFUSED = 6,  /* wParam: the document's "ret" */
  ZRP2P_MSG_START_PLAY_FAILED = 203,
  ZRP2P_MSG_VINFO_READY = 204,     /* wParam: the document's text */
  ZRP2P_MSG_LOOP_DOWNLOADED = 208, /* wParam, here and below: the file id text */
  ZRP2P_MSG_LOOP_VIDEO_STARTED = 209,
  ZRP2P_MSG_LOOP_ADVERT_STARTED = 210,
  ZRP2P_MSG_ADVERT_DOWNLOADED = 600
};

/* The record that ZRP2P_GetTaskInfo fills. Speeds are in bytes per second, times in seconds. */
typedef struct ZRP2P_TaskInfo {
  int32_t size; /* set by the caller to sizeof(ZRP2P_TaskInfo) */
  char keyId[64];
  char urls[1024];
  int32_t taskId;
  ZRP2P_TaskType taskType;
  int32_t reserved1;
  int32_t httpSpeed;
  int32_t p2pSpeed;
  int32_t uploadSpeed;
  int32_t reserved2;
  int64_t httpBytes;
  int64_t p2pBytes;
  int64_t uploadBytes;
  uint32_t serverIp;
  uint16_t serverPort;
  uint16_t reserved3;
  int32_t playableTime; /* this and the next three are 0 for live tasks */
  int32_t totalTime;
  int32_t tsCount;
  int32_t finishedTsCount;
  uint8_t p2pEnabled;
  uint8_t reserved4[3];
  int32_t lastErrorCode;
  int32_t lastHttpStatus;
  int32_t reserved5;
} ZRP2P_TaskInfo;

/* One holder of a file, as a ZRP2P_QuerySeedCallback receives it. Addresses and ports are in host byte order. */
typedef struct ZRP2P_SeedInfo {
  uint16_t platform;
  uint8_t natType;
  uint8_t reserved1;
  uint32_t innerIp;
  uint16_t innerPort;
  uint16_t reserved2;
  uint32_t publicIp;
  uint16_t publicPort;
  uint16_t reserved3;
  uint32_t punchIp;
  uint16_t punchPort;
  uint8_t reserved4[6];
  int64_t uin;
} ZRP2P_SeedInfo;

/* Callbacks run on the library's threads, or on the host's thread inside an export, and under none of the library's
 * locks: they may call any export but ZRP2P_Uninit. Pointers that they receive are valid only during the call. */
typedef void(ZRP2P_CALL* ZRP2P_Callback)(uintptr_t userData, int32_t taskId, int32_t message, uintptr_t wParam,
                                         uintptr_t lParam);
typedef void(ZRP2P_CALL* ZRP2P_UdpRecvCallback)(uintptr_t userData, const void* data, int32_t length, uint32_t ip,
                                                uint16_t port);
typedef void(ZRP2P_CALL* ZRP2P_QuerySeedCallback)(uintptr_t userData, int32_t fileId, int32_t total,
                                                  const ZRP2P_SeedInfo* seeds, int32_t seedCount);
typedef void(ZRP2P_CALL* ZRP2P_RelayReqCallback)(uintptr_t userData, int64_t targetUin, int32_t channelId,
                                                 uint32_t requesterIp, int32_t requesterPort);
typedef void(ZRP2P_CALL* ZRP2P_RelayRspCallback)(uintptr_t userData, int32_t channelId, int32_t result);

#ifdef __cplusplus
}
#endif

#endif
