// Direction of a transceiver / m= section: what this side sends and receives.
#ifndef API_RTP_TRANSCEIVER_DIRECTION_H_
#define API_RTP_TRANSCEIVER_DIRECTION_H_

namespace webrtc {

// Treats a direction as two independent bits, send and receive, plus kStopped, which has neither.
// The other helpers read the bits with the HasSend and HasRecv tests, change or combine them, and
// rebuild a direction through RtpTransceiverDirectionFromSendRecv. That function never yields
// kStopped, so a stopped direction passed through a setter or the intersection comes out as an
// ordinary one; a caller that cares must test for kStopped first.
enum class RtpTransceiverDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive, kStopped };

inline RtpTransceiverDirection RtpTransceiverDirectionFromSendRecv(bool send, bool recv) {
  if (send) return recv ? RtpTransceiverDirection::kSendRecv : RtpTransceiverDirection::kSendOnly;
  return recv ? RtpTransceiverDirection::kRecvOnly : RtpTransceiverDirection::kInactive;
}

inline bool RtpTransceiverDirectionHasSend(RtpTransceiverDirection d) {
  return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kSendOnly;
}

inline bool RtpTransceiverDirectionHasRecv(RtpTransceiverDirection d) {
  return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kRecvOnly;
}

// The direction the other side sees: sendonly <-> recvonly.
inline RtpTransceiverDirection RtpTransceiverDirectionReversed(RtpTransceiverDirection d) {
  switch (d) {
    case RtpTransceiverDirection::kSendOnly:
      return RtpTransceiverDirection::kRecvOnly;
    case RtpTransceiverDirection::kRecvOnly:
      return RtpTransceiverDirection::kSendOnly;
    // kSendRecv and kInactive look the same from both sides, and kStopped stays stopped.
    default:
      return d;
  }
}

// Keeps the receive bit and replaces the send bit: kRecvOnly with send true gives kSendRecv,
// kSendRecv with send false gives kRecvOnly.
inline RtpTransceiverDirection RtpTransceiverDirectionWithSendSet(RtpTransceiverDirection d, bool send) {
  return RtpTransceiverDirectionFromSendRecv(send, RtpTransceiverDirectionHasRecv(d));
}

inline RtpTransceiverDirection RtpTransceiverDirectionWithRecvSet(RtpTransceiverDirection d, bool recv) {
  return RtpTransceiverDirectionFromSendRecv(RtpTransceiverDirectionHasSend(d), recv);
}

// What both directions allow.
inline RtpTransceiverDirection RtpTransceiverDirectionIntersection(RtpTransceiverDirection a,
                                                                    RtpTransceiverDirection b) {
  // Both arguments must be seen from the same side, so a remote direction has to be reversed
  // first. kSendRecv with kRecvOnly gives kRecvOnly; kSendOnly with kRecvOnly gives kInactive.
  return RtpTransceiverDirectionFromSendRecv(RtpTransceiverDirectionHasSend(a) && RtpTransceiverDirectionHasSend(b),
                                             RtpTransceiverDirectionHasRecv(a) && RtpTransceiverDirectionHasRecv(b));
}

// "sendrecv", "sendonly", "recvonly", "inactive", "stopped".
inline const char* RtpTransceiverDirectionToString(RtpTransceiverDirection d) {
  switch (d) {
    case RtpTransceiverDirection::kSendRecv:
      return "sendrecv";
    case RtpTransceiverDirection::kSendOnly:
      return "sendonly";
    case RtpTransceiverDirection::kRecvOnly:
      return "recvonly";
    case RtpTransceiverDirection::kInactive:
      return "inactive";
    case RtpTransceiverDirection::kStopped:
      return "stopped";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "";
}

}  // namespace webrtc

#endif  // API_RTP_TRANSCEIVER_DIRECTION_H_
