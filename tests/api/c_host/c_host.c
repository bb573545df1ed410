/* A host in plain C that is linked to the library. It exits in mid-download, without ZRP2P_Uninit, once the library has
 * the playlist. Usage: c_host URL VIDEO_DIR */
#include <hlsmesh/zrp2p.h>

int main(int argc, char** argv) {
  char playlist[1024];
  int32_t taskId;
  int32_t length = 0;
  if (argc != 3) return 2;
  ZRP2P_SetUserData("video_dir", argv[2]);
  if (!ZRP2P_Init(0)) return 3;
  taskId = ZRP2P_NewTaskByUrl(0, 0, ZRP2P_TASK_VOD, "video", "1", argv[1]);
  if (!ZRP2P_StartTask(taskId)) return 4;
  while (length == 0) length = ZRP2P_GetM3U8(taskId, playlist, sizeof(playlist));
  return length > 0 && ZRP2P_GetTsSize(taskId, "0.ts") >= 0 ? 0 : 5;
}
