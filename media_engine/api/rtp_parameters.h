// RTP capabilities and parameters: what an engine can send/receive, and how one sender or receiver is
// configured (codecs, header extensions, encodings, RTCP).
#ifndef API_RTP_PARAMETERS_H_
#define API_RTP_PARAMETERS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/media_types.h"
#include "api/rtp_transceiver_direction.h"
#include "api/video/resolution.h"

namespace webrtc {

enum class FecMechanism { RED, RED_AND_ULPFEC, FLEXFEC };

enum class RtcpFeedbackType { CCM, LNTF, NACK, REMB, TRANSPORT_CC };

// Sub-types of CCM and NACK feedback.
enum class RtcpFeedbackMessageType { GENERIC_NACK, PLI, FIR };

enum class DtxStatus { DISABLED, ENABLED };

// What an encoder gives up first when it is short of bandwidth or CPU.
// LAYER (4): with four simulcast streams, CPU overuse switches the highest active stream off step by step.
enum class DegradationPreference { DISABLED, MAINTAIN_FRAMERATE, MAINTAIN_RESOLUTION, BALANCED, LAYER };

const char* DegradationPreferenceToString(DegradationPreference degradation_preference);

// Relative priority of an encoding; the bitrate share of "high" is 4x, "medium" 2x "low"/"very low".
extern const double kDefaultBitratePriority;
enum class Priority { kVeryLow, kLow, kMedium, kHigh };

struct RtcpFeedback {
  RtcpFeedbackType type = RtcpFeedbackType::NACK;
  // Only for CCM and NACK.
  std::optional<RtcpFeedbackMessageType> message_type;

  RtcpFeedback();
  explicit RtcpFeedback(RtcpFeedbackType type);
  RtcpFeedback(RtcpFeedbackType type, RtcpFeedbackMessageType message_type);
  bool operator==(const RtcpFeedback& o) const { return type == o.type && message_type == o.message_type; }
  bool operator!=(const RtcpFeedback& o) const { return !(*this == o); }
};

struct RtpCodecCapability {
  RtpCodecCapability();
  ~RtpCodecCapability();

  // "audio/opus", "video/VP8" ...
  std::string mime_type() const { return MediaTypeToString(kind) + "/" + name; }

  std::string name;
  cricket::MediaType kind = cricket::MEDIA_TYPE_AUDIO;
  std::optional<int> clock_rate;
  std::optional<int> preferred_payload_type;
  std::optional<int> max_ptime;
  std::optional<int> ptime;
  std::optional<int> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  // The fmtp parameters.
  std::map<std::string, std::string> parameters;
  std::map<std::string, std::string> options;
  int max_temporal_layer_extensions = 0;
  int max_spatial_layer_extensions = 0;
  bool svc_multi_stream_support = false;

  bool operator==(const RtpCodecCapability& o) const;
  bool operator!=(const RtpCodecCapability& o) const { return !(*this == o); }
};

struct RtpHeaderExtensionCapability {
  std::string uri;
  std::optional<int> preferred_id;
  bool preferred_encrypt = false;
  RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;

  RtpHeaderExtensionCapability();
  explicit RtpHeaderExtensionCapability(const std::string& uri);
  RtpHeaderExtensionCapability(const std::string& uri, int preferred_id);
  RtpHeaderExtensionCapability(const std::string& uri, int preferred_id, RtpTransceiverDirection direction);
  ~RtpHeaderExtensionCapability();

  bool operator==(const RtpHeaderExtensionCapability& o) const {
    return uri == o.uri && preferred_id == o.preferred_id && preferred_encrypt == o.preferred_encrypt &&
           direction == o.direction;
  }
  bool operator!=(const RtpHeaderExtensionCapability& o) const { return !(*this == o); }
};

// One RTP header extension (RFC 8285) as negotiated: its URI and local id (1-255; 1-14 fit the one-byte form).
struct RtpExtension {
  RtpExtension();
  RtpExtension(const std::string& uri, int id);
  RtpExtension(const std::string& uri, int id, bool encrypt);
  ~RtpExtension();

  std::string ToString() const;
  bool operator==(const RtpExtension& o) const { return uri == o.uri && id == o.id && encrypt == o.encrypt; }
  bool operator!=(const RtpExtension& o) const { return !(*this == o); }

  // True for the URIs this engine knows for audio / video.
  static bool IsSupportedForAudio(const std::string& uri);
  static bool IsSupportedForVideo(const std::string& uri);
  // Whether the extension may be sent inside an RFC 6904 encrypted header.
  static bool IsEncryptionSupported(const std::string& uri);

  // The extension of `uri` in `extensions`, or null.
  static const RtpExtension* FindHeaderExtensionByUri(const std::vector<RtpExtension>& extensions,
                                                      const std::string& uri);

  static const char kAudioLevelUri[];
  static const char kTimestampOffsetUri[];
  static const char kAbsSendTimeUri[];
  static const char kAbsoluteCaptureTimeUri[];
  static const char kVideoRotationUri[];
  static const char kVideoContentTypeUri[];
  static const char kVideoTimingUri[];
  static const char kPlayoutDelayUri[];
  static const char kColorSpaceUri[];
  static const char kTransportSequenceNumberUri[];
  static const char kTransportSequenceNumberV2Uri[];
  static const char kMidUri[];
  static const char kRidUri[];
  static const char kRepairedRidUri[];
  static const char kEncryptHeaderExtensionsUri[];
  static const char kFrameMarkingUri[];
  static const char kGenericFrameDescriptorUri00[];
  static const char kDependencyDescriptorUri[];
  // Our own, offered when their tuning switches are on.
  static const char kPtpTimeStampUri[];
  static const char kVideoLayerIndicatorUri[];
  static const char kFecInfoUri[];

  static constexpr int kMinId = 1;
  static constexpr int kMaxId = 255;
  static constexpr int kMaxValueSize = 255;
  static constexpr int kOneByteHeaderExtensionMaxId = 14;
  static constexpr int kOneByteHeaderExtensionMaxValueSize = 16;

  std::string uri;
  int id = 0;
  bool encrypt = false;
};

struct RtpFecParameters {
  std::optional<uint32_t> ssrc;
  FecMechanism mechanism = FecMechanism::RED;
  bool operator==(const RtpFecParameters& o) const { return ssrc == o.ssrc && mechanism == o.mechanism; }
};

struct RtpRtxParameters {
  std::optional<uint32_t> ssrc;
  bool operator==(const RtpRtxParameters& o) const { return ssrc == o.ssrc; }
};

struct RtpEncodingParameters {
  RtpEncodingParameters();
  RtpEncodingParameters(const RtpEncodingParameters&);
  ~RtpEncodingParameters();

  // Unset for an encoding whose SSRC is not known yet (or that is told apart by its rid).
  std::optional<uint32_t> ssrc;
  std::optional<int> codec_payload_type;
  std::optional<RtpFecParameters> fec;
  std::optional<RtpRtxParameters> rtx;
  std::optional<DtxStatus> dtx;
  double bitrate_priority = kDefaultBitratePriority;
  Priority network_priority = Priority::kLow;
  std::optional<int> ptime;
  std::optional<int> max_bitrate_bps;
  std::optional<int> min_bitrate_bps;
  std::optional<double> max_framerate;
  std::optional<int> num_temporal_layers;
  std::optional<double> scale_resolution_down_by;
  // The size the layer is encoded at, fitted into the captured frame; it takes the place of
  // scale_resolution_down_by when both are set.
  std::optional<Resolution> target_resolution;
  std::optional<double> scale_framerate_down_by;
  std::string rid;
  bool active = true;
  bool adaptive_ptime = false;

  bool operator==(const RtpEncodingParameters& o) const;
  bool operator!=(const RtpEncodingParameters& o) const { return !(*this == o); }
};

struct RtpCodecParameters {
  RtpCodecParameters();
  RtpCodecParameters(const RtpCodecParameters&);
  ~RtpCodecParameters();

  std::string mime_type() const { return MediaTypeToString(kind) + "/" + name; }

  std::string name;
  cricket::MediaType kind = cricket::MEDIA_TYPE_AUDIO;
  int payload_type = 0;
  std::optional<int> clock_rate;
  std::optional<int> num_channels;
  std::optional<int> max_ptime;
  std::optional<int> ptime;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::map<std::string, std::string> parameters;

  bool operator==(const RtpCodecParameters& o) const;
  bool operator!=(const RtpCodecParameters& o) const { return !(*this == o); }
};

// What a sender or receiver of one kind can do.
struct RtpCapabilities {
  RtpCapabilities();
  ~RtpCapabilities();

  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<FecMechanism> fec;

  bool operator==(const RtpCapabilities& o) const {
    return codecs == o.codecs && header_extensions == o.header_extensions && fec == o.fec;
  }
};

struct RtcpParameters {
  RtcpParameters();
  RtcpParameters(const RtcpParameters&);
  ~RtcpParameters();

  std::optional<uint32_t> ssrc;
  std::string cname;
  bool reduced_size = false;
  bool mux = true;

  bool operator==(const RtcpParameters& o) const {
    return ssrc == o.ssrc && cname == o.cname && reduced_size == o.reduced_size && mux == o.mux;
  }
  bool operator!=(const RtcpParameters& o) const { return !(*this == o); }
};

struct RtpParameters {
  RtpParameters();
  RtpParameters(const RtpParameters&);
  ~RtpParameters();

  // Set by GetParameters; SetParameters must bring back the last one handed out.
  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpExtension> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  DegradationPreference degradation_preference = DegradationPreference::BALANCED;

  bool operator==(const RtpParameters& o) const;
  bool operator!=(const RtpParameters& o) const { return !(*this == o); }
};

}  // namespace webrtc

#endif  // API_RTP_PARAMETERS_H_
