/*
 * Keeps the link between RTP header extension types and the numeric ids a session assigns to them.
 * The state is ids_, an array indexed by type whose entry is that type's id, or kInvalidId while
 * the type is unregistered; going from id to type is therefore a search. The static table
 * kExtensions translates between types and URIs, and registration by type or by URI goes through
 * it before ending in Register, the one place here that stores an id. Register keeps the mapping
 * one to one: an id belongs to at most one type, and a type must be deregistered before it can
 * take another id.
 */
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"

#include <string.h>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace {

// The uri pointers refer to string literals or static class constants, so UriOf can hand them out
// without passing on ownership.
struct ExtensionInfo {
  RTPExtensionType type;
  const char* uri;
};

// Types a map can hold, with their URIs (the same strings as the RtpExtension constants). Types without a class here can still be registered, so the ids
// of a negotiated session are all known even where the engine does not read the value.
const ExtensionInfo kExtensions[] = {
    {TransmissionOffset::kId, TransmissionOffset::kUri},
    {AudioLevel::kId, AudioLevel::kUri},
    {AbsoluteSendTime::kId, AbsoluteSendTime::kUri},
    {kRtpExtensionAbsoluteCaptureTime, "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"},
    {VideoOrientation::kId, VideoOrientation::kUri},
    {TransportSequenceNumber::kId, TransportSequenceNumber::kUri},
    {kRtpExtensionTransportSequenceNumber02, "http://www.webrtc.org/experiments/rtp-hdrext/transport-wide-cc-02"},
    {kRtpExtensionPlayoutDelay, "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"},
    {kRtpExtensionVideoContentType, "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type"},
    {kRtpExtensionVideoTiming, "http://www.webrtc.org/experiments/rtp-hdrext/video-timing"},
    {kRtpExtensionFrameMarking, "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07"},
    {RtpStreamId::kId, RtpStreamId::kUri},
    {RepairedRtpStreamId::kId, RepairedRtpStreamId::kUri},
    {RtpMid::kId, RtpMid::kUri},
    {kRtpExtensionGenericFrameDescriptor00, "http://www.webrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00"},
    {kRtpExtensionDependencyDescriptor, "https://aomediacodec.github.io/av1-rtp-spec/#dependency-descriptor-rtp-header-extension"},
    {kRtpExtensionColorSpace, "http://www.webrtc.org/experiments/rtp-hdrext/color-space"},
    {PTPTimeStamp::kId, PTPTimeStamp::kUri},
    {VideoLayerIndicatorExtension::kId, VideoLayerIndicatorExtension::kUri},
    {RtpFecExtension::kId, RtpFecExtension::kUri},
};

}  // namespace

// Before C++17 a static constexpr member needs such a definition once it is bound to a reference,
// as gtest's EXPECT_EQ does with kInvalidType. From C++17 on these lines are redundant but still
// allowed.
constexpr RTPExtensionType RtpHeaderExtensionMap::kInvalidType;
constexpr int RtpHeaderExtensionMap::kInvalidId;
constexpr int RtpHeaderExtensionMap::kMinId;
constexpr int RtpHeaderExtensionMap::kMaxId;
constexpr int RtpHeaderExtensionMap::kOneByteHeaderMaxId;

RtpHeaderExtensionMap::RtpHeaderExtensionMap() : RtpHeaderExtensionMap(false) {}

RtpHeaderExtensionMap::RtpHeaderExtensionMap(bool extmap_allow_mixed) : extmap_allow_mixed_(extmap_allow_mixed) {
  // memset stores the value byte by byte, so this fill relies on ids_ having entries one byte
  // wide.
  memset(ids_, kInvalidId, sizeof(ids_));
}

// Results of RegisterByUri are dropped on purpose of the loop: an unknown URI or a refused id
// skips that entry and the rest still register. When two entries clash, the earlier one wins.
RtpHeaderExtensionMap::RtpHeaderExtensionMap(rtc::ArrayView<const RtpExtension> extensions)
    : RtpHeaderExtensionMap(false) {
  for (const RtpExtension& extension : extensions)
    RegisterByUri(extension.id, extension.uri);
}

void RtpHeaderExtensionMap::Reset(rtc::ArrayView<const RtpExtension> extensions) {
  // Old ids must go first, otherwise a type that changed its id in the new list would be refused
  // as already registered. extmap_allow_mixed_ keeps its value.
  memset(ids_, kInvalidId, sizeof(ids_));
  for (const RtpExtension& extension : extensions)
    RegisterByUri(extension.id, extension.uri);
}

const char* RtpHeaderExtensionMap::UriOf(RTPExtensionType type) {
  for (const ExtensionInfo& info : kExtensions) {
    if (info.type == type)
      return info.uri;
  }
  return nullptr;
}

// The match is exact and case-sensitive, so a URI that differs in one character counts as unknown.
RTPExtensionType RtpHeaderExtensionMap::TypeOfUri(const std::string& uri) {
  for (const ExtensionInfo& info : kExtensions) {
    if (uri == info.uri)
      return info.type;
  }
  return kInvalidType;
}

bool RtpHeaderExtensionMap::RegisterByType(int id, RTPExtensionType type) {
  const char* uri = UriOf(type);
  if (uri == nullptr) {
    RTC_LOG(LS_WARNING) << "Unknown RTP header extension type " << static_cast<int>(type);
    return false;
  }
  return Register(id, type, uri);
}

bool RtpHeaderExtensionMap::RegisterByUri(int id, const std::string& uri) {
  RTPExtensionType type = TypeOfUri(uri);
  if (type == kInvalidType) {
    RTC_LOG(LS_WARNING) << "Unknown RTP header extension uri '" << uri << "', id " << id;
    return false;
  }
  // The URI is passed on only for log messages. UriOf cannot return null here, because the type
  // was just found in the same table.
  return Register(id, type, UriOf(type));
}

RTPExtensionType RtpHeaderExtensionMap::GetType(int id) const {
  // Empty slots hold kInvalidId, so without this range test a lookup of that value would return
  // the first unregistered type.
  if (id < kMinId || id > kMaxId)
    return kInvalidType;
  for (int type = kRtpExtensionNone + 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    if (ids_[type] == id)
      return static_cast<RTPExtensionType>(type);
  }
  return kInvalidType;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  // The type is used as an array index, so values outside the enum's real extensions are ignored;
  // the result is 0 in that case too.
  if (type > kRtpExtensionNone && type < kRtpExtensionNumberOfExtensions)
    ids_[type] = kInvalidId;
  return 0;
}

void RtpHeaderExtensionMap::Deregister(const std::string& uri) {
  RTPExtensionType type = TypeOfUri(uri);
  if (type != kInvalidType)
    ids_[type] = kInvalidId;
}

bool RtpHeaderExtensionMap::Register(int id, RTPExtensionType type, const char* uri) {
  if (type <= kRtpExtensionNone || type >= kRtpExtensionNumberOfExtensions)
    return false;
  // This must come before the narrowing to uint8_t below: an id of 300 would otherwise be stored
  // as 44.
  if (id < kMinId || id > kMaxId) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "' with invalid id:" << id << ".";
    return false;
  }
  // Looking up the id's owner first lets a repeated registration succeed. If the type's own slot
  // were tested first, the same pair would be reported as a conflict.
  RTPExtensionType registered_type = GetType(id);
  if (registered_type == type) {  // Same type, same id: nothing to do.
    return true;
  }
  if (registered_type != kInvalidType) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "', id:" << id
                        << ". Id already in use by extension type " << static_cast<int>(registered_type);
    return false;
  }
  // The id is free but the type has another one. With a type held at id 1, a request for id 2
  // stops here and id 1 stays in force.
  if (ids_[type] != kInvalidId) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "' with id " << id
                        << ": already registered with id " << static_cast<int>(ids_[type]);
    return false;
  }
  ids_[type] = static_cast<uint8_t>(id);
  return true;
}

}  // namespace webrtc
