// The call-level object of one received FEC SSRC (RS-FEC or RQ-FEC): registered with the call's video
// demultiplexer for that SSRC, keeping receive statistics and a receive-only RTP/RTCP module for it (so the
// receiver reports cover it), owning the receiver that restores the protected stream's packets. Media packets
// of the protected SSRC reach it as a secondary sink of the video receive stream. Worker thread; no lock.
#ifndef CALL_FEC_RECEIVE_STREAM_H_
#define CALL_FEC_RECEIVE_STREAM_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/rtp_headers.h"
#include "api/rtp_parameters.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class ProcessThread;
class ReceiveStatistics;
class RecoveredPacketReceiver;
class RtcpRttStats;
class RtpRtcp;
class RtpStreamReceiverControllerInterface;
class RtpStreamReceiverInterface;
class Transport;

struct FecReceiveStreamConfig {
  int payload_type = -1;
  uint32_t remote_ssrc = 0;
  uint32_t local_ssrc = 0;
  // Exactly one is supported.
  std::vector<uint32_t> protected_media_ssrcs;
  RtcpMode rtcp_mode = RtcpMode::kCompound;
  Transport* rtcp_send_transport = nullptr;
  bool transport_cc = false;
  std::vector<RtpExtension> rtp_header_extensions;

  bool IsCompleteAndEnabled() const {
    return payload_type >= 0 && remote_ssrc != 0 && protected_media_ssrcs.size() == 1;
  }
  std::string ToString() const;
};

class FecReceiveStream : public RtpPacketSinkInterface {
 public:
  using Config = FecReceiveStreamConfig;
  ~FecReceiveStream() override = default;
  // The FEC SSRC's received bitrate (0 before its first packet).
  virtual int GetReceivedBitrateBps() const = 0;
  virtual const Config& GetConfig() const = 0;
  uint32_t remote_ssrc() const { return GetConfig().remote_ssrc; }
  // Over the statistician's window (this engine keeps one window; `window_ms` and the flag are not used).
  virtual uint32_t GetBitrate(int64_t window_ms, bool include_overhead) const = 0;
  // The FEC SSRC's largest second or their mean over the last `window_ms` (StreamStatistician's recent bitrate);
  // 0 before its first packet.
  virtual uint32_t GetRecentBitrate(int window_ms, bool max) const = 0;
  virtual RtpRtcp* rtp_rtcp() = 0;
};

class RSfecReceiveStream : public FecReceiveStream {
 public:
  struct Stats {
    int flexfec_bitrate_bps = 0;
  };
  Stats GetStats() const { return {GetReceivedBitrateBps()}; }
};

class RQfecReceiveStream : public FecReceiveStream {
 public:
  struct Stats {
    int rqfec_bitrate_bps = 0;
  };
  Stats GetStats() const { return {GetReceivedBitrateBps()}; }
};

// What both stream classes share: statistics, module, demultiplexer registration and counting. `Receiver`
// has OnRtpPacket(const RtpPacketReceived&).
template <typename Receiver, typename Interface>
class FecReceiveStreamImpl : public Interface {
 public:
  struct Texts {
    const char* tag;          // "[RSFEC]" / "[rqfec]"
    const char* kind;         // "FlexFEC" / "RqFEC"
    const char* config_name;  // "FlexfecConfig" / "RqfecConfig"
    const char* disabling;    // "FlexFEC" / "RqFEC"
    const char* class_name;   // "RSfecReceiveStream" / "RQfecReceiveStream"
    const char* receiver_name;  // "RSFecReceiver" / "RqFecReceiver"
  };
  FecReceiveStreamImpl(Clock* clock, RtpStreamReceiverControllerInterface* receiver_controller,
                       const FecReceiveStreamConfig& config, RecoveredPacketReceiver* recovered_packet_receiver,
                       RtcpRttStats* rtt_stats, ProcessThread* process_thread, const Texts& texts);
  ~FecReceiveStreamImpl() override;

  void OnRtpPacket(const RtpPacketReceived& packet) override;
  int GetReceivedBitrateBps() const override;
  const FecReceiveStreamConfig& GetConfig() const override { return config_; }
  uint32_t GetBitrate(int64_t window_ms, bool include_overhead) const override;
  uint32_t GetRecentBitrate(int window_ms, bool max) const override;
  RtpRtcp* rtp_rtcp() override { return rtp_rtcp_.get(); }
  bool has_receiver() const { return receiver_ != nullptr; }

 private:
  const FecReceiveStreamConfig config_;
  const Texts texts_;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  ProcessThread* const process_thread_;
  std::unique_ptr<RtpStreamReceiverInterface> registration_;
};

}  // namespace webrtc

#endif  // CALL_FEC_RECEIVE_STREAM_H_
