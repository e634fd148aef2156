/*
 * Sets up what a group of peer connections shares: three threads, the network list, one audio
 * state and the codec and header extension lists offered in SDP. Creation goes through Create,
 * whose Initialize step starts missing threads, then builds the network objects on the network
 * thread and the audio objects on the worker thread. Calls get a shared AV sync controller and,
 * with the switch on, a shared subscription manager, both made on first use on the worker.
 * Notifications for that manager hop from the caller to the signaling thread, where peer
 * priorities are kept, and then to the worker. Teardown releases each group on the thread that
 * made it before the owned threads stop.
 */
#include "pc/peer_connection_factory.h"

#include <atomic>
#include <utility>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/av_sync_controller.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/multi_stream_adaptive_sub_manager.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "audio/audio_state.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "pc/audio_track.h"
#include "pc/media_stream.h"
#include "pc/peer_connection.h"
#include "pc/video_track.h"
#include "rtc_base/logging.h"
#include "rtc_base/network.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace webrtc {

namespace {

// The engine's traffic by packet type, both ways, for the "NetWork" QoE trace.
std::string TrafficTrace() {
  rtc::TrafficStatistics* traffic = rtc::TrafficStatistics::Instance();
  return "send" + rtc::TrafficStatistics::formatRates(traffic->getSendRates()) + " recv" +
         rtc::TrafficStatistics::formatRates(traffic->getRecvRates());
}

// Leaves out the adapter kinds of the factory's ignore mask, loopback included unless the mask spares it.
class MaskedNetworkManager : public rtc::BasicNetworkManager {
 public:
  // The filter in CreateNetworks can only drop adapters the base class lists, so sparing loopback
  // in the mask is not enough: the base has to be told to list it as well.
  void set_ignore_mask(int mask) {
    mask_ = mask;
    set_allow_loopback((mask & rtc::ADAPTER_TYPE_LOOPBACK) == 0);
  }

 protected:
  // Lets the base class list the adapters into a local vector, then moves the ones that pass the
  // mask into the caller's. When the base fails, the caller's vector is left untouched.
  bool CreateNetworks(bool include_ignored, std::vector<std::unique_ptr<rtc::Network>>* networks) const override {
    std::vector<std::unique_ptr<rtc::Network>> all;
    if (!BasicNetworkManager::CreateNetworks(include_ignored, &all)) return false;
    // Read once, so a mask change during the loop cannot filter half the list by the old mask and
    // half by the new one.
    const int mask = mask_;
    for (auto& n : all) {
      // Loopback adapters are told apart by address; some report no kind.
      int type = rtc::IPIsLoopback(n->GetBestIP()) ? rtc::ADAPTER_TYPE_LOOPBACK : n->type();
      // Adapter kinds are bit flags and the unknown kind is 0, which no mask could match. Counting
      // such adapters as Ethernet lets a mask with the Ethernet bit leave them out.
      if (type == rtc::ADAPTER_TYPE_UNKNOWN) type = rtc::ADAPTER_TYPE_ETHERNET;
      if ((type & mask) == 0) networks->push_back(std::move(n));
    }
    return true;
  }

 private:
  // Matches the mask the constructor picks when loopback networks are not allowed.
  std::atomic<int> mask_{rtc::ADAPTER_TYPE_LOOPBACK};
};

}  // namespace

// Each thread may be null, in which case Initialize makes and owns one. Everything else is left
// unset in the dependencies, so the built-in codec factories, mixer and platform audio device are
// used.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(rtc::Thread* network_thread,
                                                                               rtc::Thread* worker_thread,
                                                                               rtc::Thread* signaling_thread) {
  PeerConnectionFactoryDependencies deps;
  deps.network_thread = network_thread;
  deps.worker_thread = worker_thread;
  deps.signaling_thread = signaling_thread;
  return CreateModularPeerConnectionFactory(std::move(deps));
}

rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies) {
  return PeerConnectionFactory::Create(std::move(dependencies));
}

// Built in two steps because a constructor cannot report failure: it stores the dependencies, and
// Initialize does the work that can fail. Null is also returned when the audio state cannot be
// made, not just when a thread does not start.
rtc::scoped_refptr<PeerConnectionFactory> PeerConnectionFactory::Create(
    PeerConnectionFactoryDependencies dependencies) {
  rtc::scoped_refptr<PeerConnectionFactory> factory(
      new rtc::RefCountedObject<PeerConnectionFactory>(std::move(dependencies)));
  if (!factory->Initialize()) return nullptr;
  return factory;
}

// Runs on the caller's thread and starts nothing. The subscription switch is read here once, so
// changing the configuration later does not affect this factory.
PeerConnectionFactory::PeerConnectionFactory(PeerConnectionFactoryDependencies dependencies)
    : network_thread_(dependencies.network_thread),
      worker_thread_(dependencies.worker_thread),
      signaling_thread_(dependencies.signaling_thread),
      mas_enabled_(ZRtcGlobalConfig::Instance()->enableMas()) {
  video_encoder_factory_ = dependencies.video_encoder_factory ? std::move(dependencies.video_encoder_factory)
                                                              : CreateBuiltinVideoEncoderFactory();
  video_decoder_factory_ = dependencies.video_decoder_factory ? std::move(dependencies.video_decoder_factory)
                                                              : CreateBuiltinVideoDecoderFactory();
  // A missing device is not replaced here: Initialize makes the default one on the worker thread.
  // A missing audio processing module is not replaced at all, so audio_processing_ may stay null
  // for the factory's whole life.
  adm_ = std::move(dependencies.adm);
  audio_mixer_ = std::move(dependencies.audio_mixer);
  if (!audio_mixer_) audio_mixer_ = AudioMixerImpl::Create();
  audio_processing_ = std::move(dependencies.audio_processing);
  audio_encoder_factory_ = dependencies.audio_encoder_factory ? std::move(dependencies.audio_encoder_factory)
                                                              : CreateBuiltinAudioEncoderFactory();
  audio_decoder_factory_ = dependencies.audio_decoder_factory ? std::move(dependencies.audio_decoder_factory)
                                                              : CreateBuiltinAudioDecoderFactory();
  // The option is a mask of kinds to leave out, so allowing loopback means an empty mask.
  // Initialize hands it to the network manager.
  options_.network_ignore_mask = dependencies.allow_loopback_networks ? 0 : rtc::ADAPTER_TYPE_LOOPBACK;
}

namespace {

// What the engine does with a device it started: the first devices, their speaker and microphone, and
// stereo where the device offers it. A device that refuses a step still runs (each refusal is logged).
void StartUpAudioDevice(AudioDeviceModule* adm) {
  if (adm->SetPlayoutDevice(uint16_t{0}) != 0) RTC_LOG(LS_ERROR) << "Unable to set playout device.";
  if (adm->InitSpeaker() != 0) RTC_LOG(LS_ERROR) << "Unable to access speaker.";
  // Starts as false so that a query that fails without writing an answer leads to mono.
  bool available = false;
  if (adm->StereoPlayoutIsAvailable(&available) != 0) RTC_LOG(LS_ERROR) << "Failed to query stereo playout.";
  if (adm->SetStereoPlayout(available) != 0)
    RTC_LOG(LS_ERROR) << "Failed to set stereo playout mode: " << (available ? 1 : 0);
  if (adm->SetRecordingDevice(uint16_t{0}) != 0) RTC_LOG(LS_ERROR) << "Unable to set recording device.";
  if (adm->InitMicrophone() != 0) RTC_LOG(LS_ERROR) << "Unable to access microphone.";
  // Reset so that the playout answer does not carry over when the recording query fails.
  available = false;
  if (adm->StereoRecordingIsAvailable(&available) != 0) RTC_LOG(LS_ERROR) << "Failed to query stereo recording.";
  if (adm->SetStereoRecording(available) != 0)
    RTC_LOG(LS_ERROR) << "Failed to set stereo recording mode: " << (available ? 1 : 0);
}

}  // namespace

// The order matters: threads first, then the monitor, then the network objects, then audio, since
// the later steps run on the threads made by the earlier ones. Each Invoke waits, so the members
// it sets are ready when the next step begins. A false return makes Create give back null.
bool PeerConnectionFactory::Initialize() {
  if (!network_thread_) {
    // This thread gets a socket server because the packet sockets are served on it; the worker and
    // signaling threads do no socket work and are made without one.
    owned_network_thread_ = rtc::Thread::CreateWithSocketServer();
    owned_network_thread_->SetName("network_thread", nullptr);
    if (!owned_network_thread_->Start()) return false;
    // The plain pointer is what the rest of the class uses, whether the thread is owned or
    // borrowed. The owned pointer stays null for a thread the caller supplied, so the destructor
    // leaves that one running.
    network_thread_ = owned_network_thread_.get();
  }
  if (!worker_thread_) {
    owned_worker_thread_ = rtc::Thread::Create();
    owned_worker_thread_->SetName("worker_thread", nullptr);
    if (!owned_worker_thread_->Start()) return false;
    worker_thread_ = owned_worker_thread_.get();
  }
  if (!signaling_thread_) {
    owned_signaling_thread_ = rtc::Thread::Create();
    owned_signaling_thread_->SetName("signaling_thread", nullptr);
    if (!owned_signaling_thread_->Start()) return false;
    signaling_thread_ = owned_signaling_thread_.get();
  }
  // The tuning configuration switches the dead-lock monitor when it is made; it must exist first, or the
  // threads would register with a monitor that is still off and stay unwatched.
  ZRtcGlobalConfig::Instance();
  for (rtc::Thread* thread : {signaling_thread_, worker_thread_, network_thread_}) thread->AddDeadLockMonitor();
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    // SetOptions casts the stored base pointer back to this type, so whatever is stored in
    // network_manager_ has to be a MaskedNetworkManager.
    auto manager = std::make_unique<MaskedNetworkManager>();
    manager->set_ignore_mask(options_.network_ignore_mask);
    network_manager_ = std::move(manager);
    // Sockets are tied to this thread's own socket server, which is why the factory is made after
    // the thread exists and released before it stops.
    socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_thread_->socketserver());
    network_trace_ = std::make_unique<rtc::QoETrace>(rtc::QoETrace::kNetWork, TrafficTrace, network_thread_);
  });
  const bool audio_ready = worker_thread_->Invoke<bool>(RTC_FROM_HERE, [this] {
    // Made on the worker thread, where the destructor also terminates and releases it.
    if (!adm_) adm_ = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, nullptr);
    // Without a device the streams still run: nothing is recorded or played.
    if (adm_ && !adm_->Initialized()) {
      // A supplied device that is already initialized skips this block: its device selection and
      // stereo mode are left as the application set them, and the destructor does not terminate
      // it.
      if (adm_->Init() != 0) {
        RTC_LOG(LS_ERROR) << "PeerConnectionFactory: the audio device does not start";
        // Dropping the device keeps the factory usable: the audio state below is built with a null
        // device, and terminate_adm_ stays false.
        adm_ = nullptr;
      } else {
        terminate_adm_ = true;
        StartUpAudioDevice(adm_.get());
      }
    }
    AudioState::Config config;
    config.audio_mixer = audio_mixer_;
    config.audio_processing = audio_processing_;
    config.audio_device_module = adm_;
    audio_state_ = AudioState::Create(config);
    // The Tonaro layer processes its audio itself.
    AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
    // Processing is turned off for this one layer. With no device, or when the layer query returns
    // an error, the else branch runs and processing counts as enabled.
    if (audio_state_ && adm_ && adm_->ActiveAudioLayer(&layer) == 0 && layer == AudioDeviceModule::kTonaroAudio)
      audio_state_->set_disable_audio_processing(true);
    else
      audio_processing_enabled_ = true;
    return audio_state_ != nullptr;
  });
  // The lambda's result is whether the audio state exists. A device that did not start does not
  // fail the factory, but a missing audio state does.
  if (!audio_ready) return false;
  // The engine's defaults reach the module before the first capture.
  if (audio_processing_ && audio_processing_enabled_)
    audio_options_ = std::make_unique<cricket::VoiceEngineAudioOptions>(audio_processing_);
  return true;
}

// Does nothing when Initialize made no options object, which happens without an audio processing
// module or when the device processes its audio itself.
void PeerConnectionFactory::SetAudioTrackOptions(const cricket::AudioOptions& options) {
  if (audio_options_) audio_options_->SetTrackOptions(options);
}

// Releases objects on the threads that use them, and in reverse dependency: worker objects first,
// then network objects, then the owned threads. Both Invokes wait, so nothing here is still in use
// when a thread is stopped.
PeerConnectionFactory::~PeerConnectionFactory() {
  audio_options_.reset();
  if (worker_thread_) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
      mas_manager_ = nullptr;
      av_sync_controller_ = nullptr;
      // The audio state holds the device, so the factory gives up its reference before the device
      // is terminated.
      audio_state_ = nullptr;
      // Terminates just the devices that Initialize started. One that arrived already running
      // belongs to the application and merely loses this reference.
      if (adm_ && terminate_adm_) adm_->Terminate();
      adm_ = nullptr;
    });
  }
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    // The trace runs its callback on this thread, so it is taken down here, while the thread still
    // runs.
    network_trace_.reset();
    network_manager_.reset();
    socket_factory_.reset();
  });
  // Owned threads stop here, signaling first: nothing posts to the network thread after that.
  owned_signaling_thread_.reset();
  owned_worker_thread_.reset();
  owned_network_thread_.reset();
}

// The options are stored for readers on any thread, and the mask is then carried to the network
// manager on its own thread. It applies from the next time the networks are listed.
void PeerConnectionFactory::SetOptions(const Options& options) {
  {
    // The lock ends before the Invoke below. Holding it while waiting would deadlock if the
    // network thread were itself waiting in options().
    std::lock_guard<std::mutex> lock(options_mutex_);
    options_ = options;
  }
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this, mask = options.network_ignore_mask] {
    static_cast<MaskedNetworkManager*>(network_manager_.get())->set_ignore_mask(mask);
  });
}

// Returns a copy made under the lock, so the caller's value does not change with a later
// SetOptions.
PeerConnectionFactoryInterface::Options PeerConnectionFactory::options() const {
  std::lock_guard<std::mutex> lock(options_mutex_);
  return options_;
}

// The allocator gets plain pointers to the manager and socket factory, which stay owned here, so
// it must be gone before the factory is destroyed.
std::unique_ptr<cricket::PortAllocator> PeerConnectionFactory::CreatePortAllocator() {
  return network_thread_->Invoke<std::unique_ptr<cricket::PortAllocator>>(RTC_FROM_HERE, [this] {
    return std::make_unique<cricket::BasicPortAllocator>(network_manager_.get(), socket_factory_.get());
  });
}

// The connection is given a counted reference to this factory, since it relies on the factory's
// threads and audio state. On failure the caller sees just null; the error's details go to the
// log.
rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  RTCError error;
  rtc::scoped_refptr<PeerConnection> pc =
      PeerConnection::Create(rtc::scoped_refptr<PeerConnectionFactory>(this), configuration,
                             std::move(dependencies), &error);
  if (!pc) RTC_LOG(LS_ERROR) << "CreatePeerConnection failed: " << error;
  return pc;
}

// Packs the separate arguments into a dependencies struct and uses the other overload, so both
// forms share one creation path. Ownership of the allocator and the generator moves along.
rtc::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, std::unique_ptr<cricket::PortAllocator> allocator,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator, PeerConnectionObserver* observer) {
  PeerConnectionDependencies deps(observer);
  deps.allocator = std::move(allocator);
  deps.cert_generator = std::move(cert_generator);
  return CreatePeerConnection(configuration, std::move(deps));
}

int64_t PeerConnectionFactory::GetWorkerThreadDispathcTime() { return worker_thread_->GetDispatchTimeMs(); }

int64_t PeerConnectionFactory::GetNetworkThreadDispathcTime() { return network_thread_->GetDispatchTimeMs(); }

// Null when the dependencies brought no module, as none is made by default.
rtc::scoped_refptr<AudioProcessing> PeerConnectionFactory::GetAudioProcessing() { return audio_processing_; }

// ---- Adaptive subscription

std::unique_ptr<Call> PeerConnectionFactory::CreateCall_w(Call::Config config) {
  // Aborts on the wrong thread, in release builds too. The lazily made members below have no lock
  // and rely on running on the worker thread alone.
  RTC_CHECK(worker_thread_->IsCurrent()) << "worker_thread_->IsCurrent()";
  // With the switch off, the manager in the caller's config is left as it came. The AV sync
  // controller on the next line is set either way.
  if (mas_enabled_) config.mas_manager = CreateMASManager_w();
  config.av_sync_controller = CreateAVSync_w();
  std::unique_ptr<Call> call(Call::Create(config));
  // The call hands the manager its streams and takes its controller back when it goes.
  if (config.mas_manager) config.mas_manager->AddReceiveSideCongestionController(call->GetReceiveSideCongestionController());
  return call;
}

// Hops to the worker and waits, so it can be called from any thread that the worker is not itself
// waiting for.
rtc::scoped_refptr<AVSyncControllerInterface> PeerConnectionFactory::CreateAVSync() {
  return worker_thread_->Invoke<rtc::scoped_refptr<AVSyncControllerInterface>>(RTC_FROM_HERE,
                                                                              [this] { return CreateAVSync_w(); });
}

rtc::scoped_refptr<AVSyncControllerInterface> PeerConnectionFactory::CreateAVSync_w() {
  RTC_CHECK(worker_thread_->IsCurrent()) << "worker_thread_->IsCurrent()";
  // Made on first use and then shared, so every call of this factory and every CreateAVSync caller
  // get the same controller.
  if (!av_sync_controller_) av_sync_controller_ = new rtc::RefCountedObject<AVSyncController>(worker_thread_);
  return av_sync_controller_;
}

// Makes the manager even when the switch is off. Notifications are still withheld from it in that
// case, see NotifiedManager_w.
rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> PeerConnectionFactory::CreateMASManager() {
  return worker_thread_->Invoke<rtc::scoped_refptr<MultiStreamAdaptiveSubInterface>>(
      RTC_FROM_HERE, [this] { return CreateMASManager_w(); });
}

rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> PeerConnectionFactory::CreateMASManager_w() {
  RTC_CHECK(worker_thread_->IsCurrent()) << "worker_thread_->IsCurrent()";
  // One manager serves the whole factory. Creating one per call would split the streams it has to
  // weigh against each other.
  if (!mas_manager_) mas_manager_ = CreateMultiStreamAdaptiveSubManager(worker_thread_, signaling_thread_);
  return mas_manager_;
}

// Two conditions must hold: the switch was on at construction, and a manager was made by a call,
// by CreateMASManager or by SetMASObserver. Otherwise the notification is dropped; it is not
// queued for a later manager.
MultiStreamAdaptiveSubInterface* PeerConnectionFactory::NotifiedManager_w() const {
  return mas_enabled_ ? mas_manager_.get() : nullptr;
}

// Overwrites both fields together. If the table holds priority 2 and indication 1 for peer 7, a
// notification for peer 7 that says 0 and 0 goes on with 2 and 1. A peer without an entry keeps
// the values it came with.
void PeerConnectionFactory::ApplyPeerPriority(MultiStreamInfo* info) const {
  if (peer_priorities_.empty()) return;
  auto it = peer_priorities_.find(info->peer_id);
  if (it == peer_priorities_.end()) return;
  info->peer_priority = it->second.priority;
  info->downgrade_indication = it->second.downgrade_indication;
}

// As the factory's proxy would: each public call is carried to the signaling thread.
void PeerConnectionFactory::SetMASObserver(MultiStreamAdaptiveSubObserver* observer) {
  // Capturing by reference works here and in the methods below because Invoke returns after the
  // lambda has run. A posted task would need copies.
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetMASObserver"),
                                  [&] { SetMASObserver_s(observer); });
}

void PeerConnectionFactory::OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnNotifyPeerPriority"),
                                  [&] { OnNotifyPeerPriority_s(peer_id, peer_priority, downgrade_indication); });
}

// The info is copied when it enters the signaling-thread method, so filling in the priority does
// not alter the caller's object.
void PeerConnectionFactory::OnVideoSsrc2StreamIdNotify(uint32_t ssrc, const MultiStreamInfo& info, bool is_rtl) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnVideoSsrc2StreamIdNotify"),
                                  [&] { OnVideoSsrc2StreamIdNotify_s(ssrc, info, is_rtl); });
}

void PeerConnectionFactory::OnUserPreferredLayersChanged(uint32_t ssrc, const MultiStreamInfo& info) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserPreferredLayersChanged"),
                                  [&] { OnUserPreferredLayersChanged_s(ssrc, info); });
}

void PeerConnectionFactory::OnUpdateViewPriority(const std::string& stream_id, int priority) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUpdateViewPriority"),
                                  [&] { OnUpdateViewPriority_s(stream_id, priority); });
}

// Pause and resume share one signaling-thread method and differ in the flag passed.
void PeerConnectionFactory::OnUserPauseRemoteStream(uint32_t ssrc) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserPauseRemoteStream"),
                                  [&] { OnUserPauseOrResume_s(ssrc, true); });
}

void PeerConnectionFactory::OnUserResumeRemoteStream(uint32_t ssrc) {
  signaling_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserResumeRemoteStream"),
                                  [&] { OnUserPauseOrResume_s(ssrc, false); });
}

void PeerConnectionFactory::SetMASObserver_s(MultiStreamAdaptiveSubObserver* observer) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // Uses the creating accessor rather than NotifiedManager_w, so an observer can be set before the
  // first call exists and is kept by the manager that call will share.
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetMASObserver"),
                               [&] { CreateMASManager_w()->SetObserver(observer); });
}

// Updates the table and nothing else. The manager learns of the new value with the next stream or
// layer notification for that peer.
void PeerConnectionFactory::OnNotifyPeerPriority_s(uint32_t peer_id, int peer_priority, int downgrade_indication) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // Zero stands for no peer and is not stored, so a notification whose peer_id is 0 finds no entry
  // in ApplyPeerPriority.
  if (peer_id == 0) {
    RTC_LOG(LS_INFO) << "[MAS] empty peer_id!";
    return;
  }
  // A negative indication is the request to forget the peer: after (7, 2, 1) peer 7 has an entry,
  // and (7, 0, -1) removes it. The priority argument is ignored then, and removing an unknown peer
  // does nothing.
  if (downgrade_indication < 0) {
    if (peer_priorities_.erase(peer_id) > 0) RTC_LOG(LS_INFO) << "[MAS] remove peer_priority: " << peer_id;
    return;
  }
  peer_priorities_[peer_id] = {peer_priority, downgrade_indication};
  RTC_LOG(LS_INFO) << "[MAS] add remote peer_priority | remote peer_id:" << peer_id
                   << ", remote peer_priority: " << peer_priority
                   << ", remote downgrade_indication: " << downgrade_indication;
}

void PeerConnectionFactory::OnVideoSsrc2StreamIdNotify_s(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // Done before the hop, on the thread that owns the priority table, so the worker receives
  // finished values.
  ApplyPeerPriority(&info);
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnVideoSsrc2StreamIdNotify"), [&] {
    MultiStreamAdaptiveSubInterface* manager = NotifiedManager_w();
    if (!manager) return;
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnVideoSsrc2StreamIdNotify | ssrc: " << ssrc << ", peer_id: " << info.peer_id
                     << ", peer_periority: " << info.peer_priority
                     << ", downgrade_indication_: " << info.downgrade_indication << ", stream_id: " << info.stream_id
                     << ", subModel: " << info.sub_model << ", multi_stream_type: " << info.multi_stream_type;
    manager->OnVideoSsrc2StreamIdNotify(ssrc, info, is_rtl);
  });
}

void PeerConnectionFactory::OnUserPreferredLayersChanged_s(uint32_t ssrc, MultiStreamInfo info) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUserPreferredLayersChanged"), [&] {
    MultiStreamAdaptiveSubInterface* manager = NotifiedManager_w();
    if (!manager) return;
    // Reads the signaling thread's table from the worker. This holds because the signaling thread
    // is blocked in this Invoke and cannot change the table; turning the Invoke into a posted task
    // would break it.
    ApplyPeerPriority(&info);
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserPreferredLayersChanged | ssrc: " << ssrc << ", stream_id: " << info.stream_id
                     << ", peer_id: " << info.peer_id << ", subModel: " << info.sub_model
                     << ", multi_stream_type: " << info.multi_stream_type;
    manager->OnUserPreferredLayersChanged(ssrc, info);
  });
}

void PeerConnectionFactory::OnUpdateViewPriority_s(const std::string& stream_id, int priority) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("OnUpdateViewPriority"), [&] {
    MultiStreamAdaptiveSubInterface* manager = NotifiedManager_w();
    if (!manager) return;
    RTC_LOG(LS_INFO) << "[MAS_CALL] OnUpdateViewPriority | stream_id: " << stream_id << ", view_priority: " << priority;
    manager->OnUpdateViewPriority(stream_id, priority);
  });
}

void PeerConnectionFactory::OnUserPauseOrResume_s(uint32_t ssrc, bool pause) {
  RTC_CHECK(signaling_thread_->IsCurrent()) << "signaling_thread_->IsCurrent()";
  // The location macro takes its function name as a literal, so each direction has its own and
  // stays distinguishable wherever the location is reported.
  worker_thread_->Invoke<void>(
      pause ? RTC_FROM_HERE_WITH_FUNCTION("OnUserPauseRemoteStream") : RTC_FROM_HERE_WITH_FUNCTION("OnUserResumeRemoteStream"),
      [&] {
        MultiStreamAdaptiveSubInterface* manager = NotifiedManager_w();
        if (!manager) return;
        if (pause) {
          RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserPauseRemoteStream | ssrc: " << ssrc;
          manager->OnUserPauseRemoteStream(ssrc);
        } else {
          RTC_LOG(LS_INFO) << "[MAS_CALL] OnUserResumeRemoteStream | ssrc: " << ssrc;
          manager->OnUserResumeRemoteStream(ssrc);
        }
      });
}

// Fixed once Create returned, until the destructor.
rtc::scoped_refptr<AudioDeviceModule> PeerConnectionFactory::GetAudioDeviceModule() { return adm_; }

// The interface's default for implementations without an audio state; PeerConnectionFactory
// overrides it with its own.
rtc::scoped_refptr<AudioState> PeerConnectionFactoryInterface::GetAudioState() { return nullptr; }

rtc::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(const std::string& stream_id) {
  return MediaStream::Create(stream_id);
}

rtc::scoped_refptr<AudioSourceInterface> PeerConnectionFactory::CreateAudioSource(
    const cricket::AudioOptions& options) {
  return LocalAudioSource::Create(options);
}

rtc::scoped_refptr<VideoTrackSourceInterface> PeerConnectionFactory::CreateVideoSource(bool is_screencast) {
  return VideoTrackSource::Create(is_screencast, false);
}

// Wrapping the plain pointer adds a reference for the track, so the caller keeps the one it holds
// and still has to release it.
rtc::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(const std::string& label,
                                                                                AudioSourceInterface* source) {
  return AudioTrack::Create(label, rtc::scoped_refptr<AudioSourceInterface>(source));
}

// Same ownership as in CreateAudioTrack: the source gains a reference and the caller's stays with
// the caller.
rtc::scoped_refptr<VideoTrackInterface> PeerConnectionFactory::CreateVideoTrack(const std::string& label,
                                                                                VideoTrackSourceInterface* source) {
  return VideoTrack::Create(label, rtc::scoped_refptr<VideoTrackSourceInterface>(source));
}

cricket::AudioCodecs PeerConnectionFactory::AudioCodecs() {
  // Opus is announced in SDP as 48000 Hz with two channels whatever is really sent, so these
  // numbers do not force stereo.
  cricket::AudioCodec opus(111, cricket::kOpusCodecName, 48000, 0, 2);
  opus.SetParam(cricket::kCodecParamMinPTime, 10);
  // In-band FEC lets a packet carry a low-rate copy of the preceding frame, from which a single
  // loss can be covered without a resend.
  opus.SetParam(cricket::kCodecParamUseInbandFec, 1);
  opus.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamTransportCc));
  // Lost audio can be asked for again where the other side agrees.
  opus.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamNack));
  // Only what the voice channel can run: a remote that picked an offered G.711 would get no audio at all.
  cricket::AudioCodecs codecs = {opus};
  // The audio FEC sender writes this payload type, so it is the one offered.
  if (field_trial::IsAudioFecFieldTrialEnabled())
    codecs.push_back(cricket::AudioCodec(kAudioRsfecPayloadType, cricket::kRsfecCodecName, 48000, 0, 1));
  return codecs;
}

namespace {

// Takes and returns the codec by value so it can wrap a temporary. It is applied to the media
// codecs; the RTX and FEC entries are added without this feedback.
cricket::VideoCodec WithVideoFeedback(cricket::VideoCodec codec) {
  // Transport-wide feedback feeds our estimate; REMB is for peers that estimate on their receive side.
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamRemb));
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamTransportCc));
  // FIR and, two lines on, PLI are the two ways to ask for a key frame: the first as a command,
  // the second as a report of picture loss.
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamCcm, cricket::kRtcpFbCcmParamFir));
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamNack));
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamNack, cricket::kRtcpFbNackParamPli));
  // A receiver that sends nothing measures its round trip by reference times where the remote takes them.
  codec.AddFeedbackParam(cricket::FeedbackParam(cricket::kRtcpFbParamRrtr));
  return codec;
}

}  // namespace

// Each media codec is followed by its RTX codec, whose payload type is one higher: 97 resends 96,
// and 103 resends 102. The second argument of CreateRtxCodec is the type being repaired, so the
// two numbers have to be changed together.
cricket::VideoCodecs PeerConnectionFactory::VideoCodecs() {
  cricket::VideoCodec vp8 = WithVideoFeedback(cricket::VideoCodec(96, cricket::kVp8CodecName));
  cricket::VideoCodec h264 = WithVideoFeedback(cricket::VideoCodec(102, cricket::kH264CodecName));
  // This profile is Constrained Baseline at level 3.1, the last byte 1f being 31 in decimal.
  h264.SetParam(cricket::kH264FmtpProfileLevelId, "42e01f");
  h264.SetParam(cricket::kH264FmtpLevelAsymmetryAllowed, "1");
  // Mode 1 permits splitting a NAL unit over several packets; in mode 0 each unit would have to
  // fit in one.
  h264.SetParam(cricket::kH264FmtpPacketizationMode, "1");
  cricket::VideoCodecs codecs = {vp8, cricket::VideoCodec::CreateRtxCodec(97, 96), h264,
                                 cricket::VideoCodec::CreateRtxCodec(103, 102)};
  // One FEC codec of each kind serves every media codec (no apt): the media server pairs them by kind.
  if (field_trial::IsEnabled("WebRTC-RSFec"))
    codecs.push_back(cricket::VideoCodec(kVideoRsfecPayloadType, cricket::kRsfecCodecName));
  if (field_trial::IsEnabled("WebRTC-RQFec"))
    codecs.push_back(cricket::VideoCodec(kVideoRqfecPayloadType, cricket::kRqfecCodecName));
  return codecs;
}

cricket::VideoCodecs PeerConnectionFactory::VideoReceiveCodecs() {
  cricket::VideoCodecs codecs = VideoCodecs();
  // Continues after 103, the last media type in VideoCodecs. Each format takes a pair, so the
  // first is 104 with RTX 105 and the next begins at 106. Eight formats fit before the numbers
  // would reach the FEC type 120.
  int payload_type = 104;
  for (const SdpVideoFormat& format : SupportedH265Codecs()) {
    cricket::VideoCodec h265 = WithVideoFeedback(cricket::VideoCodec(payload_type, format.name));
    // Replaces the whole parameter map with that of the format, which is what tells several H.265
    // entries apart. The feedback added above is kept separately and survives.
    h265.params = format.parameters;
    codecs.push_back(h265);
    codecs.push_back(cricket::VideoCodec::CreateRtxCodec(payload_type + 1, payload_type));
    payload_type += 2;
  }
  return codecs;
}

namespace {
// Appends `uris` with the lowest ids the list leaves free (one-byte form: 1 to 14).
void AppendWithFreeIds(cricket::RtpHeaderExtensions* extensions, const std::vector<const char*>& uris) {
  // Carried over from one URI to the next and not reset, since ids below it are known to be taken.
  int id = 1;
  for (const char* uri : uris) {
    // Searches the list as it stands now, so ids appended earlier in this loop count as taken too.
    auto taken = [&](int candidate) {
      for (const RtpExtension& e : *extensions)
        if (e.id == candidate) return true;
      return false;
    };
    while (id <= 14 && taken(id)) ++id;
    // With no id left, this URI and the ones after it are left out without an error, so the order
    // of the URIs is also their order of importance.
    if (id > 14) return;
    extensions->push_back(RtpExtension(uri, id));
  }
}

cricket::RtpHeaderExtensions EngineVideoHeaderExtensions() {
  return {RtpExtension(RtpExtension::kAbsSendTimeUri, 2),
          RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3),
          RtpExtension(RtpExtension::kMidUri, 4),
          RtpExtension(RtpExtension::kRidUri, 10),
          RtpExtension(RtpExtension::kRepairedRidUri, 11),
          RtpExtension(RtpExtension::kTimestampOffsetUri, 14),
          RtpExtension(RtpExtension::kVideoRotationUri, 13)};
}
}  // namespace

// Ids 1 to 4 are fixed, so the timestamp extension gets 5 when its switch is on.
cricket::RtpHeaderExtensions PeerConnectionFactory::AudioHeaderExtensions() {
  cricket::RtpHeaderExtensions extensions = {
      RtpExtension(RtpExtension::kAudioLevelUri, 1), RtpExtension(RtpExtension::kAbsSendTimeUri, 2),
      RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3), RtpExtension(RtpExtension::kMidUri, 4)};
  if (ZRtcGlobalConfig::Instance()->enable_ptp_time_rtp_ext)
    AppendWithFreeIds(&extensions, {RtpExtension::kPtpTimeStampUri});
  return extensions;
}

cricket::RtpHeaderExtensions PeerConnectionFactory::VideoHeaderExtensions() {
  cricket::RtpHeaderExtensions extensions = EngineVideoHeaderExtensions();
  ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
  // Collected in a fixed order, which decides the ids. The engine's list uses 2, 3, 4, 10, 11, 13
  // and 14, so with all three switches on these get 1, 5 and 6. With just the FEC switch on, the
  // FEC extension gets 1, so an id cannot be assumed without looking at the negotiated list.
  std::vector<const char*> own;
  if (config->enable_ptp_time_rtp_ext) own.push_back(RtpExtension::kPtpTimeStampUri);
  if (config->enable_video_layer_indicator_extension) own.push_back(RtpExtension::kVideoLayerIndicatorUri);
  if (config->enable_video_rqfec.load()) own.push_back(RtpExtension::kFecInfoUri);
  AppendWithFreeIds(&extensions, own);
  return extensions;
}


}  // namespace webrtc
