// RTCP compound packets on arbitrary bytes: walk the headers, parse each packet the engine knows, and
// build what parsed again (building checks that the predicted length matches what is written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "modules/rtp_rtcp/source/rtcp_packet/common_header.h"
#include "modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/user_request.h"
#include "modules/rtp_rtcp/source/rtcp_packet/zrtc_app.h"

using namespace webrtc;

namespace {

// Walks a compound packet header by header and picks a parser by packet type, and for feedback
// packets by format as well. What a parser accepts is built again and must parse again, so a
// parser and its builder check each other; what it refuses is skipped. Application packets take a
// second path, in which the generic App is offered to each of the specific sub-types. All of them
// read through the CommonHeader of the current packet, which points into the input.
template <typename T>
void ParseAndRebuild(const rtcp::CommonHeader& header) {
  T packet;
  if (!packet.Parse(header))
    return;
  rtc::Buffer built = packet.Build();
  // The predicted length must equal the bytes written, since a compound packet's buffer is sized
  // from such predictions.
  if (built.size() != packet.BlockLength())
    abort();
  rtcp::CommonHeader again;
  // Comparing sizes also shows that the output is one packet: if 24 bytes were built but the
  // header announced 16, parsing alone would succeed.
  if (!again.Parse(built.data(), built.size()) || again.packet_size() != built.size())
    abort();
  // A fresh object, so that nothing left from the first parse can help the second. Only acceptance
  // is compared, not the fields.
  T reparsed;
  if (!reparsed.Parse(again))
    abort();
}

// Our application packets: each sub-type's parse, and what parsed builds into an App that parses again alike.
template <typename T>
void ParseOwnApp(const rtcp::App& app) {
  T packet;
  if (!packet.Parse(app))
    return;
  rtc::Buffer built = packet.Build();
  rtcp::CommonHeader again;
  rtcp::App reparsed_app;
  T reparsed;
  if (!again.Parse(built.data(), built.size()) || !reparsed_app.Parse(again) || !reparsed.Parse(reparsed_app))
    abort();
}

// Offers the same App to every sub-type without looking at its name or sub-type first; each Parse
// decides for itself, and a refusal just moves on to the next.
void ParseApp(const rtcp::CommonHeader& header) {
  rtcp::App app;
  if (!app.Parse(header))
    return;
  ParseOwnApp<rtcp::RemoteBurstLossLengthEstimate>(app);
  ParseOwnApp<rtcp::RemoteRecentRtpQualityStats>(app);
  ParseOwnApp<rtcp::RemoteVideoRtpPacingStats>(app);
  ParseOwnApp<rtcp::SendSideBweFeedback>(app);
  ParseOwnApp<rtcp::RTCPReliablePacket>(app);
  ParseOwnApp<rtcp::RTCPReliableAck>(app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  rtcp::CommonHeader header;
  // The length passed is what remains, not the whole input, so a header announcing more than that
  // is refused and ends the walk.
  while (p < end && header.Parse(p, end - p)) {
    switch (header.type()) {
      case rtcp::SenderReport::kPacketType:
        ParseAndRebuild<rtcp::SenderReport>(header);
        break;
      case rtcp::ReceiverReport::kPacketType:
        ParseAndRebuild<rtcp::ReceiverReport>(header);
        break;
      case rtcp::Sdes::kPacketType:
        ParseAndRebuild<rtcp::Sdes>(header);
        break;
      case rtcp::Bye::kPacketType:
        ParseAndRebuild<rtcp::Bye>(header);
        break;
      case rtcp::App::kPacketType:
        ParseAndRebuild<rtcp::App>(header);
        // Runs in addition to the generic round trip, which treats the application data as opaque.
        ParseApp(header);
        break;
      case rtcp::RemoteSimulcastControl::kPacketType:
        ParseAndRebuild<rtcp::RemoteSimulcastControl>(header);
        break;
      case rtcp::UserRequest::kPacketType:
        ParseAndRebuild<rtcp::UserRequestAck>(header);
        break;
      case rtcp::Rtpfb::kPacketType:
        // Transport feedback packets share one packet type, so the format field chooses the
        // parser; other formats are skipped.
        if (header.fmt() == rtcp::Nack::kFeedbackMessageType)
          ParseAndRebuild<rtcp::Nack>(header);
        else if (header.fmt() == rtcp::TransportFeedback::kFeedbackMessageType)
          ParseAndRebuild<rtcp::TransportFeedback>(header);
        break;
      case rtcp::Psfb::kPacketType:
        if (header.fmt() == rtcp::Pli::kFeedbackMessageType)
          ParseAndRebuild<rtcp::Pli>(header);
        else if (header.fmt() == rtcp::Fir::kFeedbackMessageType)
          ParseAndRebuild<rtcp::Fir>(header);
        else if (header.fmt() == rtcp::Psfb::kAfbMessageType)
          ParseAndRebuild<rtcp::Remb>(header);
        break;
      default:
        break;
    }
    // An RTCP length counts 32-bit words minus one, so a field of 0 still means 4 bytes and each
    // turn moves forward.
    p = header.NextPacket();
  }
  return 0;
}
