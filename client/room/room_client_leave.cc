// Leaving and release: the leave request, then the registry, transports and device in that order.
#include <ctime>

#include "client/report/event_report.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "client/widget/howling_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_data_dump_manage.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "sfuclient.h"

namespace zrtc {
namespace client {
namespace room {

namespace {

// Local time as text, for example "2024-01-02 03:04:05": 19 characters and the closing zero, which
// fit the 32-byte buffer. localtime_r fills the caller's own struct, so threads do not share a
// static one.
std::string formatTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

// Quiets the client first (audio monitors, timers, queued operations), then runs the leave on
// RoomClientThread and waits for it, so the release is done on return. The result is 1 whatever
// leaveRoom_w gives back.
int RoomClient::leaveRoom(int roomId, int peerId, bool sendLeave) {
  RTC_LOG(LS_INFO) << "leaveRoom RoomId:" << roomId << " peerId" << peerId;
  ZRtcGlobalEventMonitor::Instance()->audioCapture.stopMonitor();
  ZRtcGlobalEventMonitor::Instance()->audioPlayout.stopMonitor();
  timerInvoker_.Clear();
  // Operations posted before the leave and not yet run are dropped.
  invoker_.Clear();
  // With a report sink set, the global EventReport is left alone, both here and for the log size
  // below.
  if (!reportSink_) report::EventReport::getInstance()->stopTimeSendServer();
  auto leave = [this, roomId, peerId, sendLeave] {
    const int64_t logSize = reportSink_ ? 0 : report::EventReport::getInstance()->getLocalLogFileSize();
    report("profileEvent", {"1004", "leaveRoom", std::to_string(logSize), sendLeave ? "1" : "0"});
    const std::clock_t start = std::clock();
    leaveRoom_w(roomId, peerId, sendLeave);
    const double ms = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC * 1000.0;
    char duration[64];
    // Fixed six decimals: 12.5 ms becomes "12.500000".
    std::snprintf(duration, sizeof(duration), "%.6f", ms);
    report("profileEvent", {"1004", "dur_leaveRoom", duration, ""});
  };
  // On the room thread the leave runs in place; from another thread Invoke blocks until it has
  // run.
  if (roomClientThread_->IsCurrent()) {
    leave();
  } else {
    roomClientThread_->Invoke<void>(RTC_FROM_HERE, leave);
  }
  return 1;
}

// Runs on RoomClientThread, called from leaveRoom. The order matters: the leave request needs the
// signalling link, which releaseRoom then cuts.
bool RoomClient::leaveRoom_w(int roomId, int peerId, bool sendLeave) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "leaveRoom_w RoomId:" << roomId << " peerId" << peerId;
  virtualBgEnabled_.clear();
  beautyEffectEnabled_.clear();
  roomManager_->setSubscribeMillionStream(false);
  rtc::ZRtcDataDumpManage::Instance()->releaseAll();
  // The request is left out when the caller does not want it, when the server closed the link
  // itself, or when the network is not good; the local release below happens in all cases.
  if (sendLeave && !isCloseBySignalServer && signal_manager_->GetNetWorkStats() == signal::kSignalNetGood) {
    // Answered or not within "signal_leave_room_timeout"; the answer is not looked at.
    signal_manager_->RequestSync("ZRTC:Signal:LeaveRoom", signal::getLeaveRoom(roomId, peerId), nullptr, nullptr);
  }
  // Set before releaseRoom, which asks isOnline() to choose between a full release of the registry
  // and one that spares the data streams.
  roomManager_->setRoomState(RoomState::kOffline);
  roomManager_->setReconnectState(ReconnectState::kNone);
  releaseRoom(sendLeave);
  sendTransportListener_.reset();
  // Drops what was posted since leaveRoom cleared the queue, before the objects such work would
  // use are let go.
  invoker_.Clear();
  howlingDetectCallback_ = nullptr;
  howlingController_.reset();
  clearPushedFrameState();
  // The observer is taken off while factory_ is still held; the pointer is dropped two lines
  // below.
  if (enable_mas_ && factory_) factory_->SetMASObserver(nullptr);
  peerConnectionOptions_.reset();
  factory_ = nullptr;
  return true;
}

// Shared by leaveRoom_w and reset, which both hold mutex_ when they call it; it takes no lock
// itself.
void RoomClient::releaseRoom(bool disconnect) {
  RTC_LOG(LS_INFO) << "----releaseRoom";
  signal_manager_->DisConnect(signalType_ == 0, disconnect);
  RTC_LOG(LS_INFO) << "----releaseRoom signal_manager_->DisConnect()";
  // The records' media objects point into the transports: release them first.
  if (roomManager_->isOnline()) {
    roomManager_->removeConsumerUnType(stream::StreamType::kData);
    roomManager_->removeProducerUnType(stream::StreamType::kData);
    roomManager_->closeConsumerByType(stream::StreamType::kData);
    roomManager_->closeProducerByType(stream::StreamType::kData);
    roomManager_->releaseMillionStream();
  } else {
    roomManager_->releaseRoom();
  }
  RTC_LOG(LS_INFO) << "----releaseRoom roomManager_ clean";
  if (sendTransport_) {
    // A transport may have been closed already, so it is asked first; either way the pointer is
    // dropped.
    if (!sendTransport_->IsClosed()) sendTransport_->Close();
    sendTransport_.reset();
  }
  RTC_LOG(LS_INFO) << "----releaseRoom sendTransport_ delete";
  if (recvTransport_) {
    if (!recvTransport_->IsClosed()) recvTransport_->Close();
    recvTransport_.reset();
  }
  RTC_LOG(LS_INFO) << "----releaseRoom recvTransport_ delete";
  device_.reset();
  RTC_LOG(LS_INFO) << "----releaseRoom device_ reset";
  userInfo_.sid.clear();
  userInfo_.userMode = 2;
  millionAudioInfo_ = nullptr;
  routerRtpCapabilities_ = nullptr;
}

// Releases the connection but keeps the factory and the room state, so an online room goes through
// the branch that spares data streams.
void RoomClient::reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  releaseRoom(true);
  RTC_LOG(LS_INFO) << "[" << formatTime() << "]----Reset\n";
  // releaseRoom has just dropped the device, so a new one is made for the next connection.
  if (!device_) {
    device_ = std::make_unique<sfuclient::Device>();
    sfuclient::Initialize();
  }
  disconnectSignal();
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
