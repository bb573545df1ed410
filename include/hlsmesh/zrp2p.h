/* hlsmesh: HLS video from CDN servers and from other viewers. This is the host's only header.
 *
 * To play a video: ZRP2P_SetUserData("video_dir", ...), ZRP2P_Init, ZRP2P_NewTaskByUrl, ZRP2P_StartTask; poll
 * ZRP2P_GetM3U8 for the local playlist and read its segments with ZRP2P_GetTsSize and ZRP2P_ReadTsData; then
 * ZRP2P_StopTask, ZRP2P_DelTask and ZRP2P_Uninit.
 *
 * Any thread may call any function. None waits for the network: a read answers 0 until its data is there. Unless its
 * comment says otherwise, a function fails (-1, or 0 where that is its "no") or does nothing while the library is not
 * initialised and for a task id that is unknown. Texts end in a zero and are copied. A URL list is one text with ";"
 * between the URLs, which are tried in turn. They are "http://" URLs of media playlists: a master playlist fails.
 *
 * A host that finds the functions by name on Windows uses the names of the export table. Where that is a decorated
 * name, it follows the declaration. On Linux all names are plain. The library also offers libsodium's ChaCha20,
 * Poly1305, SHA-256, random-byte and guarded-memory functions under their own names. */
#ifndef HLSMESH_ZRP2P_H
#define HLSMESH_ZRP2P_H

#include <stdint.h>

#ifdef _WIN32
#define ZRP2P_API
#define ZRP2P_CALL __stdcall
#else
#define ZRP2P_API __attribute__((visibility("default")))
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

/* The id under which the loop tasks are read, as one playlist. */
enum { ZRP2P_LOOP_PLAY_ID = 9999 };
/* The id of the tasks that the library makes to answer other viewers for a video that no task of the host holds, one
 * for each video; ZRP2P_GetTaskInfoEx of it describes the oldest. The library may end one that is idle, and a new one
 * counts from 0. */
enum { ZRP2P_UPLOAD_TASK_ID = 1000 };

/* Results. */
enum {
  ZRP2P_OK = 0,
  ZRP2P_ERR_FAILED = -1, /* not initialised, no such task, or a task that cannot do this */
  ZRP2P_ERR_BUFFER_TOO_SMALL = -2,
  ZRP2P_ERR_VINFO_UNPARSABLE = -2, /* from ZRP2P_NewTaskByVinfo */
  ZRP2P_ERR_INVALID_ARGUMENT = -3,
  ZRP2P_ERR_HTTP_STATUS = -4, /* the last URL answered with an error status other than 403 and 404 */
  ZRP2P_ERR_DOWNLOAD = -5,    /* any other failure to download */
  ZRP2P_ERR_TASK_STOPPED = -6,
  ZRP2P_ERR_OUT_OF_RANGE = -7, /* the offset lies outside the segment */
  ZRP2P_ERR_NO_LOOP_TASK = -8,
  ZRP2P_ERR_SEGMENT_SKIPPED = -9, /* loop playback gave up on this segment: go on with the next */
  ZRP2P_ERR_HTTP_NOT_FOUND = -10,
  ZRP2P_ERR_HTTP_FORBIDDEN = -11,
  ZRP2P_ERR_LIVE_SEGMENT_GONE = -12, /* go on with the next */
  ZRP2P_ERR_REMOVE_OFFLINE = -13,
  ZRP2P_ERR_OFFLINE_PLAYLIST = -14
};

/* Configuration types for ZRP2P_SetConfig. */
enum { ZRP2P_CONFIG_SETTINGS = 0 };

/* Levels for ZRP2P_Log. */
enum { ZRP2P_LOG_DEBUG = 10, ZRP2P_LOG_INFO = 20, ZRP2P_LOG_WARN = 30, ZRP2P_LOG_ERROR = 40 };

/* NAT types. */
enum {
  ZRP2P_NAT_OPEN = 0,
  ZRP2P_NAT_FULL_CONE = 1,
  ZRP2P_NAT_ADDRESS_RESTRICTED = 2,
  ZRP2P_NAT_PORT_RESTRICTED = 3,
  ZRP2P_NAT_SYMMETRIC = 4,
  ZRP2P_NAT_UNKNOWN = 5
};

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
 * locks: they may call any export but ZRP2P_Uninit. Pointers that they receive are valid only during the call. A
 * message that a callback's own call would repeat, for the same task, is not sent. */
typedef void(ZRP2P_CALL* ZRP2P_Callback)(uintptr_t userData, int32_t taskId, int32_t message, uintptr_t wParam,
                                         uintptr_t lParam);
typedef void(ZRP2P_CALL* ZRP2P_UdpRecvCallback)(uintptr_t userData, const void* data, int32_t length, uint32_t ip,
                                                uint16_t port);
typedef void(ZRP2P_CALL* ZRP2P_QuerySeedCallback)(uintptr_t userData, int32_t fileId, int32_t total,
                                                  const ZRP2P_SeedInfo* seeds, int32_t seedCount);
typedef void(ZRP2P_CALL* ZRP2P_RelayReqCallback)(uintptr_t userData, int64_t targetUin, int32_t channelId,
                                                 uint32_t requesterIp, int32_t requesterPort);
typedef void(ZRP2P_CALL* ZRP2P_RelayRspCallback)(uintptr_t userData, int32_t channelId, int32_t result);

/* ---- Start-up, shut-down and settings. All of these work whether or not the library is initialised. ---- */

/* Starts the library. `appInfoJson` may be null; it names the host ("AppVersion", "OSVersion", "GUID", "Platform") and
 * may hold settings. 1 when the library runs afterwards, else 0. The log and the state files lie in Marvolt/Halvio
 * under the user's application-data folder; the host creates that folder and its subfolder Log. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_Init(const char* appInfoJson);
/* Destroys every task and ends every thread, so that the library can be unloaded or started again. It waits for running
 * callbacks, and closes the log until the next ZRP2P_Init. A library that is unloaded without it stays in memory. */
ZRP2P_API void ZRP2P_CALL ZRP2P_Uninit(void);
ZRP2P_API const char* ZRP2P_CALL ZRP2P_GetVersion(void);
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetVersionNum(void);
/* Applies the settings of a JSON object. Other types than ZRP2P_CONFIG_SETTINGS are ignored. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetConfig(int32_t configType, const char* json);
/* Takes the same text as ZRP2P_Init. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetServerConfig(const char* json); /* _ZRP2P_SetServerConfig@4 */
/* "video_dir" (the disk store lies in its subfolder hls), "cache_dir" and "data_dir" name folders, which are created.
 * "cache_mode" sets the memory budget: 0 all of "max_use_memory" (MiB), 1 half of it, 2 30 MiB, 3 5 MiB. Others:
 * "max_cache_size_mb", "upload_speed_kb", "platform", "network_type" and the host's facts for the statistics. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetUserData(const char* key, const char* value);
/* Does nothing. */
ZRP2P_API void ZRP2P_CALL ZRP2P_ClearUserData(void); /* _ZRP2P_ClearUserData@0 */
/* The callback for all messages. A task takes a copy when it is created. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetCallbackFunc(ZRP2P_Callback callback, uintptr_t userData);
/* The function is never called: the library writes its own log. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_SetLogFunc(void (*function)(void)); /* _ZRP2P_SetLogFunc@4 */
/* Writes "[tag] text" to the library's log. */
ZRP2P_API void ZRP2P_CALL ZRP2P_Log(uint32_t level, const char* tag, const char* text);

/* ---- Creating tasks. Each returns the task id, which is 1 or more. A task downloads once it is started. ----
 *
 * A video is known to the disk store and to other viewers by its key, which must be a plain file name. A key that is
 * not, or that is too long, fails the call. A healthy task of the same key is reused under the new id. */

/* A live task, whatever the type, which only shapes the id. Its key is the first URL's "stream_id" parameter, else the
 * playlist's name, else `programId`. It shares with other viewers when a URL holds "HLSP2P=1". */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_NewTask(const char* programId, const char* taskGuid, const char* urls,
                                           ZRP2P_TaskType taskType, int32_t unused1, int32_t unused2);
/* A `taskId` below 1 has one made. The key, of at most 62 characters, is the first URL's "keyid" parameter + ".hls",
 * else "vid.format.hls". An advert that lacks either text takes both from the parameters "vids" and "defn". A live
 * task's key is as for ZRP2P_NewTask, with `vid` as the last resort. An offline download always gets a new id. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_NewTaskByUrl(int32_t taskId, int32_t mediaType, ZRP2P_TaskType taskType,
                                                const char* vid, const char* format, const char* urls);
/* Takes key and URLs from a video-information document. A bad one also sends one of the ZRP2P_MSG_VINFO_ messages. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_NewTaskByVinfo(int32_t taskId, int32_t mediaType, ZRP2P_TaskType taskType,
                                                  const char* vid, const char* format, const char* vinfoXml);
/* Returns the id at once. The task exists when ZRP2P_MSG_VINFO_READY arrives: during this call when a healthy task
 * holds the video, else after the host has fetched the document and passed it to ZRP2P_SetVInfoXml. On the desktop and
 * the mobile platforms a request that waits for its document outlasts ZRP2P_StopTask and a restart of the library. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_StartPlayByVid(int32_t downloadType, const char* vid, const char* format,
                                                  uint8_t isCharge, int32_t startTime, int32_t endTime,
                                                  ZRP2P_TaskType taskType,
                                                  int32_t unused); /* _ZRP2P_StartPlayByVid@32 */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetVInfoXml(int32_t taskId, const char* vinfoXml,
                                            int32_t requestType); /* _ZRP2P_SetVInfoXml@12 */

/* ---- Controlling tasks ---- */

/* 1 when the task runs afterwards, else 0. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_StartTask(int32_t taskId);
/* A task that was handed out under several ids stops with the last. The id of any loop task stops the whole loop. */
ZRP2P_API void ZRP2P_CALL ZRP2P_StopTask(int32_t taskId);
/* Stops the task and gives it up. What it has stored on disk stays. */
ZRP2P_API void ZRP2P_CALL ZRP2P_DelTask(int32_t taskId);
/* Does nothing. */
ZRP2P_API void ZRP2P_CALL ZRP2P_DelAllTask(void); /* _ZRP2P_DelAllTask@0 */
/* Downloads from `startTime` seconds after the start to `endTime` seconds before the end. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_SetPlayTime(int32_t taskId, int32_t startTime, int32_t endTime);
/* Replaces the URL list. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_SetTaskUrl(int32_t taskId, const char* urls);
/* Names the playback in the statistics. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetTaskGUID(int32_t taskId, const char* guid);
/* Marks a paid video. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetIsCharge(int32_t taskId, int32_t isCharge);
/* The mode is kept with the task's cache; nothing acts on it. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetTaskStorageMode(int32_t taskId, int32_t mode); /* _ZRP2P_SetTaskStorageMode@8 */
/* Replaces the callback for the messages about this task's playback. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetTaskCallback(int32_t taskId, ZRP2P_Callback callback,
                                                uintptr_t userData); /* _ZRP2P_SetTaskCallback@12 */
/* A number that the task keeps for the host; 0 without a task. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetGlobalErrorCode(int32_t taskId, int32_t errorCode); /* _ZRP2P_SetGlobalErrorCode@8 */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetGlobalErrorCode(int32_t taskId);                 /* _ZRP2P_GetGlobalErrorCode@4 */
/* The player no longer waits for this segment. */
ZRP2P_API void ZRP2P_CALL ZRP2P_CloseRequest(int32_t taskId, const char* fileName); /* _ZRP2P_CloseRequest@8 */
/* Drops the task's segments, except the disk copies of an offline download. */
ZRP2P_API void ZRP2P_CALL ZRP2P_ReleaseTaskMemory(int32_t taskId); /* _ZRP2P_ReleaseTaskMemory@4 */
/* The same for every task, unless something plays. */
ZRP2P_API void ZRP2P_CALL ZRP2P_ReleaseAllTaskMemory(void); /* _ZRP2P_ReleaseAllTaskMemory@0 */
/* Deletes the tasks of paid videos, and their saved playlists. */
ZRP2P_API void ZRP2P_CALL ZRP2P_ClearChargeVideoInfo(void);
/* Deletes the saved playlist of the task whose key is `keyId` + ".hls". */
ZRP2P_API void ZRP2P_CALL ZRP2P_ClearM3u8(const char* keyId); /* _ZRP2P_ClearM3u8@4 */
/* The seconds that the player holds in its own buffer. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetRemainTime(int32_t taskId, float seconds); /* _ZRP2P_SetRemainTime@8 */
/* The seconds of advert still to play, which give the video behind it time. Works at any time; returns `seconds`. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_SetAdvRemainTime(int32_t seconds); /* _ZRP2P_SetAdvRemainTime@4 */
/* Says that the host plays something outside this library's tasks. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetHasDependencyTask(uint8_t hasTask); /* _ZRP2P_SetHasDependencyTask@4 */

/* ---- Playing. A read gives a length, 0 for "not yet", or a negative result. ---- */

/* The local playlist, whose segments are named "<number>.ts". Go by the length: the text may lack a closing zero. A
 * live or loop playlist shows a few segments from the read position on. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetM3U8(int32_t taskId, char* buffer, int32_t size); /* _ZRP2P_GetM3U8@12 */
/* Asking for a segment that is missing fetches it at once: this is how a player seeks. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetTsSize(int32_t taskId, const char* fileName); /* _ZRP2P_GetTsSize@8 */
/* May give fewer bytes than asked for. The task becomes the one that is being read. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_ReadTsData(int32_t taskId, const char* fileName, int32_t offset, void* buffer,
                                              int32_t size); /* _ZRP2P_ReadTsData@20 */
/* Only makes the task the one that is being read. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetMediaData(int32_t taskId, void* buffer, int32_t size);
/* The task's video-information document; 0 when it has none. `length` is set even when the buffer is too small. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetTaskVinfo(int32_t taskId, char* buffer, int32_t size,
                                                int32_t* length); /* _ZRP2P_GetTaskVinfo@16 */
/* The CDN URL of the task that is being read, without a closing zero. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetCurrentPlayCDNURL(char* buffer, int32_t size); /* _ZRP2P_GetCurrentPlayCDNURL@8 */
/* ZRP2P_LOOP_PLAY_ID. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetLoopID(int32_t unused);

/* ---- Task information. Each gives 0 for a task that it cannot describe, but ZRP2P_GetTaskType -1. ---- */

/* 1 on success. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetTaskInfo(int32_t taskId, ZRP2P_TaskInfo* info);
/* 1 on success, with a JSON object, cut to fit: "taskID", "taskType", "keyID"; the bytes "http", "p2p", "upload";
 * "httpSpeed", "p2pSpeed", "uploadSpeed"; "totalTsNum", "playableTsNum", "playableTime", "cacheSize" and
 * "offlineErrorCode", which is not 0 after an HTTP error status and for as long as a segment cannot be saved. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetTaskInfoEx(int32_t taskId, int32_t unused, char* buffer,
                                                 int32_t size); /* _ZRP2P_GetTaskInfoEx@16 */
ZRP2P_API ZRP2P_TaskType ZRP2P_CALL ZRP2P_GetTaskType(int32_t taskId);
/* KiB per second; 0 at a moment when the library's own threads are busy with the tasks. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetDownloadSpeed(int32_t taskId, int32_t unused); /* _ZRP2P_GetDownloadSpeed@8 */
/* Seconds. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetTotalTime(int32_t taskId); /* _ZRP2P_GetTotalTime@4 */
/* The seconds and the bytes of the complete segments from the one that is being read, or else the first, up to the
 * first that is missing. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetCurrentBufferTime(int32_t taskId); /* _ZRP2P_GetCurrentBufferTime@4 */
ZRP2P_API int64_t ZRP2P_CALL ZRP2P_GetCurrentBufferSize(int32_t taskId); /* _ZRP2P_GetCurrentBufferSize@4 */

/* ---- Offline downloads. Each returns 0 or a negative result. ---- */

/* Writes a playlist that points at the stored files of the key `keyId` + ".hls", for any player, and gives its path. It
 * needs "video_dir" but not ZRP2P_Init. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_GetOfflineM3U8Path(const char* keyId, char* buffer, int32_t size,
                                                      int32_t unused); /* _ZRP2P_GetOfflineM3U8Path@16 */
/* These turn a download into cached video, which is deleted when room is needed. */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_RemoveOfflineCache(const char* vid, const char* format,
                                                      int32_t reason); /* _ZRP2P_RemoveOfflineCache@12 */
ZRP2P_API int32_t ZRP2P_CALL ZRP2P_DeleteOfflineCache(const char* keyId, int32_t reason);

/* ---- The host's state ---- */

ZRP2P_API void ZRP2P_CALL ZRP2P_PushEvent(int32_t event); /* _ZRP2P_PushEvent@4 */
/* ZRP2P_EVENT_APP_BACKGROUND or ZRP2P_EVENT_APP_FOREGROUND. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetAppState(int32_t state);
/* For the task that is being read. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetPlayerState(int32_t state);
/* {"storage_devices": [{"kind", "storage_device_path", "total_size", "available_storage_size", "is_removable"}]}, with
 * sizes in MiB. The device that holds "video_dir" bounds the disk cache. Works at any time. */
ZRP2P_API void ZRP2P_CALL ZRP2P_SetStorageDevicesInfo(const char* json); /* _ZRP2P_SetStorageDevicesInfo@4 */

/* ---- The UDP socket, tracker and punch server, for the host's own use. Addresses are in host byte order. The setters
 * work at any time and return the callback. ---- */

/* The bytes sent, or -1. */
ZRP2P_API int32_t ZRP2P_CALL SendUdpData(const void* data, int32_t length, uint32_t ip, uint16_t port, int32_t flags);
/* Receives the datagrams that are none of the library's. */
ZRP2P_API ZRP2P_UdpRecvCallback ZRP2P_CALL SetUdpRecvCallback(ZRP2P_UdpRecvCallback callback, uintptr_t userData);
/* Asks the tracker for `count` holders of a file. 0 when the query was sent; -1 for file id 0, else an error code. */
ZRP2P_API int32_t ZRP2P_CALL QuerySeed(uint32_t fileId, int32_t count);
ZRP2P_API ZRP2P_QuerySeedCallback ZRP2P_CALL SetQuerySeedCallback(ZRP2P_QuerySeedCallback callback, uintptr_t userData);
/* Asks the punch server of another player to have it punch towards this one. 0 when sent, else an error code. */
ZRP2P_API int32_t ZRP2P_CALL RelayPunchReq(int32_t channelId, uint32_t uinLow, uint32_t uinHigh, uint32_t punchIp,
                                           uint32_t punchPort);
ZRP2P_API ZRP2P_RelayReqCallback ZRP2P_CALL SetRelayReqCallback(ZRP2P_RelayReqCallback callback, uintptr_t userData);
ZRP2P_API ZRP2P_RelayRspCallback ZRP2P_CALL SetRelayRspCallback(ZRP2P_RelayRspCallback callback, uintptr_t userData);
/* How to reach a peer of that NAT type from here: 0 directly, 1 by punching, 2 not at all; 3 for no NAT type. */
ZRP2P_API int32_t ZRP2P_CALL TestPunchType(int32_t peerNatType);
ZRP2P_API int32_t ZRP2P_CALL GetNATType(void); /* _GetNATType@0 */
/* Fills those that are not null; the outer address is the one that the tracker sees. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL GetUdpIPAndPort(uint32_t* localIp, uint16_t* localPort, uint32_t* outerIp,
                                             uint16_t* outerPort);
/* The tracker's number for this player; 0 before the first login. */
ZRP2P_API int64_t ZRP2P_CALL GetPeerServerUin(void); /* _GetPeerServerUin@0 */
/* Tells the tracker which files this player has gained and lost. Returns 0. */
ZRP2P_API int32_t ZRP2P_CALL ReportFileID(const uint32_t* added, int32_t addedCount, const uint32_t* removed,
                                          int32_t removedCount);

#ifdef __cplusplus
}
#endif

#endif
