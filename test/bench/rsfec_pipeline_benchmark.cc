// RS-FEC for 720p frames through the video RS-FEC sender and receiver: the sender groups and protects a
// frame's packets and builds the FEC RTP packets, the receiver parses them, files the media and restores the
// packets of each frame that were lost (one, two of a large frame). Items are media packets (protected and, where lost, restored).
// Beside it, in the same run, the coder alone on the same geometry (K, M, block size): what the sender and
// receiver add around it.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/reed_solomon/cauchy_coder.h"
#include "modules/rtp_rtcp/source/rsfec_receiver.h"
#include "modules/rtp_rtcp/source/rsfec_sender.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/clock.h"

namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;
constexpr size_t kPayloadBytes = 1180;  // a full video packet
// About 30 % protection (the rate is in 1/255 per packet).
constexpr int kFecRate = 77;

class CountingReceiver : public webrtc::RecoveredPacketReceiver {
 public:
  void OnRecoveredVideoPacket(const uint8_t*, size_t) override { ++recovered; }
  void OnRecoveredAudioPacket(const uint8_t*, size_t) override {}
  int64_t recovered = 0;
};

std::vector<std::unique_ptr<webrtc::RtpPacketToSend>> Frame(size_t count, uint16_t* seq, uint32_t timestamp,
                                                            std::mt19937* rng) {
  std::vector<std::unique_ptr<webrtc::RtpPacketToSend>> packets;
  for (size_t i = 0; i < count; ++i) {
    auto packet = std::make_unique<webrtc::RtpPacketToSend>(nullptr);
    packet->SetPayloadType(96);
    packet->SetSsrc(kMediaSsrc);
    packet->SetSequenceNumber((*seq)++);
    packet->SetTimestamp(timestamp);
    packet->SetMarker(i + 1 == count);
    uint8_t* payload = packet->AllocatePayload(kPayloadBytes);
    for (size_t b = 0; b < kPayloadBytes; b += 4) payload[b] = static_cast<uint8_t>((*rng)());
    packets.push_back(std::move(packet));
  }
  return packets;
}

webrtc::RtpPacketReceived Received(const webrtc::RtpPacketToSend& sent) {
  webrtc::RtpPacketReceived packet;
  packet.Parse(sent.data(), sent.size());
  return packet;
}

// Argument: media packets per frame (a 720p delta frame at about 1.5 Mbit/s and 30 fps is ~6, a key frame ~40).
void BM_RsFecSenderAndReceiver(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  rtc::AutoThread thread;  // the receiver's second passes post to the current thread
  webrtc::SimulatedClock clock(1000000);
  webrtc::FecRtpStream::Config config;
  config.payload_type = 120;
  config.ssrc = kFecSsrc;
  config.protected_media_ssrc = kMediaSsrc;
  config.clock = &clock;
  webrtc::RSfecSender sender(config);
  CountingReceiver restored;
  webrtc::RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &restored);
  webrtc::FecProtectionParams params;
  params.fec_rate = kFecRate;
  std::mt19937 rng(1);
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  int64_t fec_packets = 0;
  for (auto _ : state) {
    auto frame = Frame(count, &seq, timestamp += 3000, &rng);
    sender.AddRtpPackets(frame, params, params, /*is_key_frame=*/false);
    const auto fec = sender.GetFecPackets();
    fec_packets += static_cast<int64_t>(fec.size());
    // The first packet of the frame is lost, and of a large frame the middle one too.
    for (size_t i = 0; i < frame.size(); ++i) {
      if (i != 0 && (count < 20 || i != frame.size() / 2)) receiver.OnRtpPacket(Received(*frame[i]));
    }
    for (const auto& packet : fec) receiver.OnRtpPacket(Received(*packet));
    clock.AdvanceTimeMilliseconds(33);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.counters["fec_per_frame"] =
      benchmark::Counter(static_cast<double>(fec_packets) / static_cast<double>(state.iterations()));
  state.counters["restored_per_frame"] =
      benchmark::Counter(static_cast<double>(restored.recovered) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RsFecSenderAndReceiver)->Arg(6)->Arg(40);

// The coder alone: one frame's group of K packets with M = the sender's count at the same rate, encoded, then
// two sources restored from two recovery blocks.
void BM_CoderOnlySameGeometry(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int m = webrtc::RSfecSender::RepairCount(static_cast<size_t>(k), kFecRate);
  const int bytes = static_cast<int>(2 + 12 + kPayloadBytes);
  RSFEC::CauchyCoderInit(2);
  std::vector<uint8_t> buffer(static_cast<size_t>(k + m) * bytes);
  std::mt19937 rng(1);
  for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  auto block = [&](int i) { return buffer.data() + static_cast<size_t>(i) * bytes; };
  std::vector<RSFEC::CauchyBlock> sources(k);
  for (int j = 0; j < k; ++j) sources[j] = {block(j), static_cast<uint8_t>(j)};
  std::vector<uint8_t> work(static_cast<size_t>(2) * bytes);
  std::vector<RSFEC::CauchyBlock> entries(k);
  for (auto _ : state) {
    RSFEC::CauchyEncode({k, m, bytes}, sources.data(), block(k));
    if (m >= 2) {
      memcpy(work.data(), block(k), work.size());
      entries[0] = {work.data(), static_cast<uint8_t>(k)};
      entries[1] = {work.data() + bytes, static_cast<uint8_t>(k + 1)};
      for (int j = 2; j < k; ++j) entries[j] = {block(j), static_cast<uint8_t>(j)};
      RSFEC::CauchyDecode({k, m, bytes}, entries.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k));
  state.counters["M"] = m;
}
BENCHMARK(BM_CoderOnlySameGeometry)->Arg(6)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
