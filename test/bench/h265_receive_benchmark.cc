// 720p H.265 receive: frames per second of depacketizing, tracking parameter sets and decoding with our
// decoder, next to libavcodec decoding the same access units alone, in the same run and single-threaded.
// The stream (2 s of libx265 at 1280x720, four slices a picture) is made by ffmpeg when the run starts.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>
#include <vector>

#include "common_video/h265/h265_test_bitstreams.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"
#include "anchor_ratio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one H.265 stream with ffmpeg, cuts it into access units and RTP payloads, and lets both
// benchmarks read that shared copy. One sends the payloads through depacketizer, parameter set
// tracker and decoder and counts pictures in a callback; the other gives whole access units to
// libavcodec and counts the frames it returns. Both mark the run as failed unless a pass yields
// one picture per access unit. Entry i of units and of payloads belongs to the same access unit.
struct Stream {
  std::vector<webrtc::h265_test::AccessUnit> units;
  // Each access unit's RTP payloads (1200 bytes at most).
  std::vector<std::vector<Bytes>> payloads;
};

// The lambda runs once, on the first call, which both benchmarks make before their timing loop. A
// failed ffmpeg run is kept too: units stays empty, and later callers skip without trying again.
const Stream& Get720p() {
  static const Stream stream = [] {
    Stream s;
    static webrtc::test::TempDir dir;
    const std::string file = dir.File("720p.h265");
    // repeat-headers=1 puts VPS, SPS and PPS into the stream itself, the only place the receive
    // path gets them from. bframes=0 keeps decoding order equal to display order, so no picture
    // has to wait for a later one.
    if (webrtc::test::RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
                                 "-frames:v 60 -c:v libx265 -preset ultrafast -x265-params "
                                 "log-level=error:info=0:keyint=30:bframes=0:slices=4:repeat-headers=1 -b:v 2500k "
                                 "-f hevc '" + file + "'") != 0) {
      return s;
    }
    s.units = webrtc::h265_test::SplitAccessUnits(webrtc::test::ReadFile(file));
    for (const auto& unit : s.units) {
      webrtc::RtpPacketizer::PayloadSizeLimits limits;
      webrtc::RTPVideoHeader header;
      auto packetizer = webrtc::RtpPacketizer::Create(webrtc::kVideoCodecH265, unit.annex_b, limits, header, nullptr);
      webrtc::RtpPacketToSend packet(nullptr);
      std::vector<Bytes> payloads;
      while (packetizer->NextPacket(&packet)) payloads.emplace_back(packet.payload().begin(), packet.payload().end());
      s.payloads.push_back(std::move(payloads));
    }
    return s;
  }();
  return stream;
}

// The count is a plain int read right after the Decode calls, so it relies on the callback having
// run before Decode returns. A decoder that delivered later would be reported as losing frames.
class CountingSink : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame&) override {
    ++count;
    return 0;
  }
  int count = 0;
};

void BM_DepacketizeTrackDecode(benchmark::State& state) {
  const Stream& stream = Get720p();
  if (stream.units.empty()) {
    state.SkipWithError("ffmpeg with libx265 is needed to make the stream");
    return;
  }
  // One receiver for the whole run, as in a call: every pass starts again at the stream's IDR picture.
  webrtc::RtpDepacketizerH265 depacketizer;
  webrtc::video_coding::H265VpsSpsPpsTracker tracker;
  std::unique_ptr<webrtc::H265Decoder> decoder = webrtc::H265Decoder::Create();
  webrtc::VideoCodec settings;
  settings.codecType = webrtc::kVideoCodecH265;
  decoder->InitDecode(&settings, 1);
  CountingSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  // Sequence number and timestamp run on across passes, so the repeated stream looks like one
  // continuous one; unsigned wrap-around is normal for both in RTP.
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  for (auto _ : state) {
    const int before = sink.count;
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
      Bytes frame;
      for (const Bytes& payload : stream.payloads[i]) {
        webrtc::RtpDepacketizer::ParsedPayload parsed;
        if (!depacketizer.Parse(&parsed, payload.data(), payload.size())) continue;
        webrtc::video_coding::PacketBuffer::Packet packet(seq++, timestamp, false, parsed.video);
        packet.video_payload.SetData(parsed.payload, parsed.payload_length);
        // The tracker gets the packet by pointer, and the bytes appended below are its payload as
        // the call leaves it. Any result but kInsert adds nothing to the frame.
        if (tracker.CopyAndFixBitstream(&packet) != webrtc::video_coding::H265VpsSpsPpsTracker::kInsert) continue;
        frame.insert(frame.end(), packet.video_payload.cdata(), packet.video_payload.cdata() + packet.video_payload.size());
      }
      webrtc::EncodedImage image;
      image.SetEncodedData(webrtc::EncodedImageBuffer::Create(frame.data(), frame.size()));
      image.SetTimestamp(timestamp);
      // RTP video runs at 90 kHz, so one picture at 30 fps is 90000 / 30 = 3000 ticks.
      timestamp += 3000;
      decoder->Decode(image, false, 0);
    }
    if (sink.count - before != static_cast<int>(stream.units.size())) state.SkipWithError("frames lost");
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(stream.units.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LibavcodecAlone(benchmark::State& state) {
  const Stream& stream = Get720p();
  if (stream.units.empty()) {
    state.SkipWithError("ffmpeg with libx265 is needed to make the stream");
    return;
  }
  // The same access units, with the padding libavcodec wants, prepared outside the timing.
  std::vector<Bytes> padded;
  for (const auto& unit : stream.units) {
    padded.push_back(unit.annex_b);
    padded.back().resize(unit.annex_b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // Has to be set before avcodec_open2, which sets up the decoder's threading.
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  int64_t pts = 0;
  for (auto _ : state) {
    int frames = 0;
    for (size_t i = 0; i < padded.size(); ++i) {
      // The packet only borrows this memory; the vector keeps ownership. The size below leaves out
      // the padding, which is not stream data.
      packet->data = padded[i].data();
      packet->size = static_cast<int>(stream.units[i].annex_b.size());
      packet->pts = pts++;
      avcodec_send_packet(context, packet);
      // No drain packet is sent between passes, so the check below relies on every picture coming
      // out without one.
      while (avcodec_receive_frame(context, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    }
    if (frames != static_cast<int>(stream.units.size())) state.SkipWithError("frames lost");
  }
  avcodec_free_context(&context);
  av_frame_free(&frame);
  av_packet_free(&packet);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(stream.units.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Without UseRealTime the fps rates are taken over the benchmark thread's CPU time: 600 pictures
// in 2 s of it give 300.
BENCHMARK(BM_DepacketizeTrackDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BRISVEL_BENCHMARK_MAIN()
