/*
 * Checks the extension map through its public interface: registering by template, type and URI,
 * refusing conflicting or invalid requests, building from a negotiated list, and translating
 * between types and URIs. Each test that needs a map creates its own, so no registrations carry
 * over between tests. The last test uses only the static lookups and compares them with the
 * RtpExtension constants.
 */
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {
namespace {

// The three ways of registering must fill the same mapping, so ids 3, 1 and 4 are each set by a
// different route and then read back through the common getters.
TEST(RtpHeaderExtensionMapTest, RegistersByTypeUriAndTemplate) {
  RtpHeaderExtensionMap map;
  EXPECT_TRUE(map.Register<TransportSequenceNumber>(3));
  EXPECT_TRUE(map.RegisterByType(1, kRtpExtensionAudioLevel));
  EXPECT_TRUE(map.RegisterByUri(4, "urn:ietf:params:rtp-hdrext:sdes:mid"));
  EXPECT_EQ(map.GetId(kRtpExtensionTransportSequenceNumber), 3);
  EXPECT_EQ(map.GetType(1), kRtpExtensionAudioLevel);
  EXPECT_EQ(map.GetType(4), kRtpExtensionMid);
  // Id 2 is inside the valid range but was not assigned, so this exercises a search that finds
  // nothing rather than the range test.
  EXPECT_EQ(map.GetType(2), RtpHeaderExtensionMap::kInvalidType);
  EXPECT_TRUE(map.IsRegistered(kRtpExtensionMid));
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionAbsoluteSendTime));
  // Registering the same pair again is harmless.
  EXPECT_TRUE(map.Register<TransportSequenceNumber>(3));
}

// AudioLevel at id 1 is the only valid registration; the refusals that follow are checked to leave
// the map as it was.
TEST(RtpHeaderExtensionMapTest, RefusesBadRegistrations) {
  RtpHeaderExtensionMap map;
  ASSERT_TRUE(map.Register<AudioLevel>(1));
  EXPECT_FALSE(map.Register<AbsoluteSendTime>(1)) << "id taken by another type";
  EXPECT_FALSE(map.Register<AudioLevel>(2)) << "type already has an id";
  EXPECT_FALSE(map.Register<AbsoluteSendTime>(0));
  // 256 is one more than a byte can hold and would become 0 if it were narrowed before the range
  // check.
  EXPECT_FALSE(map.Register<AbsoluteSendTime>(256));
  EXPECT_FALSE(map.RegisterByUri(5, "urn:example:unknown"));
  // This type has no row in the URI table, so RegisterByType gives up before it reaches Register.
  EXPECT_FALSE(map.RegisterByType(5, kRtpExtensionNone));
  // Ids 1, 0 and 256 were all refused for this type, and none of the attempts may leave an entry
  // behind. Likewise the refused id 2 must not replace the audio level's id 1.
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionAbsoluteSendTime));
  EXPECT_EQ(map.GetId(kRtpExtensionAudioLevel), 1);
}

// Of four entries two survive, with ids 2 and 10. The unknown URI at id 3 and the out-of-range id
// 300 are dropped without stopping the entries around them.
TEST(RtpHeaderExtensionMapTest, BuildsFromNegotiatedListSkippingUnknown) {
  std::vector<RtpExtension> extensions = {
      RtpExtension("http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", 2),
      RtpExtension("urn:example:unknown", 3),
      RtpExtension("urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", 10),
      RtpExtension("urn:ietf:params:rtp-hdrext:toffset", 300),
  };
  RtpHeaderExtensionMap map(extensions);
  EXPECT_EQ(map.GetId(kRtpExtensionAbsoluteSendTime), 2);
  EXPECT_EQ(map.GetId(kRtpExtensionRtpStreamId), 10);
  EXPECT_EQ(map.GetType(3), RtpHeaderExtensionMap::kInvalidType);
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionTransmissionTimeOffset));

  // One removal goes by type and the other by URI, covering both overloads; each must clear the
  // slot.
  map.Deregister(kRtpExtensionAbsoluteSendTime);
  map.Deregister(std::string("urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"));
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionAbsoluteSendTime));
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionRtpStreamId));
}

// Guards the literal URIs in the map's table against drifting from the constants used in
// negotiation, where a single differing character would make an extension unknown.
TEST(RtpHeaderExtensionMapTest, UrisMatchTheNegotiatedNames) {
  const struct {
    RTPExtensionType type;
    const char* uri;
  } kPairs[] = {
      {kRtpExtensionAudioLevel, RtpExtension::kAudioLevelUri},
      {kRtpExtensionTransmissionTimeOffset, RtpExtension::kTimestampOffsetUri},
      {kRtpExtensionAbsoluteSendTime, RtpExtension::kAbsSendTimeUri},
      {kRtpExtensionAbsoluteCaptureTime, RtpExtension::kAbsoluteCaptureTimeUri},
      {kRtpExtensionVideoRotation, RtpExtension::kVideoRotationUri},
      {kRtpExtensionVideoContentType, RtpExtension::kVideoContentTypeUri},
      {kRtpExtensionVideoTiming, RtpExtension::kVideoTimingUri},
      {kRtpExtensionPlayoutDelay, RtpExtension::kPlayoutDelayUri},
      {kRtpExtensionColorSpace, RtpExtension::kColorSpaceUri},
      {kRtpExtensionTransportSequenceNumber, RtpExtension::kTransportSequenceNumberUri},
      {kRtpExtensionTransportSequenceNumber02, RtpExtension::kTransportSequenceNumberV2Uri},
      {kRtpExtensionMid, RtpExtension::kMidUri},
      {kRtpExtensionRtpStreamId, RtpExtension::kRidUri},
      {kRtpExtensionRepairedRtpStreamId, RtpExtension::kRepairedRidUri},
      {kRtpExtensionFrameMarking, RtpExtension::kFrameMarkingUri},
      {kRtpExtensionGenericFrameDescriptor00, RtpExtension::kGenericFrameDescriptorUri00},
      {kRtpExtensionDependencyDescriptor, RtpExtension::kDependencyDescriptorUri},
  };
  // Checking both directions also catches two rows that share a URI, since the reverse lookup
  // would then return the first row's type.
  for (const auto& pair : kPairs) {
    EXPECT_STREQ(RtpHeaderExtensionMap::UriOf(pair.type), pair.uri);
    EXPECT_EQ(RtpHeaderExtensionMap::TypeOfUri(pair.uri), pair.type);
  }
  EXPECT_STREQ(RtpHeaderExtensionMap::UriOf(kRtpExtensionTransportSequenceNumber), TransportSequenceNumber::kUri);
  EXPECT_STREQ(RtpHeaderExtensionMap::UriOf(kRtpExtensionVideoRotation), "urn:3gpp:video-orientation");
  EXPECT_EQ(RtpHeaderExtensionMap::TypeOfUri("urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"),
            kRtpExtensionRepairedRtpStreamId);
  // RegisterByType depends on this null to detect a type it cannot register.
  EXPECT_EQ(RtpHeaderExtensionMap::UriOf(kRtpExtensionNone), nullptr);
}

}  // namespace
}  // namespace webrtc
