// The fixture of the room's tests: the room object and its room context built on a thread named sdk_thread,
// over a fake room client, a fake engine context and a real capture manager, on fake time. The test raises
// the room client's reports through the room context's listener and waits until the room handled them.
#ifndef ZROOM_TESTING_ROOM_FIXTURE_H_
#define ZROOM_TESTING_ROOM_FIXTURE_H_

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZContext/zrtc_room_context_imp.h"
#include "ZEngine/testing/fake_context.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "ZRoom/testing/fake_room_client.h"
#include "ZRoom/testing/recording_room_observer.h"
#include "ZRoom/zrtc_local_user_imp.h"
#include "ZRoom/zrtc_remote_user_imp.h"
#include "ZRoom/zrtc_room_imp.h"
#include "client/signal/signal_label.h"
#include "pc/audio_track.h"
#include "pc/video_track.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"

namespace ZRtcEngine {
namespace testing {

class RoomTest : public ::testing::Test {
 protected:
  RoomTest() {
    sdk_ = rtc::Thread::Create();
    sdk_->SetName("sdk_thread", nullptr);
    sdk_->Start();
    client_ = std::make_shared<FakeRoomClient>();
    capture_ = std::make_unique<ZRtcVideoCaptureManager>();
    context_.device_info = &device_;
    OnSdk([this] {
      VideoCaptureManagerGetter capture = [this] { return capture_.get(); };
      roomContext_ = std::make_shared<ZRtcRoomContextImp>(&context_, sdk_.get(), client_, capture);
      room_ = std::make_unique<ZRtcRoomImp>(&context_, roomContext_, capture);
      room_->setObserver(&observer_);
    });
  }
  ~RoomTest() override {
    OnSdk([this] {
      room_.reset();
      roomContext_.reset();
    });
    sdk_->Stop();
  }

  // Runs `work` on sdk_thread and waits for it.
  template <class F>
  auto OnSdk(F&& work) -> decltype(work()) {
    return sdk_->Invoke<decltype(work())>(RTC_FROM_HERE, std::forward<F>(work));
  }
  // Waits until sdk_thread ran what was posted to it so far.
  void Flush() {
    std::promise<void> done;
    sdk_->PostTask(RTC_FROM_HERE, [&done] { done.set_value(); });
    done.get_future().wait();
  }
  zrtc::client::room::RoomClient::Listener* listener() { return roomContext_.get(); }
  // The room client's report, as RoomClientThread would make it.
  void Report(int code, int type, const std::string& json) {
    listener()->OnRoomResponse(code, type, json);
    Flush();
  }
  void Report(int type, const nlohmann::json& doc) { Report(1, type, doc.dump()); }

  JoinRoomParams Params(const std::string& user = "alice") {
    JoinRoomParams params;
    params.roomId = "room-1";
    params.userId = user;
    params.token = "secret-token";
    return params;
  }
  int Join(const JoinRoomParams& params) {
    return OnSdk([&] { return room_->joinRoom(params); });
  }
  // Joined as alice (peer 1) with bob (peer 2, publishing audio "a2" and video "v2") in the room.
  void JoinWithBob() {
    ASSERT_EQ(0, Join(Params()));
    Report(zrtc::client::signal::ZRTC_Signal_JoinRoom,
           {{"peers",
             {{{"userId", "alice"}, {"peerId", "1"}}, {{"userId", "bob"}, {"peerId", "2"}, {"nickName", "Bob"}}}},
            {"streamInfos",
             {{{"peerId", "2"}, {"streamId", "v2"}, {"kind", "video"}},
              {{"peerId", "2"}, {"streamId", "a2"}, {"kind", "audio"}}}}});
    ASSERT_EQ(ZRtcRoomImp::RoomJoined, OnSdk([this] { return room_->roomState(); }));
    observer_.clear();
    client_->clearCalls();
  }
  void Tick() {
    OnSdk([this] { room_->onTimerTick(); });
  }
  // Moves fake time on by `ms` and ticks once.
  void AdvanceAndTick(int64_t ms) {
    clock_.AdvanceTimeMs(ms);
    Tick();
  }
  static rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> RemoteVideoTrack(
      const std::string& id, rtc::scoped_refptr<webrtc::VideoTrackSource>* source = nullptr) {
    rtc::scoped_refptr<webrtc::VideoTrackSource> s = webrtc::VideoTrackSource::Create(false, true);
    if (source) *source = s;
    return webrtc::VideoTrack::Create(id, s);
  }
  static rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> RemoteAudioTrack(
      const std::string& id, rtc::scoped_refptr<webrtc::RemoteAudioSource>* source = nullptr) {
    rtc::scoped_refptr<webrtc::RemoteAudioSource> s = webrtc::RemoteAudioSource::Create();
    if (source) *source = s;
    return webrtc::AudioTrack::Create(id, s);
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<rtc::Thread> sdk_;
  FakeContext context_;
  FakeDeviceInfo device_;
  std::shared_ptr<FakeRoomClient> client_;
  std::unique_ptr<ZRtcVideoCaptureManager> capture_;
  RecordingRoomObserver observer_;
  std::shared_ptr<ZRtcRoomContextImp> roomContext_;
  std::unique_ptr<ZRtcRoomImp> room_;
};

}  // namespace testing
}  // namespace ZRtcEngine

#endif  // ZROOM_TESTING_ROOM_FIXTURE_H_
