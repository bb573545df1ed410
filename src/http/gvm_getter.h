// Torrents from the torrent server, and their files on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/tcp_layer.h"
#include "http/dns_thread.h"
#include "http/gvm_records.h"
#include "http/reportor.h"

namespace zrp2p {

enum GvmCode : int32_t {
  kGvmOk = 0,
  kGvmNoResourceId = 0x10800,
  kGvmDnsFailed = 0x10801,
  kGvmCreateLinkFailed = 0x10802,
  kGvmConnectFailed = 0x10803,
  kGvmConnectTimeout = 0x10804,
  kGvmSendFailed = 0x10805,
  kGvmRecvFailed = 0x10808,
  kGvmClosedByServer = 0x10809,
  kGvmLinkError = 0x1080a,
  kGvmEncodeFailed = 0x1080b,
  kGvmDecodeFailed = 0x1080c,
  kGvmServerError = 0x1080f,  // the answer's own error code is not 0
  kGvmWrongCommand = 0x10810,
  kGvmWrongResource = 0x10811,
  kGvmCheckFailed = 0x10814,  // CheckGvmRsp refused the answer
  kGvmOpenFailed = 0x10817,
  kGvmWriteFailed = 0x10818,
};

class GVMListener {
 public:
  // (kGvmOk, the encoded GvmRsp) or (a GvmCode, nothing), once per request. Called under the TCP layer lock, on the TCP
  // or the timer thread. The getter is idle again and its link is gone; the payload lives for the call.
  virtual void OnGvmReturn(int32_t error, ByteSpan payload) = 0;

 protected:
  ~GVMListener() = default;
};

// The present or last request.
struct GVMState {
  bool working = false;
  int32_t lastError = kGvmOk;
  platform::Endpoint server;
  SvrElapseInfo elapse;  // the first-receive time runs to the end of the answer; there is no total
};

// Asks for one torrent at a time and never retries. Thread-safe: every operation, the destructor too, takes the TCP
// layer lock.
class GVMGetter {
 public:
  // Writes the file, by rename, into the "gvm" folder of the resource's own directory. kGvmOk, kGvmOpenFailed (also for
  // a key or a name that the store refuses) or kGvmWriteFailed.
  static int32_t SaveGvmFile(ByteSpan payload, const std::string& key, const std::string& fileName);

  explicit GVMGetter(GVMListener* listener);
  ~GVMGetter() { Close(); }

  // kGvmOk when the listener will hear the result, and also, doing nothing, while a request is under way. After any
  // other code the listener hears nothing.
  int32_t GetResourceGvm(const std::string& resourceId, int32_t fileIndex, int32_t tsIndex);
  // Abandons the request silently and zeroes the step times.
  void Close();

  bool IsWorking() const { return State().working; }
  GVMState State() const;

 private:
  int32_t ConnectGVMServer();
  bool ConnectAddress(uint32_t ip);
  void SendGVMRequest();
  void HandleGVMRecvData(ByteSpan data);
  void Finish(int32_t error, ByteSpan payload = {});
  void EndRequest();
  std::string ServerText() const;

  void OnDnsReturn(const DnsAnswer& answer);
  void OnGVMConnect(int32_t result);
  void OnGVMRecvData(int32_t result, ByteSpan data);
  void OnGVMError(int32_t code);
  void OnGVMClose();

  GVMListener* const m_pListener;
  publiclib::TcpLink<GVMGetter> m_link;
  DnsQuery m_dns;
  GvmReq m_request;
  GVMState m_state;
  Bytes m_received;
  uint64_t m_nStepStartTime = 0;
};

// The resource's stored torrents; a file that does not load is left out. kGvmOk, or kGvmOpenFailed when the folder
// cannot be listed.
int32_t LoadGvmFiles(const std::string& key, std::vector<GvmRsp>& torrents);
// Nothing unless the file decodes and passes CheckGvmRsp.
std::optional<GvmRsp> LoadGvmFile(const std::string& path);

}  // namespace zrp2p
