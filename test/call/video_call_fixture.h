// Pieces the video call tests share: two calls joined by simulated links (with a gate that can black out
// the media), and a renderer that keeps what was decoded for comparison with the pattern that was sent.
#ifndef TEST_CALL_VIDEO_CALL_FIXTURE_H_
#define TEST_CALL_VIDEO_CALL_FIXTURE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/transport/network_control.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "call/call.h"
#include "call/fake_network_pipe.h"
#include "call/packet_receiver.h"
#include "call/simulated_network.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/fake_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/call/sent_packet_transport.h"
#include "video/video_receive_stream.h"
#include "video/video_send_stream.h"

namespace webrtc {
namespace test {

// Between the link and the receiving call: drops every video RTP packet while closed (an outage the
// sender's history cannot bridge), and those `drop_if` picks; RTCP passes.
class Gate : public PacketReceiver {
 public:
  explicit Gate(PacketReceiver* next) : next_(next) {}
  DeliveryStatus DeliverPacket(MediaType media_type, rtc::CopyOnWriteBuffer packet, int64_t time_us) override {
    const bool rtcp = packet.size() >= 2 && packet.cdata()[1] >= 192 && packet.cdata()[1] <= 223;
    if (!rtcp && (closed || (drop_if && drop_if(packet)))) return DELIVERY_OK;
    return next_->DeliverPacket(media_type, std::move(packet), time_us);
  }
  bool closed = false;
  std::function<bool(const rtc::CopyOnWriteBuffer& rtp_packet)> drop_if;

 private:
  PacketReceiver* const next_;
};

// Decoded frames with their RTP timestamps and the time they came out.
class Renderer : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  explicit Renderer(Clock* clock) : clock_(clock) {}
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back({frame.timestamp(), frame.video_frame_buffer()->ToI420(), clock_->TimeInMilliseconds()});
  }
  struct Rendered {
    uint32_t rtp_timestamp;
    rtc::scoped_refptr<I420BufferInterface> buffer;
    int64_t time_ms;
  };
  std::vector<Rendered> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames.size();
  }

 private:
  Clock* const clock_;
  std::mutex mutex_;
  std::vector<Rendered> frames;
};

// A sender call and a receiver call: media goes sender → `forward` link → gate → receiver, feedback goes
// receiver → `backward` link → sender. The links run when Process() is called. The sender call's estimate
// drives its streams through its bitrate allocator; `sender_config` may bound it.
class CallPair {
 public:
  CallPair(Clock* clock, const SimulatedNetwork::Config& forward, const SimulatedNetwork::Config& backward,
           const Call::Config& sender_config = Call::Config())
      : sender_call(Call::Create(sender_config)), receiver_call(Call::Create(Call::Config())) {
    gate = std::make_unique<Gate>(receiver_call->Receiver());
    auto forward_network = std::make_unique<SimulatedNetwork>(forward, 21);
    forward_link = forward_network.get();
    to_receiver = std::make_unique<FakeNetworkPipe>(clock, std::move(forward_network), gate.get());
    to_sender = std::make_unique<FakeNetworkPipe>(clock, std::make_unique<SimulatedNetwork>(backward, 22),
                                                  sender_call->Receiver());
    send_transport = std::make_unique<SentPacketTransport>(sender_call.get(), to_receiver.get(), clock);
  }

  // The sender call's estimate (0 before the first).
  int64_t TargetBps() const { return sender_call->GetStats().send_bandwidth_bps; }

  void NetworkUp() {
    sender_call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
    receiver_call->SignalChannelNetworkState(MediaType::VIDEO, kNetworkUp);
  }

  void Process() {
    to_receiver->Process();
    to_sender->Process();
  }

  std::unique_ptr<Call> sender_call;
  std::unique_ptr<Call> receiver_call;
  std::unique_ptr<Gate> gate;
  // Owned by `to_receiver`; its configuration may change while the test runs.
  SimulatedNetwork* forward_link = nullptr;
  std::unique_ptr<FakeNetworkPipe> to_receiver;
  std::unique_ptr<FakeNetworkPipe> to_sender;
  std::unique_ptr<SentPacketTransport> send_transport;
};

// The SSRCs and payload types of a simulcast stream with one media and one RTX SSRC per layer.
struct SimulcastIds {
  std::vector<uint32_t> media_ssrcs;
  std::vector<uint32_t> rtx_ssrcs;
  uint32_t receiver_ssrc;
  int payload_type;
  int rtx_payload_type;
  int transport_cc_id;
};

// The sender of `ids` over `calls`, with transport-wide sequence numbers.
inline VideoSendStream::Config SimulcastSendConfig(const SimulcastIds& ids, CallPair* calls,
                                                   VideoEncoderFactory* encoder_factory, const SdpVideoFormat& format) {
  VideoSendStream::Config config;
  config.rtp.ssrcs = ids.media_ssrcs;
  config.rtp.rtx_ssrcs = ids.rtx_ssrcs;
  config.rtp.payload_type = ids.payload_type;
  config.rtp.rtx_payload_type = ids.rtx_payload_type;
  config.rtp.remote_ssrc = ids.receiver_ssrc;
  config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, ids.transport_cc_id);
  config.send_transport = calls->send_transport.get();
  config.encoder_factory = encoder_factory;
  config.format = format;
  return config;
}

// The receiver of layer `layer` of `ids`, rendering into `renderer`, processed by the test in step with the
// fake clock.
inline VideoReceiveStream::Config LayerReceiveConfig(const SimulcastIds& ids, size_t layer, CallPair* calls,
                                                     VideoDecoderFactory* decoder_factory, const SdpVideoFormat& format,
                                                     rtc::VideoSinkInterface<VideoFrame>* renderer) {
  VideoReceiveStream::Config config;
  config.rtp.remote_ssrc = ids.media_ssrcs[layer];
  config.rtp.local_ssrc = ids.receiver_ssrc;
  config.rtp.rtx_ssrc = ids.rtx_ssrcs[layer];
  config.rtp.rtx_payload_types[ids.rtx_payload_type] = ids.payload_type;
  config.rtp.transport_cc = true;
  config.rtp.extensions.emplace_back(RtpExtension::kTransportSequenceNumberUri, ids.transport_cc_id);
  config.decoders.push_back({ids.payload_type, format});
  config.rtcp_send_transport = calls->to_sender.get();
  config.decoder_factory = decoder_factory;
  config.renderer = renderer;
  config.use_call_process_thread = false;
  return config;
}

// `ms` of width × height pattern frames at `fps` into `send_stream`'s encoder (`on_frame` sees each first),
// with the links and `receive_streams` run every 2 ms in step with `fake_clock`.
inline void RunPattern(rtc::ScopedFakeClock* fake_clock, Clock* clock, CallPair* calls, VideoSendStream* send_stream,
                       const std::vector<std::unique_ptr<VideoReceiveStream>>& receive_streams, int width, int height,
                       int fps, int64_t ms, int* frame_index,
                       const std::function<void(const VideoFrame&, int index)>& on_frame = nullptr) {
  const int64_t start = clock->TimeInMilliseconds();
  int64_t next_frame_ms = start;
  while (clock->TimeInMilliseconds() < start + ms) {
    if (clock->TimeInMilliseconds() >= next_frame_ms) {
      VideoFrame frame = PatternFrame(width, height, *frame_index, fps);
      frame.set_timestamp_us(clock->TimeInMicroseconds());
      if (on_frame) on_frame(frame, *frame_index);
      ++*frame_index;
      send_stream->encoder()->OnFrame(frame);
      send_stream->encoder()->WaitForQueuedTasks();
      next_frame_ms += 1000 / fps;
    }
    fake_clock->AdvanceTimeMs(2);
    calls->Process();
    for (const auto& stream : receive_streams) stream->Process();
  }
}

// PSNR of a decoded picture against pattern frame `index` of a width × height pattern, scaled to the
// decoded size when it is smaller.
inline double PatternPsnr(const I420BufferInterface& decoded, int width, int height, int index) {
  rtc::scoped_refptr<I420Buffer> original = MovingPattern(width, height, index);
  if (decoded.width() != width || decoded.height() != height) {
    rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(decoded.width(), decoded.height());
    scaled->ScaleFrom(*original);
    original = scaled;
  }
  return Psnr(*original, decoded);
}

}  // namespace test
}  // namespace webrtc

#endif  // TEST_CALL_VIDEO_CALL_FIXTURE_H_
