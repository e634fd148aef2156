// The negotiated mapping between RTP header-extension ids (RFC 8285) and the extension types the engine
// knows. One map per direction and stream; packets read and write extensions through it.

#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_

#include <stdint.h>

#include <string>

#include "api/array_view.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class RtpHeaderExtensionMap {
 public:
  static constexpr RTPExtensionType kInvalidType = kRtpExtensionNone;
  static constexpr int kInvalidId = 0;
  // Ids 1..14 fit the one-byte header form, 1..255 the two-byte form.
  static constexpr int kMinId = 1;
  static constexpr int kMaxId = 255;
  static constexpr int kOneByteHeaderMaxId = 14;

  RtpHeaderExtensionMap();
  explicit RtpHeaderExtensionMap(bool extmap_allow_mixed);
  // Registers every extension whose URI is known; unknown URIs and bad ids are skipped (logged).
  explicit RtpHeaderExtensionMap(rtc::ArrayView<const RtpExtension> extensions);

  void Reset(rtc::ArrayView<const RtpExtension> extensions);

  template <typename Extension>
  bool Register(int id) {
    return Register(id, Extension::kId, Extension::kUri);
  }
  bool RegisterByType(int id, RTPExtensionType type);
  bool RegisterByUri(int id, const std::string& uri);

  bool IsRegistered(RTPExtensionType type) const { return GetId(type) != kInvalidId; }
  // kInvalidType when the id is not registered or out of range.
  RTPExtensionType GetType(int id) const;
  // kInvalidId when the type is not registered.
  uint8_t GetId(RTPExtensionType type) const {
    if (type <= kRtpExtensionNone || type >= kRtpExtensionNumberOfExtensions)
      return kInvalidId;
    return ids_[type];
  }

  // Returns 0 (kept for callers that test the result).
  int32_t Deregister(RTPExtensionType type);
  void Deregister(const std::string& uri);

  // With a=extmap-allow-mixed the two-byte form may be used for ids above 14 or long values.
  bool ExtmapAllowMixed() const { return extmap_allow_mixed_; }
  void SetExtmapAllowMixed(bool extmap_allow_mixed) { extmap_allow_mixed_ = extmap_allow_mixed; }

  // The URI of a type, or nullptr for a type with no known extension.
  static const char* UriOf(RTPExtensionType type);
  static RTPExtensionType TypeOfUri(const std::string& uri);

 private:
  bool Register(int id, RTPExtensionType type, const char* uri);

  uint8_t ids_[kRtpExtensionNumberOfExtensions];
  bool extmap_allow_mixed_;
};

}  // namespace webrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_
