// RTP of the protected and of the FEC SSRC, on arbitrary bytes, into the RS-FEC receivers (base and extended
// header), the RQ-FEC receiver and the audio FEC receiver (restored packets fed back, burst-loss measurement on).
// Besides the raw packets, groups of the media packets that parsed are coded by a sending engine and their repair
// packets arrive with bytes of the input folded in, so the decode paths see groups that are almost right.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/audio_rsfec_receiver.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec.h"
#include "modules/rtp_rtcp/source/rqfec_receiver.h"
#include "modules/rtp_rtcp/source/rsfec_receiver.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"

using namespace webrtc;

namespace {

constexpr uint32_t kMediaSsrc = 0x01020304;
constexpr uint32_t kFecSsrc = 0x05060708;

class Sink : public RecoveredPacketReceiver, public AudioFECReceiver::BurstLossReportSender {
 public:
  void OnRecoveredVideoPacket(const uint8_t* packet, size_t length) override {
    RtpPacketReceived parsed;
    if (parsed.Parse(packet, length)) ++restored;
  }
  // As the call does: restored audio comes back to the receiver once the delivery in progress has returned.
  void OnRecoveredAudioPacket(const uint8_t* packet, size_t length) override {
    RtpPacketReceived parsed;
    if (!parsed.Parse(packet, length)) return;
    parsed.set_recovered(true);
    parsed.set_recovery_type(RtpPacketReceived::kRecoveredByFec);
    if (audio_pending.size() < 256) audio_pending.push_back(parsed);
  }
  void SendBurstLossLengthEstimate(uint64_t word) override { reports ^= word; }
  size_t restored = 0;
  uint64_t reports = 0;
  std::vector<RtpPacketReceived> audio_pending;
};

RtpHeaderExtensionMap Map() {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(3);
  map.Register<AbsoluteSendTime>(4);
  map.Register<RtpFecExtension>(7);
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    setGlobalConfigValueGetter([](const std::string& key) {
      if (key == "enable_smart_fec") return std::string("1");
      if (key == "audio_fec_decode_fec_recover_packet" || key == "calculate_audio_burst_loss") return std::string("true");
      return std::string();
    });
    ZRtcGlobalConfig::ResetInstanceForTesting();
    return true;
  }();
  (void)configured;
  // One clock for the process: time only moves on, from run to run.
  static rtc::ScopedFakeClock& clock = *new rtc::ScopedFakeClock();
  clock.AdvanceTimeMs(20000);
  Sink sink;
  RSfecReceiver smart(kFecSsrc, kMediaSsrc, &sink);
  RSFEC::RSFec base(1, 0, kMediaSsrc, kFecSsrc);
  RqFecReceiver rq(kFecSsrc, kMediaSsrc, &sink);
  const std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(Clock::GetRealTimeClock());
  AudioFECReceiver audio(&sink, kFecSsrc, kMediaSsrc, &sink, statistics.get());
  RSFEC::RSFec sender(0, 1, kMediaSsrc, kFecSsrc);
  const RtpHeaderExtensionMap map = Map();
  std::vector<RtpPacketReceived> group;

  auto deliver = [&](RtpPacketReceived& packet) {
    packet.IdentifyExtensions(map);
    smart.OnRtpPacket(packet);
    base.ReceivePacket(packet);
    rq.OnRtpPacket(packet);
    audio.OnRtpPacket(packet);
    for (size_t i = 0; i < sink.audio_pending.size(); ++i) {
      RtpPacketReceived restored = sink.audio_pending[i];
      restored.IdentifyExtensions(map);
      audio.OnRtpPacket(restored);
    }
    sink.audio_pending.clear();
  };

  // Records: control byte, length byte, then that many bytes.
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t length = std::min<size_t>(data[pos + 1] * 8u, size - pos - 2);
    std::vector<uint8_t> bytes(data + pos + 2, data + pos + 2 + length);
    pos += 2 + length;
    if (bytes.size() >= 12) {
      const uint32_t ssrc = (control & 1) ? kFecSsrc : kMediaSsrc;
      for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
      bytes[0] = static_cast<uint8_t>((bytes[0] & 0x3F) | 0x80);
    }
    RtpPacketReceived packet(&map);
    if (!packet.Parse(bytes.data(), bytes.size())) continue;
    if (control & 2) packet.set_recovery_type(control & 4 ? 1 : 0);
    if (control & 8) clock.AdvanceTimeMs((control >> 4) * 700);
    deliver(packet);
    if (packet.Ssrc() == kMediaSsrc && !(control & 1)) group.push_back(packet);
    // Every few media packets: code them, fold input bytes into the repair payloads and deliver those.
    if (group.size() >= 2 + (control >> 6)) {
      std::vector<RtpPacket*> pointers;
      std::vector<RtpPacketReceived> copies = group;
      for (auto& copy : copies) pointers.push_back(&copy);
      sender.Encode(pointers, {static_cast<uint8_t>(copies.size()), static_cast<uint8_t>(1 + (control & 3))});
      uint16_t fec_seq = 0;
      for (std::vector<uint8_t>& payload : sender.GetFecPackets()) {
        if (pos < size && (control & 0x10) && !payload.empty()) payload[data[pos] % payload.size()] ^= data[pos];
        std::vector<uint8_t> rtp = {0x80, 110, 0, static_cast<uint8_t>(fec_seq++), 0, 0, 0, 0, 5, 6, 7, 8};
        rtp.insert(rtp.end(), payload.begin(), payload.end());
        RtpPacketReceived fec(&map);
        if (fec.Parse(rtp.data(), rtp.size())) deliver(fec);
      }
      group.clear();
    }
  }
  return 0;
}
