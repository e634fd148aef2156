// SEI messages in published video, the scene callback of screen streams, SEI found in received video, and
// H.264 frames the application encoded itself, handed straight to the stream's video sender.
#include "client/room/room_client_sei.h"

#include <utility>

#include "api/video/video_frame_type.h"
#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "common_video/h264/h264_common.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"

namespace zrtc {
namespace client {
namespace room {

namespace internal {

namespace {

// Copies the unit together with its start code, because start_offset points at the start code and
// payload_start_offset just past it. A saved copy can therefore be placed directly in front of
// other Annex B data. The copy also outlives the caller's buffer.
std::vector<uint8_t> nalUnitWithStartCode(const uint8_t* data, const webrtc::H264::NaluIndex& index) {
  return std::vector<uint8_t>(data + index.start_offset, data + index.payload_start_offset + index.payload_size);
}

}  // namespace

// Saves any parameter sets found, builds the bytes to send, checks the frame's time, then fills
// out. Parameter sets are saved before the time check, so even a frame rejected for its time
// updates them. lastCaptureMs is written only for kNonMonotonic.
PushedFrameStreams::Outcome PushedFrameStreams::Prepare(const std::string& streamId, const uint8_t* data, size_t size,
                                                        int64_t timestampNs, int64_t nowNs, PreparedH264Frame* out,
                                                        int64_t* lastCaptureMs) {
  std::unique_ptr<Stream>& slot = streams_[streamId];
  if (!slot) slot = std::make_unique<Stream>();
  Stream& stream = *slot;

  bool idr = false;
  int parameterSets = 0;
  for (const webrtc::H264::NaluIndex& index : webrtc::H264::FindNaluIndices(data, size)) {
    // A start code at the very end of the data gives an empty unit, and reading its type byte
    // would go past the buffer.
    if (index.payload_size == 0) continue;
    switch (webrtc::H264::ParseNaluType(data[index.payload_start_offset])) {
      case webrtc::H264::kIdr:
        idr = true;
        break;
      case webrtc::H264::kSps:
        stream.sps = nalUnitWithStartCode(data, index);
        ++parameterSets;
        break;
      case webrtc::H264::kPps:
        stream.pps = nalUnitWithStartCode(data, index);
        ++parameterSets;
        break;
      default:
        break;
    }
  }

  // A decoder joining at a bare IDR could not start without the stream's parameter sets.
  std::vector<uint8_t> bytes;
  // Prepending needs an IDR, no SPS or PPS in the frame itself, and both saved from earlier
  // frames. An IDR that brings only an SPS is sent as it came.
  const bool prepend = idr && parameterSets == 0 && !stream.sps.empty() && !stream.pps.empty();
  if (prepend) {
    bytes.reserve(stream.sps.size() + stream.pps.size() + size);
    // SPS goes before PPS, since a PPS refers to an SPS.
    bytes.insert(bytes.end(), stream.sps.begin(), stream.sps.end());
    bytes.insert(bytes.end(), stream.pps.begin(), stream.pps.end());
  }
  bytes.insert(bytes.end(), data, data + size);

  // The aligner keeps its output 1 ms apart, so the application's own time is checked as well: two frames
  // stamped within one millisecond (or going back) are not two frames in time.
  const int64_t inputNs = timestampNs > 0 ? timestampNs : nowNs;
  // Whole milliseconds are compared: 5,000,000 ns and 5,900,000 ns both give 5, so the second
  // frame is rejected.
  const int64_t inputMs = inputNs / rtc::kNumNanosecsPerMillisec;
  if (inputMs <= stream.lastInputMs) {
    *lastCaptureMs = stream.lastInputMs;
    out->captureTimeMs = inputMs;
    return Outcome::kNonMonotonic;
  }
  // The aligner takes and returns microseconds, hence the divisions on both sides. It is called
  // only after the input check, so a frame rejected there cannot disturb its clock estimate.
  const int64_t captureMs = stream.aligner.TranslateTimestamp(inputNs / 1000, nowNs / 1000) / 1000;
  if (captureMs <= stream.lastCaptureMs) {
    *lastCaptureMs = stream.lastCaptureMs;
    out->captureTimeMs = captureMs;
    return Outcome::kNonMonotonic;
  }
  // Both times advance together, and only after both checks pass, so a rejected frame does not
  // move the limit for the next one.
  stream.lastInputMs = inputMs;
  stream.lastCaptureMs = captureMs;

  out->fragments.clear();
  // The scan is repeated on the final bytes because prepending shifts every offset: with 30 bytes
  // of parameter sets, a unit at 4 moves to 34. Fragments cover payloads only, while the start
  // codes stay in the buffer.
  for (const webrtc::H264::NaluIndex& index : webrtc::H264::FindNaluIndices(bytes.data(), bytes.size()))
    out->fragments.emplace_back(index.payload_start_offset, index.payload_size);
  out->captureTimeMs = captureMs;
  // 90 ticks per millisecond is the 90 kHz RTP video clock. The product is taken in 64 bits and
  // then wraps modulo 2^32: 50,000,000 ms gives 4,500,000,000, stored as 205,032,704.
  out->rtpTimestamp = static_cast<uint32_t>(static_cast<uint64_t>(captureMs) * 90);
  out->keyFrame = idr;
  // By now the frame has used up its time slot, and out holds its times but no new buffer.
  if (out->fragments.empty()) return Outcome::kNoNalUnits;
  out->buffer = webrtc::EncodedImageBuffer::Create(bytes.data(), bytes.size());
  return Outcome::kDeliver;
}

}  // namespace internal

// ---- SEI and scene changes

void RoomClient::sendSEIMessage(const std::string& message, const std::string& streamId) {
  post("sendSEIMessage", [this, message, streamId] {
    roomManager_->forEachProducerByType(stream::StreamType::kVideo, [&](stream::StreamProducerInfo* info) {
      // All these checks must pass before the producer is dereferenced. If no stream matches, the
      // message is dropped without a report to the caller.
      if (info->streamId != streamId || !info->hasProducer() || !info->producerWrapper_ ||
          !info->producerWrapper_->producer)
        return;
      info->producerWrapper_->producer->SendSEIMessage(message, sfuclient::SEI_PAYLOAD_TYPE_USER_DATA_UNREGISTERED);
    });
  });
}

// The callback is stored on RoomClientThread, where the producers' reports read it.
void RoomClient::setSceneChangeCb(std::function<void(int, bool)> callback) {
  post("setSceneChangeCb", [this, callback] {
    sceneChangeCallback_ = callback;
    // This loop reaches only the screen producers present when the task runs.
    roomManager_->forEachProducerByType(stream::StreamType::kVideo, [](stream::StreamProducerInfo* info) {
      if (!info->isScreen || !info->hasProducer() || !info->producerWrapper_ || !info->producerWrapper_->producer)
        return;
      info->producerWrapper_->producer->EnableSceneChange(true);
    });
  });
}

void RoomClient::OnSceneChanged(sfuclient::Producer* producer, int scene, bool flag) {
  // The id is taken now and the pointer is not captured, so the task does not depend on the
  // producer still existing when it runs.
  const std::string producerId = producer->GetId();
  post("OnSceneChanged", [this, producerId, scene, flag] {
    RTC_LOG(LS_VERBOSE) << "OnSceneChanged:" << producerId;
    // An event from a producer that has since been removed is dropped here.
    if (!roomManager_->containProducerByProducerId(producerId, nullptr)) return;
    if (sceneChangeCallback_) sceneChangeCallback_(scene, flag);
  });
}

// The message is the application's content: only its size goes to the log.
void RoomClient::OnSEIMessageReceived(sfuclient::Consumer* consumer, const std::string& message) {
  const std::string consumerId = consumer->GetId();
  post("OnSEIMessageReceived", [this, consumerId, message] {
    std::string streamId;
    // The lookup also turns the consumer id into the stream id that the listener is given.
    if (!roomManager_->containConsumerByConsumerId(
            consumerId, [&streamId](stream::StreamConsumerInfo* info) { streamId = info->streamId; }))
      return;
    RTC_LOG(LS_VERBOSE) << "OnSEIMessageReceived:" << streamId << " SEI: " << message.size() << " bytes";
    if (listener_) listener_->OnSEIMessageReceived(streamId, message);
  });
}

// ---- Application-encoded frames

void RoomClient::pushEncodedVideoFrame(std::string streamId, ZRTCEncodedVideoFrame frame) {
  if (!frame.data || frame.dataSize <= 0) {
    RTC_LOG(LS_WARNING) << "pushEncodedVideoFrame" << " empty frame, streamId=" << streamId;
    return;
  }
  // The bytes are copied before posting, so the task never reads through the caller's pointer.
  std::vector<uint8_t> bytes(frame.data, frame.data + frame.dataSize);
  const int64_t timestampNs = frame.timestampNs;
  post("pushEncodedVideoFrame", [this, streamId, bytes = std::move(bytes), timestampNs] {
    pushEncodedVideoFrame_w(streamId, bytes, timestampNs);
  });
}

void RoomClient::pushEncodedVideoFrame_w(const std::string& streamId, const std::vector<uint8_t>& bytes,
                                         int64_t timestampNs) {
  // Sinks are collected first so that Prepare runs once per frame. A second call with the same
  // timestamp would be refused as non-monotonic, and a second matching producer would get nothing.
  std::vector<webrtc::EncodedImageCallback*> sinks;
  roomManager_->forEachProducerByType(stream::StreamType::kVideo, [&](stream::StreamProducerInfo* info) {
    if (info->streamId != streamId || !info->hasProducer() || !info->producerWrapper_ ||
        !info->producerWrapper_->producer)
      return;
    webrtc::RtpSenderInterface* sender = info->producerWrapper_->producer->GetRtpSender();
    webrtc::EncodedImageCallback* sink = sender ? sender->GetRtpVideoSender() : nullptr;
    if (!sink) {
      RTC_LOG(LS_WARNING) << "pushEncodedVideoFrame" << " sender is null, streamId=" << streamId;
      return;
    }
    sinks.push_back(sink);
  });
  // Leaving before Prepare means a frame with no sender changes neither the stream's times nor its
  // saved parameter sets.
  if (sinks.empty()) return;

  if (!pushedFrames_) {
    pushedFrames_ = std::make_shared<internal::PushedFrameStreams>();
    webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock();
    // The distance from the internal clock to NTP time is measured once and reused, so later wall
    // clock adjustments do not make NTP times jump against capture times.
    deltaNtpInternalMs_ = clock->CurrentNtpInMilliseconds() - clock->TimeInMilliseconds();
  }
  internal::PreparedH264Frame prepared;
  int64_t lastMs = -1;
  const auto outcome =
      pushedFrames_->Prepare(streamId, bytes.data(), bytes.size(), timestampNs, rtc::TimeNanos(), &prepared, &lastMs);
  if (outcome == internal::PushedFrameStreams::Outcome::kNonMonotonic) {
    RTC_LOG(LS_WARNING) << "pushEncodedVideoFrame" << " drop frame, non-monotonic capture ms: " << prepared.captureTimeMs
                        << " <= " << lastMs << " streamId=" << streamId;
    return;
  }
  const int64_t ntpMs = prepared.captureTimeMs + deltaNtpInternalMs_;
  RTC_LOG(LS_VERBOSE) << "capture_time_ms:" << prepared.captureTimeMs << " capture_ntp_time_ms:" << ntpMs
                      << " delta_ntp_internal_ms_:" << deltaNtpInternalMs_;
  // A frame without NAL units ends here, after its times have been logged.
  if (outcome != internal::PushedFrameStreams::Outcome::kDeliver) return;

  webrtc::EncodedImage image;
  image.SetEncodedData(prepared.buffer);
  image._frameType = prepared.keyFrame ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  image.capture_time_ms_ = prepared.captureTimeMs;
  image.ntp_time_ms_ = ntpMs;
  image.SetTimestamp(prepared.rtpTimestamp);
  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH264;
  // Non-interleaved mode lets the packetizer split a NAL unit that is too large for one packet.
  info.codecSpecific.H264.packetization_mode = webrtc::H264PacketizationMode::NonInterleaved;
  info.codecSpecific.H264.temporal_idx = webrtc::kNoTemporalIdx;
  info.codecSpecific.H264.base_layer_sync = false;
  info.codecSpecific.H264.idr_frame = prepared.keyFrame;
  webrtc::RTPFragmentationHeader fragmentation;
  // This allocates the offset and length arrays, so it has to come before the loop that writes
  // them.
  fragmentation.VerifyAndAllocateFragmentationHeader(prepared.fragments.size());
  for (size_t i = 0; i < prepared.fragments.size(); ++i) {
    fragmentation.fragmentationOffset[i] = prepared.fragments[i].first;
    fragmentation.fragmentationLength[i] = prepared.fragments[i].second;
  }
  // Every sink gets the same image, timestamps and fragments. The raw sink pointers are not kept
  // beyond this call.
  for (webrtc::EncodedImageCallback* sink : sinks) sink->OnEncodedImage(image, &info, &fragmentation);
}

// The object itself stays, so the NTP offset measured at its creation remains in use. Before the
// first pushed frame there is nothing to clear.
void RoomClient::clearPushedFrameState() {
  if (pushedFrames_) pushedFrames_->Clear();
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
