/*
 * Carries application messages inside H.264 video by writing each one as an SEI NAL unit in front
 * of a frame's first slice. QueueSEIMessage puts messages in one bounded queue shared by all
 * SSRCs; TransformFrame looks up the sink for the frame's SSRC, takes the oldest message, rewrites
 * the frame through h264_insert_sei and hands it on. A sink has to be registered for an SSRC
 * first, or its frames are dropped. One mutex guards the callbacks and the queue, and it is not
 * held while a frame is rewritten or delivered.
 */
#include "FrameTransformer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "common_video/h264/h264_common.h"
#include "rtc_base/logging.h"

namespace sfuclient {

const uint8_t kSeiUuid[kSeiUuidSize] = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C,
                                        0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// NAL type 6 (SEI) with a reference importance of zero, as the H.264 standard requires for SEI.
constexpr uint8_t kSeiNalHeader = 0x06;
constexpr uint8_t kRbspStopBit = 0x80;
// Room the transformer adds to frame size plus message length for the SEI's fixed bytes.
constexpr int64_t kSpareRoom = 32;

// Writes a number the way SEI headers do: one 0xFF for each full 255, then the rest. 600 becomes
// FF FF 5A, and 255 becomes FF 00, because a final byte below 255 must end the field. The value
// must not be negative.
void AppendSeiValue(std::vector<uint8_t>* out, int64_t value) {
  for (; value >= 255; value -= 255)
    out->push_back(0xFF);
  out->push_back(static_cast<uint8_t>(value));
}

// The SEI payload before escaping: type, size, identifier, message, stop bit.
std::vector<uint8_t> SeiRbsp(const uint8_t* message, int32_t messageLength, SEI_PAYLOAD_TYPE payloadType) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(static_cast<size_t>(messageLength) + kSeiUuidSize + 16);
  AppendSeiValue(&rbsp, payloadType);
  // The size counts identifier and message but not the stop bit: 3 message bytes give 19. The sum
  // is made in 64 bits so a length near the int32 limit cannot overflow.
  AppendSeiValue(&rbsp, static_cast<int64_t>(messageLength) + static_cast<int64_t>(kSeiUuidSize));
  rbsp.insert(rbsp.end(), kSeiUuid, kSeiUuid + kSeiUuidSize);
  if (messageLength > 0)
    rbsp.insert(rbsp.end(), message, message + messageLength);
  rbsp.push_back(kRbspStopBit);
  return rbsp;
}

// A null message is accepted only with length 0. Negative types are refused because AppendSeiValue
// cannot express them.
bool ValidMessage(const uint8_t* message, int32_t messageLength, SEI_PAYLOAD_TYPE payloadType) {
  return messageLength >= 0 && (message || messageLength == 0) && payloadType >= 0;
}

// The range from 1 to 5 also covers the data partition types 2 to 4.
bool IsSlice(webrtc::H264::NaluType type) { return type >= webrtc::H264::kSlice && type <= webrtc::H264::kIdr; }

}  // namespace

SeiMsg::SeiMsg(SEI_PAYLOAD_TYPE payloadType, const uint8_t* bytes, int32_t length)
    : payloadType(payloadType), length(length > 0 && bytes ? length : 0) {
  // At least one byte is allocated, so data is non-null even for an empty message. The this->
  // matters: plain length is the constructor's unchecked argument.
  data.reset(new uint8_t[this->length > 0 ? this->length : 1]);
  if (this->length > 0)
    std::memcpy(data.get(), bytes, static_cast<size_t>(this->length));
}

SeiMsg::~SeiMsg() = default;

// Gives the exact size of the whole unit by building the payload and counting its escape bytes.
// For "abc" with type 5 the payload is 1 + 1 + 16 + 3 + 1 = 22 bytes, and start code plus header
// make it 27.
int32_t h264_sei_nal_size(const uint8_t* message, int32_t messageLength, SEI_PAYLOAD_TYPE payloadType) {
  if (!ValidMessage(message, messageLength, payloadType))
    return kSeiInsertBadArguments;
  const std::vector<uint8_t> rbsp = SeiRbsp(message, messageLength, payloadType);
  const size_t size = sizeof(kStartCode) + 1 + webrtc::H264::EscapedSize(rbsp.data(), rbsp.size());
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return kSeiInsertBadArguments;
  return static_cast<int32_t>(size);
}

// Returns the bytes written, or a negative code with output and pieceSizes untouched. Sizes are
// appended to pieceSizes without clearing it. The two buffers must not overlap, since the parts
// are copied with memcpy.
int32_t h264_insert_sei(bool isKey, uint8_t* output, int32_t outputCapacity, const uint8_t* accessUnit,
                        int32_t accessUnitLength, const uint8_t* message, int32_t messageLength,
                        SEI_PAYLOAD_TYPE payloadType, std::vector<uint64_t>* pieceSizes) {
  using webrtc::H264::NaluIndex;
  using webrtc::H264::NaluType;
  if (!output || !accessUnit || !pieceSizes || accessUnitLength <= 0 || outputCapacity <= 0 ||
      !ValidMessage(message, messageLength, payloadType))
    return kSeiInsertBadArguments;

  const std::vector<NaluIndex> nalus =
      webrtc::H264::FindNaluIndices(accessUnit, static_cast<size_t>(accessUnitLength));
  // The new SEI goes right before the first slice, so every slice and everything before them is kept.
  const NaluIndex* firstSlice = nullptr;
  const NaluIndex* firstIdr = nullptr;
  bool haveSlice = false;
  int sps = -1;
  int ppsAfterSps = -1;
  for (size_t i = 0; i < nalus.size(); ++i) {
    // A start code with nothing after it has no header byte to read.
    if (nalus[i].payload_size < 1)
      continue;
    const NaluType type = webrtc::H264::ParseNaluType(accessUnit[nalus[i].payload_start_offset]);
    if (IsSlice(type) && !firstSlice)
      firstSlice = &nalus[i];
    if (type == webrtc::H264::kIdr && !firstIdr)
      firstIdr = &nalus[i];
    if (type == webrtc::H264::kSlice)
      haveSlice = true;
    // Parameter sets count only when they come before the first slice.
    if (!firstSlice && type == webrtc::H264::kSps && sps < 0)
      sps = static_cast<int>(i);
    // A PPS counts only once an SPS has been seen, so the order PPS, SPS, IDR is refused for a key
    // frame.
    if (!firstSlice && type == webrtc::H264::kPps && sps >= 0 && ppsAfterSps < 0)
      ppsAfterSps = static_cast<int>(i);
  }
  // A key frame needs SPS, then PPS, then an IDR as its first slice; a delta frame needs at least
  // one non-IDR slice. Either way firstSlice is non-null from here on.
  if (isKey) {
    if (!firstIdr || firstIdr != firstSlice || sps < 0 || ppsAfterSps < 0)
      return kSeiInsertNalUnitsMissing;
  } else if (!haveSlice) {
    return kSeiInsertNalUnitsMissing;
  }

  const int32_t seiSize = h264_sei_nal_size(message, messageLength, payloadType);
  if (seiSize < 0)
    return kSeiInsertBadArguments;
  // Checked before the first write. An exact fit is accepted.
  if (static_cast<int64_t>(accessUnitLength) + seiSize > outputCapacity)
    return kSeiInsertOutputTooSmall;

  // This offset is where the slice's own start code begins, so the slice keeps it and the new unit
  // ends right before it.
  const size_t before = firstSlice->start_offset;
  size_t written = 0;
  std::memcpy(output, accessUnit, before);
  written += before;
  std::memcpy(output + written, kStartCode, sizeof(kStartCode));
  written += sizeof(kStartCode);
  output[written++] = kSeiNalHeader;
  const std::vector<uint8_t> rbsp = SeiRbsp(message, messageLength, payloadType);
  rtc::Buffer escaped;
  // Puts a 03 byte after two zeros where the next byte would otherwise imitate a start code. The
  // length matches seiSize, which was computed from the same payload.
  webrtc::H264::WriteRbsp(rbsp.data(), rbsp.size(), &escaped);
  std::memcpy(output + written, escaped.data(), escaped.size());
  written += escaped.size();
  const size_t after = static_cast<size_t>(accessUnitLength) - before;
  std::memcpy(output + written, accessUnit + before, after);
  written += after;

  // The output is scanned again, so each size includes its start code. Bytes ahead of the first
  // start code belong to no piece.
  const std::vector<NaluIndex> outNalus = webrtc::H264::FindNaluIndices(output, written);
  for (size_t i = 0; i < outNalus.size(); ++i) {
    const size_t end = i + 1 < outNalus.size() ? outNalus[i + 1].start_offset : written;
    pieceSizes->push_back(static_cast<uint64_t>(end - outNalus[i].start_offset));
  }
  return static_cast<int32_t>(written);
}

FrameH264SEITransformer::FrameH264SEITransformer() = default;
FrameH264SEITransformer::~FrameH264SEITransformer() = default;

void FrameH264SEITransformer::RegisterTransformedFrameCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
  std::lock_guard<std::mutex> guard(lock);
  frameCallback = std::move(callback);
}

void FrameH264SEITransformer::UnregisterTransformedFrameCallback() {
  // Declared before the guard and therefore destroyed after it, since locals are destroyed in
  // reverse order.
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> old;
  std::lock_guard<std::mutex> guard(lock);
  // Released after the lock, in case the callback's end calls back in.
  old = std::move(frameCallback);
  frameCallback = nullptr;
}

void FrameH264SEITransformer::RegisterTransformedFrameSinkCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback, unsigned int ssrc) {
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> old;
  std::lock_guard<std::mutex> guard(lock);
  // The lookup creates an empty entry for a new SSRC. An existing sink is moved out and replaced.
  old = std::move(sinkCallbacks[ssrc]);
  sinkCallbacks[ssrc] = std::move(callback);
}

void FrameH264SEITransformer::UnregisterTransformedFrameSinkCallback(unsigned int ssrc) {
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> old;
  std::lock_guard<std::mutex> guard(lock);
  auto it = sinkCallbacks.find(ssrc);
  if (it == sinkCallbacks.end())
    return;
  old = std::move(it->second);
  sinkCallbacks.erase(it);
}

// Takes the message over even when it returns false, so a caller that retries has to build a new
// one. An empty message is accepted.
bool FrameH264SEITransformer::QueueSEIMessage(std::unique_ptr<SeiMsg> message) {
  if (!message || message->length < 0) {
    RTC_LOG(LS_WARNING) << "FrameH264SEITransformer::QueueSEIMessage() invalid message";
    return false;
  }
  {
    // The inner block releases the lock before the warning is logged.
    std::lock_guard<std::mutex> guard(lock);
    if (seiQueue.size() < kMaxQueuedMessages) {
      seiQueue.push_back(std::move(message));
      return true;
    }
  }
  RTC_LOG(LS_WARNING) << "FrameH264SEITransformer::QueueSEIMessage() queue full (" << kMaxQueuedMessages
                      << " messages), message dropped";
  return false;
}

size_t FrameH264SEITransformer::QueuedSEIMessages() const {
  std::lock_guard<std::mutex> guard(lock);
  return seiQueue.size();
}

void FrameH264SEITransformer::TransformFrame(std::unique_ptr<webrtc::video_coding::EncodedFrame> frame,
                                             unsigned int ssrc) {
  if (!frame)
    return;
  // A reference of its own keeps the sink alive if another thread unregisters it while the frame
  // is being rewritten.
  rtc::scoped_refptr<webrtc::TransformedFrameCallback> sink;
  std::unique_ptr<SeiMsg> message;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = sinkCallbacks.find(ssrc);
    if (it != sinkCallbacks.end())
      sink = it->second;
    // Without a sink the message stays queued for a later frame.
    if (sink && !seiQueue.empty()) {
      message = std::move(seiQueue.front());
      seiQueue.pop_front();
    }
  }
  if (!sink) {
    RTC_LOG(LS_WARNING) << "FrameH264SEITransformer::TransformFrame() sink_callback is NULL";
    return;
  }

  if (message) {
    const size_t frameSize = frame->size();
    const int32_t seiSize = h264_sei_nal_size(message->data.get(), message->length, message->payloadType);
    // The usual room plus what emulation prevention adds, so escaping never makes a message fail that
    // would fit unescaped.
    const int64_t unescaped = static_cast<int64_t>(message->length) + 24 + (message->length + 16) / 255;
    // Unescaped, a unit takes 24 fixed bytes, the message, and one 0xFF per full 255 of its size.
    // The difference also covers the extra type bytes of types from 255 up.
    const int64_t escapes = seiSize > 0 ? seiSize - unescaped : 0;
    // The spare 32 bytes leave 8 for 0xFF size bytes, which limits a message of type 5 to 2278
    // bytes: (2278 + 16) / 255 is 8, while 2279 gives 9.
    const int64_t capacity = static_cast<int64_t>(frameSize) + message->length + kSpareRoom + escapes;
    if (frame->data() && frameSize > 0 && seiSize > 0 && capacity <= std::numeric_limits<int32_t>::max()) {
      std::vector<uint8_t> output(static_cast<size_t>(capacity));
      std::vector<uint64_t> pieceSizes;
      const int32_t result = h264_insert_sei(frame->is_keyframe(), output.data(), static_cast<int32_t>(capacity),
                                             frame->data(), static_cast<int32_t>(frameSize), message->data.get(),
                                             message->length, message->payloadType, &pieceSizes);
      // On failure the frame keeps its old data and fragmentation and is still delivered.
      if (result > 0) {
        frame->SetEncodedData(webrtc::EncodedImageBuffer::Create(output.data(), static_cast<size_t>(result)));
        const std::vector<webrtc::H264::NaluIndex> nalus =
            webrtc::H264::FindNaluIndices(frame->data(), frame->size());
        webrtc::RTPFragmentationHeader fragmentation;
        fragmentation.VerifyAndAllocateFragmentationHeader(nalus.size());
        for (size_t i = 0; i < nalus.size(); ++i) {
          // Offsets point past the start code and lengths leave it out. They must be rebuilt
          // because everything behind the new unit has moved.
          fragmentation.fragmentationOffset[i] = nalus[i].payload_start_offset;
          fragmentation.fragmentationLength[i] = nalus[i].payload_size;
        }
        frame->SetFragmentation(std::move(fragmentation));
      }
    }
    // The message is used up either way.
    message.reset();
  }
  // Called without the lock, so a sink may call back into the transformer without deadlock.
  sink->OnTransformedFrame(std::move(frame));
}

}  // namespace sfuclient
