// An RTP transport that protects what it sends and unprotects what it receives with SRTP keys set from
// outside: SDES keys from the offer/answer exchange, or (through DtlsSrtpTransport) keys exported by DTLS.
// Until keys are set it sends nothing and drops what arrives. Network-thread only.
#ifndef PC_SRTP_TRANSPORT_H_
#define PC_SRTP_TRANSPORT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/rtp_transport.h"
#include "pc/srtp_session.h"

namespace webrtc {

class SrtpTransport : public RtpTransport {
 public:
  explicit SrtpTransport(bool rtcp_mux_enabled);
  ~SrtpTransport() override;

  // Protects and sends with PF_SRTP_BYPASS, so a DTLS transport below passes the packet on unchanged.
  bool SendRtpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags) override;
  bool SendRtcpPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options, int flags) override;

  // Keys for RTP (and RTCP unless SetRtcpParams gives RTCP its own). Both directions are replaced together or
  // not at all. False with a log when either key does not fit its suite.
  bool SetRtpParams(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                    const std::vector<int>& send_extension_ids, int recv_crypto_suite, const uint8_t* recv_key,
                    int recv_key_len, const std::vector<int>& recv_extension_ids);
  // Keys of the RTCP component when RTCP runs on a transport of its own with its own keys (DTLS-SRTP without
  // rtcp-mux).
  bool SetRtcpParams(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                     const std::vector<int>& send_extension_ids, int recv_crypto_suite, const uint8_t* recv_key,
                     int recv_key_len, const std::vector<int>& recv_extension_ids);
  // Drops every key: nothing is sent or received until new ones are set.
  void ResetParams();

  bool IsSrtpActive() const override;
  // Bytes protection adds to an RTP packet; false while inactive.
  bool GetSrtpOverhead(int* srtp_overhead) const;

 protected:
  void OnRtpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnRtcpPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;

 private:
  struct Sessions {
    std::unique_ptr<cricket::SrtpSession> send;
    std::unique_ptr<cricket::SrtpSession> recv;
  };
  static bool MakeSessions(int send_crypto_suite, const uint8_t* send_key, int send_key_len,
                           const std::vector<int>& send_extension_ids, int recv_crypto_suite,
                           const uint8_t* recv_key, int recv_key_len, const std::vector<int>& recv_extension_ids,
                           Sessions* out);
  Sessions& RtcpSessions() { return rtcp_.send && !rtcp_mux_enabled() ? rtcp_ : rtp_; }

  Sessions rtp_;
  Sessions rtcp_;
  int64_t dropped_inactive_ = 0;
};

}  // namespace webrtc

#endif  // PC_SRTP_TRANSPORT_H_
