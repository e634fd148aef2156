// ZRtcRoomContextImp: the room's one door to the room client. Downward it turns the requests of the room and
// its users into room-client operations (JSON texts, tracks, encodings) or hands them to the platform wrapper
// and the audio engine; upward it is the room client's listener and hands every report to the room.
//
// Threads: requests come on sdk_thread. The listener's reports arrive on RoomClientThread (a few on media
// threads); each is posted to the report thread (the room's sdk_thread) and handled there in arrival order, so
// the room, its users and their tables have one owner thread. A report made before the room client left its
// room is dropped. leaveRoom and the custom signals wait for RoomClientThread, which never waits for the
// report thread.
#ifndef ZCONTEXT_ZRTC_ROOM_CONTEXT_IMP_H_
#define ZCONTEXT_ZRTC_ROOM_CONTEXT_IMP_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZContext/i_rtc_context.h"
#include "ZContext/i_rtc_room_context.h"
#include "api/rtp_parameters.h"
#include "client/room/room_client.h"
#include "rtc_base/async_invoker.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace ZRtcEngine {

class ZRtcRoomContextImp : public IRtcRoomContext, public zrtc::client::room::RoomClient::Listener {
 public:
  using RoomClient = zrtc::client::room::RoomClient;

  // Without a room client one is made. `reportThread` is where the reports are handled.
  ZRtcRoomContextImp(IRtcContext* context, rtc::Thread* reportThread, std::shared_ptr<RoomClient> roomClient = nullptr,
                     VideoCaptureManagerGetter captureManager = VideoCaptureManagerGetter());
  ~ZRtcRoomContextImp() override;
  ZRtcRoomContextImp(const ZRtcRoomContextImp&) = delete;
  ZRtcRoomContextImp& operator=(const ZRtcRoomContextImp&) = delete;

  // IRtcRoomContext.
  IRtcContext* getRtcContext() override { return rtcContext_; }
  int joinRoom(const std::string& joinJson) override;
  int leaveRoom() override;
  void setObserver(IRtcRoomContextObserver* observer) override { observer_ = observer; }
  int startPublishVideoStream(int index, const VideoEncoderConfiguration& config, IRtcLocalUser* localUser) override;
  int startPublishAudioStream() override;
  int stopPushStream(const std::string& streamId) override;
  int subscribeAudioStream(const std::string& streamId) override;
  int unSubscribeStream(const std::string& streamId) override;
  int subscribeVideoStream(const std::string& streamId, int spatialLayer, int subModel) override;
  int renderVideoStream(webrtc::MediaStreamTrackInterface* track, void* view, const std::string& renderJson) override;
  int renderVideoSource(webrtc::VideoTrackSourceInterface* source, void* view, const std::string& renderJson) override;
  int startPublishMixStream(const std::string& paramJson) override;
  int stopPublishMixStream() override;
  int sendSEIMsg(const std::string& message, const std::string& streamId) override;
  int customSignalToRoom(const std::string& eventName, const std::string& data) override;
  int customSignalToPeer(int targetPeerId, const std::string& eventName, const std::string& data) override;
  int pushEncodedVideoFrame(const std::string& streamId, const VideoFrame& frame) override;
  int setAudioCaptureVolume(int channel, int volume) override;
  int enableInEarMonitoring(bool enabled) override;
  int connectOtherRoom(const std::string& paramJson) override;
  int disconnectOtherRoom(const std::string& paramJson) override;
  int subscribeMillionAudio() override;
  int unSubscribeMillionAudio() override;
  void changeVideoStream(std::string streamId, int modelType, int streamType) override;
  int mixExternalAudioData(const AudioFrame& frame) override;
  int mixShareAudioData(const AudioFrame& frame) override;
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, const std::string& streamId) override;
  int getSDKStats() override;
  void onTimerTick() override {}
  void sendEventReport(const std::string& name, int level, std::vector<std::string>& args) override;

  // RoomClient::Listener.
  std::string OnStartConnection() override { return std::string(); }
  void OnNetworkState(const std::vector<zrtc::client::room::ZRTCNetWorkInfo>&) override {}
  void OnNetworkState(const std::string&) override {}
  void OnSignalWorkWeak() override {}
  void OnRoomResponse(int code, int type, std::string json) override;
  void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string peerId, std::string streamId,
                     bool producerPaused) override;
  void OnNewDataConsumer(std::string, std::string) override {}
  void OnDataMessage(std::string, std::string, unsigned char*, unsigned long, bool) override {}
  void OnProducerClosed(std::string kind, std::string streamId) override;
  void OnConsumerClosed(std::string kind, std::string peerId, std::string streamId) override;
  void OnDataConsumerClosed(std::string, std::string) override {}
  void OnSelectAdapterChange(rtc::AdapterInfo) override {}
  void OnKeyFrameRequested(std::string streamId) override;
  void OnTargetBitrateUpdated(std::string streamId, unsigned int bitrate) override;
  void OnMediaNetWorkChange(bool) override {}
  void OnSEIMessageReceived(const std::string& streamId, const std::string& message) override;
  void OnChangeVideoEncoderFromH265toH264() override {}

  // Publishing (reached through startPublishVideoStream).
  int publishCameraStream(const VideoEncoderConfiguration& config, IRtcLocalUser* localUser);
  int publishScreenStream(const VideoEncoderConfiguration& config);
  // The one camera layer of a publish, and of every later change to it.
  static std::vector<webrtc::RtpEncodingParameters> buildSingleStreamEncodings(const VideoEncoderConfiguration& config);
  static std::vector<webrtc::RtpEncodingParameters> buildScreenEncodings(const VideoEncoderConfiguration& config);
  static std::string cameraAppData(const VideoEncoderConfiguration& config);
  static std::string screenAppData(const VideoEncoderConfiguration& config);
  static std::string audioAppData();

 private:
  // Runs `report` on the report thread unless the room client left its room since, or no observer is set.
  template <class F>
  void deliver(const char* what, F&& report) {
    const uint64_t session = session_.load();
    auto run = [this, what, session, report = std::forward<F>(report)]() mutable {
      if (session != session_.load()) {
        RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::" << what << " [ROOM] dropped: made before the room was left";
        return;
      }
      if (observer_) report();
    };
    if (!reportThread_) {
      run();
      return;
    }
    invoker_.AsyncInvoke<void>(RTC_FROM_HERE, reportThread_, std::move(run));
  }
  // On the report thread.
  void handleRoomResponse(int code, int type, const std::string& json);
  void handleCustomMessage(int type, const std::string& json);
  IRtcContextWrapper* wrapper() const;
  IRtcAudioEngine* audioEngine() const;

  IRtcRoomContextObserver* observer_ = nullptr;
  IRtcContext* const rtcContext_;
  rtc::Thread* const reportThread_;
  const VideoCaptureManagerGetter captureManager_;
  // Counts the room client's leaves; a report carries the count of when it was made.
  std::atomic<uint64_t> session_{0};
  rtc::AsyncInvoker invoker_;
  std::shared_ptr<RoomClient> roomClient_;
};

}  // namespace ZRtcEngine

#endif  // ZCONTEXT_ZRTC_ROOM_CONTEXT_IMP_H_
