// Per-packet cost of what the video receive path adds to a packet (its sample in the packet-delay window with
// the 2 s window computed every 2 s, its packet info for the frame, the PTP stamp carried to the frame, the
// peer report from its CSRC with the latest-packet record AV sync reads, and the first-frame checks) as a
// ratio to the depacketize-and-insert of the same VP8 packet, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/rtp_packet_info.h"
#include "modules/include/module_common_types_public.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/video_coding/network_jitter_window.h"
#include "modules/video_coding/packet_buffer.h"
#include "anchor_ratio.h"

namespace {

using Nanos = std::chrono::duration<double, std::nano>;

// A VP8 payload: descriptor with a 15-bit picture id, then the frame's bytes; the first packet of a frame
// starts a 320x180 key frame.
std::vector<uint8_t> Vp8Payload(uint16_t picture_id, bool start, size_t size) {
  std::vector<uint8_t> payload(size, 0x55);
  payload[0] = 0x80 | (start ? 0x10 : 0);  // X, S
  payload[1] = 0x80;                       // I
  payload[2] = 0x80 | ((picture_id >> 8) & 0x7F);
  payload[3] = picture_id & 0xFF;
  if (start) {
    const uint8_t key_frame_header[] = {0x10, 0x00, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xb4, 0x00};
    std::copy(std::begin(key_frame_header), std::end(key_frame_header), payload.begin() + 4);
  }
  return payload;
}

void BM_ReceiverAdditionsPerPacket(benchmark::State& state) {
  constexpr int kPacketsPerFrame = 4;
  auto depacketizer = webrtc::RtpDepacketizer::Create(webrtc::kVideoCodecVP8);
  webrtc::video_coding::PacketBuffer buffer(512, 2048);
  webrtc::NetworkJitterWindow window;
  webrtc::SequenceNumberUnwrapper unwrapper;
  webrtc::PtpTimeStampValue stamp;
  stamp.ptp_time = 1234;
  webrtc::RtpPacketInfos infos;
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < kPacketsPerFrame; ++i) payloads.push_back(Vp8Payload(0, i == 0, 1100));

  // The peer report and the first-frame flags, as the stream and the receiver keep them.
  std::atomic<uint32_t> peer_id{0};
  std::atomic<int64_t> last_csrc_ms{-1};
  std::mutex latest_mutex;
  std::optional<std::pair<uint32_t, int64_t>> latest;
  std::atomic<bool> first_packet{false}, first_key_packet{false};
  int64_t peer_changes = 0;
  const std::vector<uint32_t> csrcs = {7};

  Nanos anchor{0};
  Nanos additions{0};
  int64_t packets = 0;
  uint16_t seq = 0;
  int64_t now_ms = 1000000;
  int64_t next_window_ms = now_ms + 2000;
  for (auto _ : state) {
    const int index = packets % kPacketsPerFrame;
    const uint32_t timestamp = static_cast<uint32_t>(packets / kPacketsPerFrame * 3000);
    if (index == 0) now_ms += 33;
    const std::vector<uint8_t>& payload = payloads[index];

    auto start = std::chrono::steady_clock::now();
    webrtc::RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer->Parse(&parsed, payload.data(), payload.size())) {
      state.SkipWithError("the VP8 payload did not parse");
      break;
    }
    auto packet = std::make_unique<webrtc::video_coding::PacketBuffer::Packet>(seq, timestamp,
                                                                               index == kPacketsPerFrame - 1,
                                                                               parsed.video);
    packet->video_header.is_last_packet_in_frame = index == kPacketsPerFrame - 1;
    packet->receive_time_ms = now_ms;
    packet->video_payload.SetData(parsed.payload, parsed.payload_length);
    auto inserted = buffer.InsertPacket(std::move(packet));
    benchmark::DoNotOptimize(inserted);
    auto middle = std::chrono::steady_clock::now();

    window.OnPacket(now_ms, unwrapper.Unwrap(seq), timestamp, 90000);
    if (index == 0) infos.clear();
    infos.emplace_back(0x1234, std::vector<uint32_t>(), timestamp, now_ms);
    infos.back().set_sequence_number(seq);
    std::optional<webrtc::PtpTimeStampValue> carried = stamp;
    benchmark::DoNotOptimize(carried);
    {
      std::lock_guard<std::mutex> lock(latest_mutex);
      latest.emplace(timestamp, now_ms);
    }
    if (const uint32_t peer = csrcs.empty() ? 0 : csrcs.front()) {
      last_csrc_ms.store(now_ms);
      if (peer_id.exchange(peer) != peer) ++peer_changes;
    }
    const bool first = !first_packet.exchange(true);
    const bool first_key = parsed.video.frame_type == webrtc::VideoFrameType::kVideoFrameKey && !first_key_packet.exchange(true);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(first_key);
    if (now_ms >= next_window_ms) {
      next_window_ms = now_ms + 2000;
      webrtc::NetworkJitterStats stats = window.Compute(now_ms, 2000);
      benchmark::DoNotOptimize(stats);
    }
    auto end = std::chrono::steady_clock::now();

    anchor += middle - start;
    additions += end - middle;
    ++packets;
    ++seq;
  }
  const double anchor_ns = anchor.count() / static_cast<double>(packets);
  const double additions_ns = additions.count() / static_cast<double>(packets);
  state.counters["depacketize_insert_ns"] = anchor_ns;
  state.counters["additions_ns"] = additions_ns;
  state.counters["ratio"] = anchor_ns > 0 ? additions_ns / anchor_ns : 0;
  benchmark::DoNotOptimize(peer_changes);
}
BENCHMARK(BM_ReceiverAdditionsPerPacket);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
