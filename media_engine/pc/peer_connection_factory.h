// webrtc::PeerConnectionFactory: the threads, networks and codec lists shared by the peer connections it
// makes, and the tracks and sources applications give them.
#ifndef PC_PEER_CONNECTION_FACTORY_H_
#define PC_PEER_CONNECTION_FACTORY_H_

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api/create_peerconnection_factory.h"
#include "api/peer_connection_interface.h"
#include "audio/audio_state.h"
#include "call/call.h"
#include "media/base/codec.h"
#include "media/engine/webrtc_voice_engine.h"
#include "pc/session_description.h"
#include "rtc_base/thread.h"
#include "rtc_base/zrtc_qoe_trace_monitor.h"

namespace rtc {
class BasicNetworkManager;
class BasicPacketSocketFactory;
}  // namespace rtc

namespace webrtc {

class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  // Null when a thread it must make does not start.
  static rtc::scoped_refptr<PeerConnectionFactory> Create(PeerConnectionFactoryDependencies dependencies);

  void SetOptions(const Options& options) override;
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      PeerConnectionDependencies dependencies) override;
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<cricket::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      PeerConnectionObserver* observer) override;
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& stream_id) override;
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(const cricket::AudioOptions& options) override;
  rtc::scoped_refptr<VideoTrackSourceInterface> CreateVideoSource(bool is_screencast) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& label,
                                                           AudioSourceInterface* source) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& label,
                                                           VideoTrackSourceInterface* source) override;
  int64_t GetWorkerThreadDispathcTime() override;
  int64_t GetNetworkThreadDispathcTime() override;
  rtc::scoped_refptr<AudioProcessing> GetAudioProcessing() override;
  // The processing options of the audio track a sender now carries (from any thread).
  void SetAudioTrackOptions(const cricket::AudioOptions& options);
  rtc::scoped_refptr<AudioDeviceModule> GetAudioDeviceModule() override;
  rtc::scoped_refptr<AudioState> GetAudioState() override { return audio_state_; }

  // The adaptive subscription. Each runs on the signaling thread (called elsewhere, it is carried there and
  // waited for); the manager is made and used on the worker thread.
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager() override;
  rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync() override;
  void SetMASObserver(MultiStreamAdaptiveSubObserver* observer) override;
  void OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, const MultiStreamInfo& info, bool is_rtl) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, const MultiStreamInfo& info) override;
  void OnUpdateViewPriority(const std::string& stream_id, int priority) override;
  void OnUserPauseRemoteStream(uint32_t ssrc) override;
  void OnUserResumeRemoteStream(uint32_t ssrc) override;

  // The call of one of the factory's peer connections, on the worker thread: it carries the AV sync
  // controller, and with enable_mas on the manager, which gets its receive-side congestion controller.
  std::unique_ptr<Call> CreateCall_w(Call::Config config);

  rtc::Thread* network_thread() const { return network_thread_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  Options options() const;
  // Shared by every call of the factory's peer connections.
  VideoEncoderFactory* video_encoder_factory() const { return video_encoder_factory_.get(); }
  VideoDecoderFactory* video_decoder_factory() const { return video_decoder_factory_.get(); }
  // Every call's audio streams share this state: one device, one mixer.
  const rtc::scoped_refptr<AudioState>& audio_state() const { return audio_state_; }
  const rtc::scoped_refptr<AudioEncoderFactory>& audio_encoder_factory() const { return audio_encoder_factory_; }
  const rtc::scoped_refptr<AudioDecoderFactory>& audio_decoder_factory() const { return audio_decoder_factory_; }

  // A port allocator on the factory's networks, honouring the options' ignore mask. Made and used on the
  // network thread.
  std::unique_ptr<cricket::PortAllocator> CreatePortAllocator();

  // Payload types of the FEC codecs offered while their trials are on ("WebRTC-RSFec/Enabled/",
  // "WebRTC-RQFec/Enabled/", the audio FEC switch).
  static constexpr int kAudioRsfecPayloadType = 107;
  static constexpr int kVideoRsfecPayloadType = 120;
  static constexpr int kVideoRqfecPayloadType = 121;

  // What this engine can send and receive.
  static cricket::AudioCodecs AudioCodecs();
  static cricket::VideoCodecs VideoCodecs();
  // VideoCodecs() and what it can only receive: H.265 (Main, Main 10), when libavcodec decodes it. Offered
  // in sections that only receive.
  static cricket::VideoCodecs VideoReceiveCodecs();
  static cricket::RtpHeaderExtensions AudioHeaderExtensions();
  // Our own extensions follow, on the ids left free, when their tuning switches are on.
  static cricket::RtpHeaderExtensions VideoHeaderExtensions();

 protected:
  explicit PeerConnectionFactory(PeerConnectionFactoryDependencies dependencies);
  ~PeerConnectionFactory() override;

 private:
  bool Initialize();
  // Signaling thread.
  void SetMASObserver_s(MultiStreamAdaptiveSubObserver* observer);
  void OnNotifyPeerPriority_s(uint32_t peer_id, int peer_priority, int downgrade_indication);
  void OnVideoSsrc2StreamIdNotify_s(uint32_t ssrc, MultiStreamInfo info, bool is_rtl);
  void OnUserPreferredLayersChanged_s(uint32_t ssrc, MultiStreamInfo info);
  void OnUpdateViewPriority_s(const std::string& stream_id, int priority);
  void OnUserPauseOrResume_s(uint32_t ssrc, bool pause);
  // The peer's entry of the priority table over what the notification says.
  void ApplyPeerPriority(MultiStreamInfo* info) const;
  // The manager for a notification: none with the switch off or before one was made (worker thread).
  MultiStreamAdaptiveSubInterface* NotifiedManager_w() const;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager_w();
  rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync_w();

  std::unique_ptr<VideoEncoderFactory> video_encoder_factory_;
  std::unique_ptr<VideoDecoderFactory> video_decoder_factory_;
  rtc::scoped_refptr<AudioDeviceModule> adm_;
  // We started the device, so we stop it.
  bool terminate_adm_ = false;
  rtc::scoped_refptr<AudioMixer> audio_mixer_;
  rtc::scoped_refptr<AudioProcessing> audio_processing_;
  // Made by Initialize once the audio state exists; null while the device processes its audio itself.
  std::unique_ptr<cricket::VoiceEngineAudioOptions> audio_options_;
  bool audio_processing_enabled_ = false;
  rtc::scoped_refptr<AudioEncoderFactory> audio_encoder_factory_;
  rtc::scoped_refptr<AudioDecoderFactory> audio_decoder_factory_;
  // Made and released on the worker thread.
  rtc::scoped_refptr<AudioState> audio_state_;
  std::unique_ptr<rtc::Thread> owned_network_thread_;
  std::unique_ptr<rtc::Thread> owned_worker_thread_;
  std::unique_ptr<rtc::Thread> owned_signaling_thread_;
  rtc::Thread* network_thread_;
  rtc::Thread* worker_thread_;
  rtc::Thread* signaling_thread_;

  mutable std::mutex options_mutex_;
  Options options_;
  // Network thread.
  std::unique_ptr<rtc::BasicNetworkManager> network_manager_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> socket_factory_;
  // The "NetWork" QoE trace of the traffic statistics, on the network thread (enable_debug_qoe_trace).
  std::unique_ptr<rtc::QoETrace> network_trace_;

  // The tuning switch enable_mas when the factory was made.
  const bool mas_enabled_;
  // Worker thread; released there.
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager_;
  // Worker thread; released there.
  rtc::scoped_refptr<AVSyncControllerInterface> av_sync_controller_;
  struct PeerPriority {
    int32_t priority = 0;
    int32_t downgrade_indication = 0;
  };
  // Signaling thread (read by the worker while the signaling thread waits for it).
  std::unordered_map<uint32_t, PeerPriority> peer_priorities_;
};

}  // namespace webrtc

#endif  // PC_PEER_CONNECTION_FACTORY_H_
