#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_buffer.h"
#include "base/tcp_layer.h"
#include "base/thread.h"
#include "http/reportor.h"
#include "p2p/address_records.h"
#include "p2p/upload_test_messages.h"
#include "wire/video_packet.h"

namespace zrp2p {

enum UploadTestCode : int32_t {
  kUploadTestOk = 0x10450,
  kUploadTestNoLink = 0x10451,
  kUploadTestConnectFailed = 0x10452,
  kUploadTestLoginNotSent = 0x10453,
  kUploadTestLoginTimeout = 0x10454,
  kUploadTestLoginRefused = 0x10455,
  kUploadTestLinkError = 0x10456,
  kUploadTestResultTimeout = 0x10457,
  kUploadTestFailed = 0x10458,
  kUploadTestBusyOrClosed = 0x10459,
  kUploadTestUnreachable = 0x1045a,
  kUploadTestDnsFailed = 0x1045b,
};

using UploadTestInfo = AddressRecord;  // its value is a speed, its address a local one

// Finds how fast this player can upload and sets SharedState::UploadTestSpeed and SharedState::MaxUploadChannels: from
// "uploadTest.dat" when that has a recent speed for the local address, or else by pushing data at the test server. The
// whole test runs on the tester's thread; the TCP layer only hands it the link's events.
//
// Start is safe under the session lock and does nothing more until StopAndWait, even when the thread has finished. The
// thread takes the TCP layer lock, so StopAndWait is called without any lock, after the tracker clients have stopped.
class UploadTester : public publiclib::ThreadT<UploadTester> {
 public:
  static UploadTester& Instance();

  UploadTester() : ThreadT(this, &UploadTester::UploadThread) {}
  ~UploadTester() override { StopAndWait(); }

 private:
  // What the link has told, guarded by the TCP layer lock.
  struct Inbox {
    std::optional<int32_t> connectResult;
    ByteBuffer stream;
    std::optional<UploadTestCode> failure;
  };

  void UploadThread();
  void LoadUploadTestInfo();
  void SaveUploadTestInfo() const;
  int32_t GetLocalUploadSpeed(uint32_t localIp);

  bool Connect();
  UploadTestCode CreateConnection();
  void RunTest();
  UploadTestCode SendLogin();
  // False when the test is over.
  bool OnLoginRsp(const UploadTestLoginRsp& answer);
  void SendDataToServer(uint32_t durationMs, uint32_t maxBytes);
  void OnResultRsp(const UploadTestResultRsp& answer);

  // These two give nothing when the thread is told to stop; the second also once it has reported the link's failure.
  std::optional<int32_t> AwaitConnect();
  std::optional<CVideoPacket> AwaitFrame();
  // Adds the bytes that went out to `total`. False when some did not.
  bool SendFrame(ByteSpan frame, int64_t& total);
  // Counts a retry; false when none is left.
  bool MayRetry();
  void ReportStep(UploadTestCode code) const;
  void ReportFailure(UploadTestCode code) const;

  void OnConnect(int32_t result);
  void OnRecv(int32_t result, ByteSpan data);
  void OnError(int32_t code);
  void OnClose();
  void Fail(UploadTestCode code);

  // The thread's own.
  AddressRecordFile m_results{"uploadTest.dat", sizeof(int32_t)};
  platform::Endpoint m_server;
  int32_t m_nRetryTimes = 0;
  uint32_t m_nUin = 0;
  bool m_bDataSent = false;
  uint64_t m_nStepStart = 0;
  SvrElapseInfo m_elapse;

  Inbox m_inbox;
  publiclib::TcpLink<UploadTester> m_link{
      this, {&UploadTester::OnConnect, &UploadTester::OnRecv, &UploadTester::OnError, &UploadTester::OnClose}};
};

}  // namespace zrp2p
