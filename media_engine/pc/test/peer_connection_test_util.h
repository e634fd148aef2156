// Blocking helpers for driving peer connections from a test thread: observers that hand their result over
// through a future, and a peer that records what its observer hears.
#ifndef PC_TEST_PEER_CONNECTION_TEST_UTIL_H_
#define PC_TEST_PEER_CONNECTION_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/create_peerconnection_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "pc/peer_connection.h"
#include "rtc_base/ref_counted_object.h"

namespace webrtc {
namespace test {

constexpr int kTestTimeoutMs = 15000;

class CreateObserver : public CreateSessionDescriptionObserver {
 public:
  void OnSuccess(SessionDescriptionInterface* desc) override {
    std::unique_ptr<SessionDescriptionInterface> owned(desc);
    std::string sdp;
    owned->ToString(&sdp);
    promise_.set_value({RTCError::OK(), sdp});
  }
  void OnFailure(RTCError error) override { promise_.set_value({error, ""}); }
  std::future<std::pair<RTCError, std::string>> future() { return promise_.get_future(); }

 private:
  std::promise<std::pair<RTCError, std::string>> promise_;
};

class SetObserver : public SetSessionDescriptionObserver {
 public:
  void OnSuccess() override { promise_.set_value(RTCError::OK()); }
  void OnFailure(RTCError error) override { promise_.set_value(error); }
  std::future<RTCError> future() { return promise_.get_future(); }

 private:
  std::promise<RTCError> promise_;
};

class StatsObserver : public RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override {
    promise_.set_value(report->ToJson());
  }
  std::future<std::string> future() { return promise_.get_future(); }

 private:
  std::promise<std::string> promise_;
};

// Waits until `pred` holds, checking after every change the owner announces.
class Waiter {
 public:
  template <typename Pred>
  bool WaitFor(Pred pred, int timeout_ms = kTestTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
  }
  template <typename F>
  void Change(F&& f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    cond_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
};

// Collects the messages and states of one data channel.
class ChannelRecorder : public DataChannelObserver {
 public:
  explicit ChannelRecorder(rtc::scoped_refptr<DataChannelInterface> channel) : channel_(channel) {
    channel_->RegisterObserver(this);
  }
  ~ChannelRecorder() override { channel_->UnregisterObserver(); }
  void OnStateChange() override {
    const DataChannelInterface::DataState state = channel_->state();
    waiter_.Change([&] { states_.push_back(state); });
  }
  void OnMessage(const DataBuffer& buffer) override {
    waiter_.Change([&] {
      messages_.emplace_back(reinterpret_cast<const char*>(buffer.data.data()), buffer.data.size());
      binary_.push_back(buffer.binary);
    });
  }
  // The channel is asked once, outside the lock: its state() hops to the signaling thread, which may be
  // waiting for this lock in OnStateChange. Later changes arrive through OnStateChange.
  bool WaitForState(DataChannelInterface::DataState state, int timeout_ms = kTestTimeoutMs) {
    if (channel_->state() == state) return true;
    return waiter_.WaitFor([&] { return !states_.empty() && states_.back() == state; }, timeout_ms);
  }
  bool WaitForMessages(size_t count, int timeout_ms = kTestTimeoutMs) {
    return waiter_.WaitFor([&] { return messages_.size() >= count; }, timeout_ms);
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return messages_;
  }
  std::vector<bool> binary() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return binary_;
  }
  DataChannelInterface* channel() const { return channel_.get(); }

 private:
  rtc::scoped_refptr<DataChannelInterface> channel_;
  Waiter waiter_;
  std::vector<DataChannelInterface::DataState> states_;
  std::vector<std::string> messages_;
  std::vector<bool> binary_;
};

// A peer connection with an observer that records states, candidates and remote channels.
class TestPeer : public PeerConnectionObserver {
 public:
  TestPeer(PeerConnectionFactoryInterface* factory, const PeerConnectionInterface::RTCConfiguration& config) {
    pc_ = factory->CreatePeerConnection(config, PeerConnectionDependencies(this));
  }
  ~TestPeer() override {
    Close();
    pc_ = nullptr;
  }
  // After this no observer call comes. An observer derived from this one closes in its own destructor: the
  // connection's threads may call its overrides until then, and its members go before this destructor runs.
  void Close() {
    if (pc_) pc_->Close();
  }

  PeerConnectionInterface* pc() const { return pc_.get(); }

  std::pair<RTCError, std::string> CreateOffer(
      const PeerConnectionInterface::RTCOfferAnswerOptions& options = {}) {
    rtc::scoped_refptr<CreateObserver> observer(new rtc::RefCountedObject<CreateObserver>());
    auto f = observer->future();
    pc_->CreateOffer(observer.get(), options);
    return Wait(std::move(f));
  }
  std::pair<RTCError, std::string> CreateAnswer(
      const PeerConnectionInterface::RTCOfferAnswerOptions& options = {}) {
    rtc::scoped_refptr<CreateObserver> observer(new rtc::RefCountedObject<CreateObserver>());
    auto f = observer->future();
    pc_->CreateAnswer(observer.get(), options);
    return Wait(std::move(f));
  }
  // Parses `sdp` as the SFU wrapper does; a parse failure comes back as SYNTAX_ERROR.
  RTCError SetLocal(SdpType type, const std::string& sdp) { return Set(true, type, sdp); }
  RTCError SetRemote(SdpType type, const std::string& sdp) { return Set(false, type, sdp); }

  // The local description with every candidate gathered so far.
  bool WaitForGatheringComplete() {
    return waiter_.WaitFor([&] { return gathering_ == PeerConnectionInterface::kIceGatheringComplete; });
  }
  // Read on the signaling thread, where candidates are added to it.
  std::string LocalSdp() { return DescriptionSdp(true); }
  std::string RemoteSdp() { return DescriptionSdp(false); }
  std::string DescriptionSdp(bool local) {
    auto* impl = static_cast<PeerConnection*>(pc_.get());
    return impl->signaling_thread()->Invoke<std::string>(RTC_FROM_HERE, [&] {
      std::string sdp;
      const SessionDescriptionInterface* desc = local ? impl->local_description() : impl->remote_description();
      if (desc) desc->ToString(&sdp);
      return sdp;
    });
  }
  // Gathering finished for the current local description (which then lists candidates), or, after
  // a renegotiation without ICE restart, nothing new comes within a moment.
  void WaitForLocalCandidates() {
    waiter_.WaitFor([&] { return gathering_ == PeerConnectionInterface::kIceGatheringComplete; });
    for (int i = 0; i < 100 && LocalSdp().find("a=candidate") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool WaitForConnection(PeerConnectionInterface::PeerConnectionState state, int timeout_ms = kTestTimeoutMs) {
    return waiter_.WaitFor([&] { return connection_ == state; }, timeout_ms);
  }
  bool WaitForIce(PeerConnectionInterface::IceConnectionState state, int timeout_ms = kTestTimeoutMs) {
    return waiter_.WaitFor([&] { return ice_ == state; }, timeout_ms);
  }
  rtc::scoped_refptr<DataChannelInterface> WaitForRemoteChannel(size_t index = 0) {
    waiter_.WaitFor([&] { return remote_channels_.size() > index; });
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return remote_channels_.size() > index ? remote_channels_[index] : nullptr;
  }
  std::string Stats() {
    rtc::scoped_refptr<StatsObserver> observer(new rtc::RefCountedObject<StatsObserver>());
    auto f = observer->future();
    pc_->GetStats(observer.get());
    if (f.wait_for(std::chrono::milliseconds(kTestTimeoutMs)) != std::future_status::ready) return "timeout";
    return f.get();
  }
  int renegotiation_needed() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return renegotiation_needed_;
  }
  std::vector<PeerConnectionInterface::SignalingState> signaling_states() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return signaling_states_;
  }
  int tracks() {
    std::lock_guard<std::mutex> lock(waiter_.mutex());
    return tracks_;
  }
  // Run in OnSignalingChange on the signaling thread (for calls back into the connection).
  void set_on_signaling_change(std::function<void()> f) { on_signaling_change_ = std::move(f); }

  // PeerConnectionObserver.
  void OnSignalingChange(PeerConnectionInterface::SignalingState state) override {
    if (on_signaling_change_) on_signaling_change_();
    waiter_.Change([&] { signaling_states_.push_back(state); });
  }
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) override {
    waiter_.Change([&] { remote_channels_.push_back(channel); });
  }
  void OnRenegotiationNeeded() override {
    waiter_.Change([&] { ++renegotiation_needed_; });
  }
  void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override {
    waiter_.Change([&] { ice_ = state; });
  }
  void OnConnectionChange(PeerConnectionInterface::PeerConnectionState state) override {
    waiter_.Change([&] { connection_ = state; });
  }
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override {
    waiter_.Change([&] { gathering_ = state; });
  }
  void OnIceCandidate(const IceCandidateInterface*) override {}
  void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface>) override {
    waiter_.Change([&] { ++tracks_; });
  }

 private:
  template <typename T>
  T Wait(std::future<T> f) {
    if (f.wait_for(std::chrono::milliseconds(kTestTimeoutMs)) != std::future_status::ready)
      return T{RTCError(RTCErrorType::INTERNAL_ERROR, "observer not called"), {}};
    return f.get();
  }
  RTCError Set(bool local, SdpType type, const std::string& sdp) {
    SdpParseError error;
    std::unique_ptr<SessionDescriptionInterface> desc = CreateSessionDescription(type, sdp, &error);
    if (!desc) return RTCError(RTCErrorType::SYNTAX_ERROR, error.description);
    rtc::scoped_refptr<SetObserver> observer(new rtc::RefCountedObject<SetObserver>());
    auto f = observer->future();
    if (local)
      pc_->SetLocalDescription(observer.get(), desc.release());
    else
      pc_->SetRemoteDescription(observer.get(), desc.release());
    if (f.wait_for(std::chrono::milliseconds(kTestTimeoutMs)) != std::future_status::ready)
      return RTCError(RTCErrorType::INTERNAL_ERROR, "observer not called");
    return f.get();
  }

  rtc::scoped_refptr<PeerConnectionInterface> pc_;
  Waiter waiter_;
  std::function<void()> on_signaling_change_;
  std::vector<PeerConnectionInterface::SignalingState> signaling_states_;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> remote_channels_;
  int renegotiation_needed_ = 0;
  int tracks_ = 0;
  PeerConnectionInterface::IceConnectionState ice_ = PeerConnectionInterface::kIceConnectionNew;
  PeerConnectionInterface::PeerConnectionState connection_ = PeerConnectionInterface::PeerConnectionState::kNew;
  PeerConnectionInterface::IceGatheringState gathering_ = PeerConnectionInterface::kIceGatheringNew;
};

// A factory whose peer connections gather on loopback only.
// `adm`: the audio device of the factory's connections (null: the platform default); `video_encoder_factory`
// theirs (null: the built-in one).
inline rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateLoopbackFactory(
    rtc::scoped_refptr<AudioDeviceModule> adm = nullptr,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory = nullptr) {
  PeerConnectionFactoryDependencies deps;
  deps.adm = std::move(adm);
  deps.video_encoder_factory = std::move(video_encoder_factory);
  auto factory = CreateModularPeerConnectionFactory(std::move(deps));
  if (!factory) return nullptr;
  PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI | rtc::ADAPTER_TYPE_CELLULAR |
                                rtc::ADAPTER_TYPE_VPN;
  factory->SetOptions(options);
  return factory;
}

// H.264 (payload types 102/103 of the engine's factory) ahead of VP8 in every video section of `sdp`, so both
// sides pick it.
inline std::string PreferH264(const std::string& sdp) {
  return std::regex_replace(sdp, std::regex("m=video (\\d+) (\\S+) 96 97 102 103"), "m=video $1 $2 102 103 96 97");
}

// Offer from `caller`, answer from `callee`, each applied after gathering finished (candidates in the SDP).
inline RTCError Negotiate(TestPeer* caller, TestPeer* callee,
                          const PeerConnectionInterface::RTCOfferAnswerOptions& options = {}) {
  auto offer = caller->CreateOffer(options);
  if (!offer.first.ok()) return offer.first;
  RTCError e = caller->SetLocal(SdpType::kOffer, offer.second);
  if (!e.ok()) return e;
  caller->WaitForLocalCandidates();
  e = callee->SetRemote(SdpType::kOffer, caller->LocalSdp());
  if (!e.ok()) return e;
  auto answer = callee->CreateAnswer();
  if (!answer.first.ok()) return answer.first;
  e = callee->SetLocal(SdpType::kAnswer, answer.second);
  if (!e.ok()) return e;
  callee->WaitForLocalCandidates();
  return caller->SetRemote(SdpType::kAnswer, callee->LocalSdp());
}

}  // namespace test
}  // namespace webrtc

#endif  // PC_TEST_PEER_CONNECTION_TEST_UTIL_H_
