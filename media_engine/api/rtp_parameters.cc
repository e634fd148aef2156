/*
 * Supplies the out-of-line parts of the RTP parameter types: constructors, equality, text forms
 * and the URI strings that identify header extensions. The static RtpExtension methods compare a
 * URI with those strings to decide which media kind may use it and whether it may be encrypted, or
 * search a list for it. Equality is written field by field, and RtpParameters compares whole
 * collections of the smaller types. The functions keep no state of their own, so each result
 * depends on the arguments and the object alone.
 */
#include "api/rtp_parameters.h"

#include <algorithm>

namespace webrtc {

const double kDefaultBitratePriority = 1.0;

// Maps each listed preference to a lower-case, hyphenated literal with static lifetime, so the
// caller must not free it.
const char* DegradationPreferenceToString(DegradationPreference degradation_preference) {
  switch (degradation_preference) {
    case DegradationPreference::DISABLED:
      return "disabled";
    case DegradationPreference::MAINTAIN_FRAMERATE:
      return "maintain-framerate";
    case DegradationPreference::MAINTAIN_RESOLUTION:
      return "maintain-resolution";
    case DegradationPreference::BALANCED:
      return "balanced";
    case DegradationPreference::LAYER:
      return "layer";
  }
  // A value outside the listed cases ends here and gives an empty string rather than null, so the
  // result can be printed or compared without a null check.
  return "";
}

RtcpFeedback::RtcpFeedback() = default;
// In an initializer such as type(type), the outer name is the member and the inner one the
// parameter, which hides the member. The constructors below use the same form.
RtcpFeedback::RtcpFeedback(RtcpFeedbackType type) : type(type) {}
RtcpFeedback::RtcpFeedback(RtcpFeedbackType type, RtcpFeedbackMessageType message_type)
    : type(type), message_type(message_type) {}

RtpCodecCapability::RtpCodecCapability() = default;
RtpCodecCapability::~RtpCodecCapability() = default;

// True only if all the fields listed here match. The list is kept by hand: a field added to the
// type but not here would let two differing capabilities compare equal.
bool RtpCodecCapability::operator==(const RtpCodecCapability& o) const {
  return name == o.name && kind == o.kind && clock_rate == o.clock_rate &&
         preferred_payload_type == o.preferred_payload_type && max_ptime == o.max_ptime && ptime == o.ptime &&
         num_channels == o.num_channels && rtcp_feedback == o.rtcp_feedback && parameters == o.parameters &&
         options == o.options && max_temporal_layer_extensions == o.max_temporal_layer_extensions &&
         max_spatial_layer_extensions == o.max_spatial_layer_extensions &&
         svc_multi_stream_support == o.svc_multi_stream_support;
}

RtpHeaderExtensionCapability::RtpHeaderExtensionCapability() = default;
RtpHeaderExtensionCapability::RtpHeaderExtensionCapability(const std::string& uri) : uri(uri) {}
// This overload leaves direction at the default the type gives it; the next one sets it too.
RtpHeaderExtensionCapability::RtpHeaderExtensionCapability(const std::string& uri, int preferred_id)
    : uri(uri), preferred_id(preferred_id) {}
RtpHeaderExtensionCapability::RtpHeaderExtensionCapability(const std::string& uri, int preferred_id,
                                                           RtpTransceiverDirection direction)
    : uri(uri), preferred_id(preferred_id), direction(direction) {}
RtpHeaderExtensionCapability::~RtpHeaderExtensionCapability() = default;

// These strings are the identity of an extension: both ends of a session must use the same text,
// so changing one character makes it a different extension to the peer. Version suffixes such as
// "-01" or "-07" belong to the identifier.
const char RtpExtension::kAudioLevelUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
const char RtpExtension::kTimestampOffsetUri[] = "urn:ietf:params:rtp-hdrext:toffset";
const char RtpExtension::kAbsSendTimeUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char RtpExtension::kAbsoluteCaptureTimeUri[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time";
const char RtpExtension::kVideoRotationUri[] = "urn:3gpp:video-orientation";
const char RtpExtension::kVideoContentTypeUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type";
const char RtpExtension::kVideoTimingUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/video-timing";
const char RtpExtension::kPlayoutDelayUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
const char RtpExtension::kColorSpaceUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/color-space";
const char RtpExtension::kTransportSequenceNumberUri[] =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const char RtpExtension::kTransportSequenceNumberV2Uri[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/transport-wide-cc-02";
const char RtpExtension::kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char RtpExtension::kRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
const char RtpExtension::kRepairedRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
// Marks an encrypted extension in negotiation and is not itself a payload-carrying one, so neither
// the audio nor the video list below accepts it.
const char RtpExtension::kEncryptHeaderExtensionsUri[] = "urn:ietf:params:rtp-hdrext:encrypt";
const char RtpExtension::kFrameMarkingUri[] = "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07";
const char RtpExtension::kGenericFrameDescriptorUri00[] =
    "http://www.webrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00";
const char RtpExtension::kDependencyDescriptorUri[] =
    "https://aomediacodec.github.io/av1-rtp-spec/#dependency-descriptor-rtp-header-extension";

// Of these three, the time stamp is accepted for audio and video, the other two for video only.
const char RtpExtension::kPtpTimeStampUri[] = "urn:brisvel:rtp-header-ext:ptp-time-stamp";
const char RtpExtension::kVideoLayerIndicatorUri[] = "urn:brisvel:rtp-header-ext:video-layer-indicator";
const char RtpExtension::kFecInfoUri[] = "urn:brisvel:rtp-header-ext:fec-info";

RtpExtension::RtpExtension() = default;
RtpExtension::RtpExtension(const std::string& uri, int id) : uri(uri), id(id) {}
RtpExtension::RtpExtension(const std::string& uri, int id, bool encrypt) : uri(uri), id(id), encrypt(encrypt) {}
RtpExtension::~RtpExtension() = default;

// An extension with URI urn:3gpp:video-orientation, id 4 and encrypt set gives "{uri:
// urn:3gpp:video-orientation, id: 4, encrypt}"; without encrypt, the text ends after the 4.
std::string RtpExtension::ToString() const {
  std::string s = "{uri: " + uri + ", id: " + std::to_string(id);
  if (encrypt) s += ", encrypt";
  return s + "}";
}

// The comparison is by exact, case-sensitive content, since uri is a std::string. An extension
// missing from this list is refused for audio even if its constant exists: kTimestampOffsetUri,
// for example, gives false here and true for video.
bool RtpExtension::IsSupportedForAudio(const std::string& uri) {
  return uri == kAudioLevelUri || uri == kAbsSendTimeUri || uri == kAbsoluteCaptureTimeUri ||
         uri == kTransportSequenceNumberUri || uri == kTransportSequenceNumberV2Uri || uri == kMidUri ||
         uri == kRidUri || uri == kRepairedRidUri || uri == kPtpTimeStampUri;
}

// Covers the audio list except kAudioLevelUri, and adds the extensions that describe frames,
// layers, timing and rendering. A new extension has to be entered in the list of each media kind
// that may use it.
bool RtpExtension::IsSupportedForVideo(const std::string& uri) {
  return uri == kTimestampOffsetUri || uri == kAbsSendTimeUri || uri == kAbsoluteCaptureTimeUri ||
         uri == kVideoRotationUri || uri == kTransportSequenceNumberUri || uri == kTransportSequenceNumberV2Uri ||
         uri == kPlayoutDelayUri || uri == kVideoContentTypeUri || uri == kVideoTimingUri || uri == kMidUri ||
         uri == kFrameMarkingUri || uri == kGenericFrameDescriptorUri00 || uri == kDependencyDescriptorUri ||
         uri == kColorSpaceUri || uri == kRidUri || uri == kRepairedRidUri || uri == kPtpTimeStampUri ||
         uri == kVideoLayerIndicatorUri || uri == kFecInfoUri;
}

// This is an allow-list, so a URI not named here, including an unknown one, gives false. It is
// separate from the media lists: kPlayoutDelayUri is supported for video yet is not encryptable.
bool RtpExtension::IsEncryptionSupported(const std::string& uri) {
  // abs-send-time and transport-cc are read by the network path before decryption.
  return uri == kAudioLevelUri || uri == kTimestampOffsetUri || uri == kVideoRotationUri ||
         uri == kVideoContentTypeUri || uri == kVideoTimingUri || uri == kMidUri || uri == kRidUri ||
         uri == kRepairedRidUri;
}

// Returns the first entry with this URI, ignoring its id and encrypt flag; if a URI appears both
// plain and encrypted, list order decides. The pointer refers into the caller's vector, so it
// dangles once that vector is destroyed or reallocates, and it must not come from a temporary
// list.
const RtpExtension* RtpExtension::FindHeaderExtensionByUri(const std::vector<RtpExtension>& extensions,
                                                           const std::string& uri) {
  for (const auto& ext : extensions) {
    if (ext.uri == uri) return &ext;
  }
  // No match is an ordinary result, so callers have to test for null before using the entry.
  return nullptr;
}

RtpEncodingParameters::RtpEncodingParameters() = default;
// Defaulting the copy constructor here still copies member by member, so a new field is copied
// without an edit, unlike in operator== below.
RtpEncodingParameters::RtpEncodingParameters(const RtpEncodingParameters&) = default;
RtpEncodingParameters::~RtpEncodingParameters() = default;

// Identity fields count as well as settings: two encodings with equal bitrates but a different
// ssrc or rid are unequal. Any new encoding field must be added here, or a change to it alone
// would go unnoticed by code that compares parameters.
bool RtpEncodingParameters::operator==(const RtpEncodingParameters& o) const {
  return ssrc == o.ssrc && codec_payload_type == o.codec_payload_type && fec == o.fec && rtx == o.rtx &&
         dtx == o.dtx && bitrate_priority == o.bitrate_priority && network_priority == o.network_priority &&
         ptime == o.ptime && max_bitrate_bps == o.max_bitrate_bps && min_bitrate_bps == o.min_bitrate_bps &&
         max_framerate == o.max_framerate && num_temporal_layers == o.num_temporal_layers &&
         scale_resolution_down_by == o.scale_resolution_down_by && target_resolution == o.target_resolution &&
         scale_framerate_down_by == o.scale_framerate_down_by && rid == o.rid && active == o.active &&
         adaptive_ptime == o.adaptive_ptime;
}

RtpCodecParameters::RtpCodecParameters() = default;
RtpCodecParameters::RtpCodecParameters(const RtpCodecParameters&) = default;
RtpCodecParameters::~RtpCodecParameters() = default;

// The payload type is part of the comparison, so the same codec mapped to 96 on one side and 97 on
// the other is unequal.
bool RtpCodecParameters::operator==(const RtpCodecParameters& o) const {
  return name == o.name && kind == o.kind && payload_type == o.payload_type && clock_rate == o.clock_rate &&
         num_channels == o.num_channels && max_ptime == o.max_ptime && ptime == o.ptime &&
         rtcp_feedback == o.rtcp_feedback && parameters == o.parameters;
}

RtpCapabilities::RtpCapabilities() = default;
RtpCapabilities::~RtpCapabilities() = default;

RtcpParameters::RtcpParameters() = default;
RtcpParameters::RtcpParameters(const RtcpParameters&) = default;
RtcpParameters::~RtcpParameters() = default;

RtpParameters::RtpParameters() = default;
RtpParameters::RtpParameters(const RtpParameters&) = default;
RtpParameters::~RtpParameters() = default;

// Compares the collections through their elements' own equality, so a difference in one encoding
// or codec makes the whole unequal. The && chain stops at the first mismatch.
bool RtpParameters::operator==(const RtpParameters& o) const {
  return mid == o.mid && codecs == o.codecs && header_extensions == o.header_extensions &&
         encodings == o.encodings && rtcp == o.rtcp && degradation_preference == o.degradation_preference;
}

}  // namespace webrtc
