// Makes the session descriptions of local offers and answers from what the application asked for (one
// MediaDescriptionOptions per m= section) and the engine's codecs and header extensions.
#ifndef PC_MEDIA_SESSION_H_
#define PC_MEDIA_SESSION_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/crypto/crypto_options.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_direction.h"
#include "media/base/codec.h"
#include "media/base/stream_params.h"
#include "p2p/base/transport_description_factory.h"
#include "pc/session_description.h"
#include "pc/simulcast_description.h"
#include "rtc_base/unique_id_generator.h"

namespace cricket {

// The data channel transport that a data m= section stands for.
enum DataChannelType { DCT_NONE = 0, DCT_SCTP = 2 };

extern const char kDefaultRtcpCname[];

// One sender of an m= section: the track, the streams it belongs to, and its layers (rids / simulcast) or a
// number of simulcast layers to signal with a SIM group.
struct SenderOptions {
  std::string track_id;
  std::vector<std::string> stream_ids;
  // Non-empty when the layers are told apart by rid; then `simulcast_layers` lists them.
  std::vector<RidDescription> rids;
  SimulcastLayerList simulcast_layers;
  int num_sim_layers = 1;
};

// What the application wants of one m= section.
struct MediaDescriptionOptions {
  MediaDescriptionOptions(MediaType type, const std::string& mid, webrtc::RtpTransceiverDirection direction,
                          bool stopped)
      : type(type), mid(mid), direction(direction), stopped(stopped) {}

  // One sender per video track; `num_sim_layers` > 1 signals simulcast with a SIM group.
  void AddVideoSender(const std::string& track_id, const std::vector<std::string>& stream_ids,
                      const std::vector<RidDescription>& rids, const SimulcastLayerList& simulcast_layers,
                      int num_sim_layers);
  void AddAudioSender(const std::string& track_id, const std::vector<std::string>& stream_ids);

  MediaType type;
  std::string mid;
  webrtc::RtpTransceiverDirection direction;
  // A stopped section is rejected (port 0) but keeps its place in the description.
  bool stopped;
  TransportOptions transport_options;
  std::vector<SenderOptions> sender_options;
  // The codecs this section may use, in order of preference; empty for the engine's own list.
  std::vector<webrtc::RtpCodecCapability> codec_preferences;

 private:
  void AddSenderInternal(const std::string& track_id, const std::vector<std::string>& stream_ids,
                         const std::vector<RidDescription>& rids, const SimulcastLayerList& simulcast_layers,
                         int num_sim_layers);
};

// Which m= sections share one transport.
enum class BundlePolicy { kBalanced, kMaxBundle, kMaxCompat };

struct MediaSessionOptions {
  MediaSessionOptions() = default;

  bool has_audio() const { return HasMediaDescription(MEDIA_TYPE_AUDIO); }
  bool has_video() const { return HasMediaDescription(MEDIA_TYPE_VIDEO); }
  bool has_data() const { return HasMediaDescription(MEDIA_TYPE_DATA); }
  bool HasMediaDescription(MediaType type) const;

  DataChannelType data_channel_type = DCT_NONE;
  bool vad_enabled = true;
  bool rtcp_mux_enabled = true;
  bool bundle_enabled = false;
  BundlePolicy bundle_policy = BundlePolicy::kBalanced;
  bool offer_extmap_allow_mixed = false;
  bool raw_packetization_for_video = false;
  // CNAME of the RTCP of every sender of this session.
  std::string rtcp_cname = kDefaultRtcpCname;
  webrtc::CryptoOptions crypto_options;
  // In m= section order.
  std::vector<MediaDescriptionOptions> media_description_options;
  // Set ICE restart on every m= section's transport options.
  bool ice_restart_all = false;
};

// Offers and answers of one peer connection.
class MediaSessionDescriptionFactory {
 public:
  // `transport_desc_factory` must outlive the factory; `ssrc_generator` (may be null: the factory keeps its
  // own) keeps SSRCs unique across the descriptions of one peer connection.
  MediaSessionDescriptionFactory(const TransportDescriptionFactory* transport_desc_factory,
                                 rtc::UniqueRandomIdGenerator* ssrc_generator = nullptr);
  ~MediaSessionDescriptionFactory();

  const AudioCodecs& audio_sendrecv_codecs() const { return audio_sendrecv_codecs_; }
  const AudioCodecs& audio_send_codecs() const { return audio_send_codecs_; }
  const AudioCodecs& audio_recv_codecs() const { return audio_recv_codecs_; }
  void set_audio_codecs(const AudioCodecs& send_codecs, const AudioCodecs& recv_codecs);
  const VideoCodecs& video_sendrecv_codecs() const { return video_sendrecv_codecs_; }
  const VideoCodecs& video_send_codecs() const { return video_send_codecs_; }
  const VideoCodecs& video_recv_codecs() const { return video_recv_codecs_; }
  void set_video_codecs(const VideoCodecs& send_codecs, const VideoCodecs& recv_codecs);
  const RtpHeaderExtensions& audio_rtp_header_extensions() const { return audio_rtp_extensions_; }
  void set_audio_rtp_header_extensions(const RtpHeaderExtensions& extensions) { audio_rtp_extensions_ = extensions; }
  const RtpHeaderExtensions& video_rtp_header_extensions() const { return video_rtp_extensions_; }
  void set_video_rtp_header_extensions(const RtpHeaderExtensions& extensions) { video_rtp_extensions_ = extensions; }

  // SEC_DISABLED: no SDES keys; SEC_ENABLED / SEC_REQUIRED: a=crypto in every RTP section (used when DTLS
  // is off). An answer under SEC_REQUIRED fails when the offer has no matching key.
  void set_secure(SecurePolicy s) { secure_ = s; }
  SecurePolicy secure() const { return secure_; }
  void set_enable_encrypted_rtp_header_extensions(bool enable) { enable_encrypted_rtp_header_extensions_ = enable; }
  void set_is_unified_plan(bool is_unified_plan) { is_unified_plan_ = is_unified_plan; }

  // Null when the options cannot be met (a section that can't be made, missing transport, ...).
  // `current_description` is this side's last local description, whose m= sections keep their place.
  std::unique_ptr<SessionDescription> CreateOffer(const MediaSessionOptions& options,
                                                  const SessionDescription* current_description) const;
  // Null when `offer` is null, when the options do not have one entry per offered section in the same
  // order, or when an accepted section cannot be answered.
  std::unique_ptr<SessionDescription> CreateAnswer(const SessionDescription* offer,
                                                   const MediaSessionOptions& options,
                                                   const SessionDescription* current_description) const;

  // Why the last CreateOffer/CreateAnswer returned null.
  const std::string& last_error() const { return last_error_; }

 private:
  struct Impl;

  const TransportDescriptionFactory* transport_desc_factory_;
  rtc::UniqueRandomIdGenerator* ssrc_generator_;
  std::unique_ptr<rtc::UniqueRandomIdGenerator> own_ssrc_generator_;
  AudioCodecs audio_send_codecs_;
  AudioCodecs audio_recv_codecs_;
  AudioCodecs audio_sendrecv_codecs_;
  VideoCodecs video_send_codecs_;
  VideoCodecs video_recv_codecs_;
  VideoCodecs video_sendrecv_codecs_;
  RtpHeaderExtensions audio_rtp_extensions_;
  RtpHeaderExtensions video_rtp_extensions_;
  SecurePolicy secure_ = SEC_DISABLED;
  bool enable_encrypted_rtp_header_extensions_ = false;
  bool is_unified_plan_ = true;
  mutable std::string last_error_;
};

// Helpers for the peer connection.
const ContentInfo* GetFirstMediaContent(const SessionDescription* sdesc, MediaType media_type);
const ContentInfo* GetFirstAudioContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstVideoContent(const SessionDescription* sdesc);
const ContentInfo* GetFirstDataContent(const SessionDescription* sdesc);
bool IsMediaContent(const ContentInfo* content);
bool IsAudioContent(const ContentInfo* content);
bool IsVideoContent(const ContentInfo* content);
bool IsDataContent(const ContentInfo* content);

}  // namespace cricket

#endif  // PC_MEDIA_SESSION_H_
