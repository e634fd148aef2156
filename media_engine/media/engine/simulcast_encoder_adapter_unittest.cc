// The simulcast encoder adapter over the real VP8 and H.264 encoders: per-stream images, sizes, quality,
// rates, key frames, layer switching, the single-stream pass-through and refused configurations.
#include "media/engine/simulcast_encoder_adapter.h"

#include <gtest/gtest.h>
#include <multimedia/player_framework/native_avcapability.h>
#include <multimedia/player_framework/native_avcodec_base.h>

#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "testing/avcodec_testing.h"

namespace webrtc {
namespace {

using test::DecodedCollector;
using test::EncodedCollector;
using test::EncoderSettings;
using test::MovingPattern;
using test::PatternFrame;
using test::Psnr;

// Size of both the codec and the usual input. It equals the last entry of kStreams, so the top
// stream runs at the codec's own size and the two below it at a half and a quarter of each side.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr VideoFrameType kKey = VideoFrameType::kVideoFrameKey;
constexpr VideoFrameType kDelta = VideoFrameType::kVideoFrameDelta;

// What one encoder made by the factory was asked to do; outlives the encoder.
struct EncoderRecord {
  // True from creation, because the record is made just before its encoder; only the encoder's
  // destructor clears it.
  bool alive = true;
  // Copies of the settings, taken before the outcome is known, so a refused init leaves an entry
  // too.
  std::vector<VideoCodec> inits;
  std::vector<VideoEncoder::RateControlParameters> rates;
  // Just the first entry of each request, since one encoder serves one stream here. A null or
  // empty request counts as a delta frame.
  std::vector<VideoFrameType> frame_types;
  // Sizes as they arrive at the encoder, that is, after whatever scaling the adapter did.
  std::vector<std::pair<int, int>> input_sizes;
  std::vector<float> losses;
  std::vector<int64_t> rtts;
};

// Wraps a real encoder and writes down what the adapter asks of it before passing the call on. The
// record is shared with the factory, so a test can still read it, and see `alive` turn false,
// after the adapter has destroyed the encoder. Packet loss and round-trip time are recorded and
// stop here.
class RecordingEncoder : public VideoEncoder {
 public:
  // An empty `init_result` leaves the answer to the real encoder. `edit_info` may be empty as
  // well; GetEncoderInfo checks before calling it.
  RecordingEncoder(std::unique_ptr<VideoEncoder> inner, std::shared_ptr<EncoderRecord> record,
                   std::optional<int32_t> init_result, std::function<void(EncoderInfo*)> edit_info)
      : inner_(std::move(inner)), record_(std::move(record)), init_result_(init_result),
        edit_info_(std::move(edit_info)) {}
  // The body runs before `inner_` is destroyed, so the record says dead slightly before the real
  // encoder is gone.
  ~RecordingEncoder() override { record_->alive = false; }

  int32_t InitEncode(const VideoCodec* codec, const Settings& settings) override {
    record_->inits.push_back(*codec);
    // A forced result returns without touching the inner encoder, which then stays uninitialised.
    if (init_result_) return *init_result_;
    return inner_->InitEncode(codec, settings);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    return inner_->RegisterEncodeCompleteCallback(callback);
  }
  int32_t Release() override { return inner_->Release(); }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    record_->frame_types.push_back(types && !types->empty() ? (*types)[0] : kDelta);
    record_->input_sizes.emplace_back(frame.width(), frame.height());
    return inner_->Encode(frame, types);
  }
  void SetRates(const RateControlParameters& parameters) override {
    record_->rates.push_back(parameters);
    inner_->SetRates(parameters);
  }
  void OnPacketLossRateUpdate(float rate) override { record_->losses.push_back(rate); }
  void OnRttUpdate(int64_t rtt_ms) override { record_->rtts.push_back(rtt_ms); }
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info = inner_->GetEncoderInfo();
    // Applied to a fresh copy on each query, so an edit never builds up from one query to the
    // next.
    if (edit_info_) edit_info_(&info);
    return info;
  }

 private:
  const std::unique_ptr<VideoEncoder> inner_;
  const std::shared_ptr<EncoderRecord> record_;
  const std::optional<int32_t> init_result_;
  const std::function<void(EncoderInfo*)> edit_info_;
};

// The built-in encoders, recorded; the n-th encoder (counted from 0) can be refused or made to fail init.
class RecordingFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return builtin_->GetSupportedFormats(); }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override {
    return builtin_->QueryVideoEncoder(format);
  }
  // The index counts requests, the refused ones included, while `records` grows only when an
  // encoder is made. With fail_create_at = 1 the first request adds records[0] and the second
  // returns null and adds nothing. As long as nothing is refused, records[i] belongs to request i,
  // which the tests use as the stream number.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override {
    const int index = created_++;
    if (index == fail_create_at) return nullptr;
    std::unique_ptr<VideoEncoder> inner = builtin_->CreateVideoEncoder(format);
    if (!inner) return nullptr;
    records.push_back(std::make_shared<EncoderRecord>());
    std::optional<int32_t> init_result;
    // Fixed when the encoder is created: changing fail_init_at later affects only encoders made
    // afterwards.
    if (index == fail_init_at) init_result = init_error;
    std::function<void(VideoEncoder::EncoderInfo*)> edit;
    // Looks up `edit_info` when the encoder is asked, not now, so a test can set or clear it while
    // encoders exist. It holds a plain pointer to the factory, which therefore has to outlive its
    // encoders.
    edit = [this, index](VideoEncoder::EncoderInfo* info) {
      if (edit_info) edit_info(index, info);
    };
    return std::make_unique<RecordingEncoder>(std::move(inner), records.back(), init_result, edit);
  }

  // Counts encoders made since the last Reset. Ones from before it are no longer listed, even if
  // they still exist.
  int alive() const {
    int n = 0;
    for (const auto& r : records) n += r->alive ? 1 : 0;
    return n;
  }
  // Starts the numbering at 0 again, so call it before the InitEncode whose encoders are to match
  // the stream numbers. The fail_* settings and `edit_info` stay as they are. Encoders still alive
  // keep their own reference to their record, so dropping the list does not harm them.
  void Reset() {
    records.clear();
    created_ = 0;
  }

  // Indexes start at 0, so -1 matches no request and turns the failure off.
  int fail_create_at = -1;
  int fail_init_at = -1;
  int32_t init_error = WEBRTC_VIDEO_CODEC_ERROR;
  std::function<void(int, VideoEncoder::EncoderInfo*)> edit_info;
  std::vector<std::shared_ptr<EncoderRecord>> records;

 private:
  std::unique_ptr<VideoEncoderFactory> builtin_ = CreateBuiltinVideoEncoderFactory();
  int created_ = 0;
};

struct CodecCase {
  const char* name;
  VideoCodecType type;
  const char* sdp_name;
  const char* implementation;
};

// GoogleTest finds this by argument-dependent lookup and prints the codec's name for the parameter
// instead of its raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
  *os << c.name;
}

// The name the codec's encoder reports: H.264 goes to the device's hardware encoder where it has one.
std::string Implementation(const CodecCase& c) {
  // The name differs from device to device, so it is asked of the system; `true` selects the
  // encoder capability, not the decoder's.
  if (c.type == kVideoCodecH264 && IsOhosHardwareEncoderSupported())
    return OH_AVCapability_GetName(OH_AVCodec_GetCapability(OH_AVCODEC_MIMETYPE_VIDEO_AVC, true));
  return c.implementation;
}

// The names also become the suffixes of the test names, so they must be unique and made of
// letters, digits or underscores.
const CodecCase kCodecs[] = {
    {"VP8", kVideoCodecVP8, "VP8", "libvpx"},
    {"H264", kVideoCodecH264, "H264", "OpenH264"},
};

struct StreamLayout {
  int width;
  int height;
  unsigned int min_kbps;
  unsigned int target_kbps;
  unsigned int max_kbps;
};

// Lowest first; a codec with n streams takes the last n.
const StreamLayout kStreams[] = {
    {160, 90, 30, 150, 200},
    {320, 180, 100, 300, 500},
    {640, 360, 300, 800, 1200},
};

// Takes 1 to 3 streams; another count would index outside kStreams. The default start rate of 1250
// kbit/s is enough for three: after the lower targets, 150 + 300, the top stream is left 800,
// above its minimum of 300. Tests can therefore encode straight after Init without setting rates.
VideoCodec SimulcastCodec(VideoCodecType type, int streams, unsigned int start_kbps = 1250) {
  VideoCodec codec = test::CodecSettings(type, kWidth, kHeight, start_kbps, kFps);
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams);
  // Cleared because the loop below adds the streams' shares to it.
  codec.maxBitrate = 0;
  codec.minBitrate = 0;
  for (int i = 0; i < streams; ++i) {
    // Counts back from the top entry: with two streams i = 0 gives index 1 (320x180) and i = 1
    // gives index 2 (640x360), so the highest stream is always the codec's size.
    const StreamLayout& layout = kStreams[3 - streams + i];
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<unsigned short>(layout.width);
    s.height = static_cast<unsigned short>(layout.height);
    s.minBitrate = layout.min_kbps;
    s.targetBitrate = layout.target_kbps;
    s.maxBitrate = layout.max_kbps;
    s.maxFramerate = kFps;
    s.numberOfTemporalLayers = 1;
    s.qpMax = codec.qpMax;
    s.active = true;
    // Lower streams count with their target and the top one with its maximum: 150 + 300 + 1200 =
    // 1650 kbit/s for three streams, 300 + 1200 = 1500 for two.
    codec.maxBitrate += i + 1 < streams ? layout.target_kbps : layout.max_kbps;
  }
  return codec;
}

// Entry i is the rate of stream i, put on its temporal layer 0. A zero is left out of the
// allocation instead of being written as 0, and a list of zeros gives an allocation that sums to
// nothing, which is how the tests pause the adapter.
VideoEncoder::RateControlParameters StreamRates(const std::vector<uint32_t>& kbps, double fps = kFps) {
  VideoBitrateAllocation allocation;
  for (size_t i = 0; i < kbps.size(); ++i)
    if (kbps[i] > 0) allocation.SetBitrate(i, 0, kbps[i] * 1000);
  return VideoEncoder::RateControlParameters(allocation, fps);
}

// Reference picture for the quality check. It is scaled down from the full-size pattern, not drawn
// at the small size, because the stream's encoder was fed a downscaled picture too; otherwise the
// scaling loss would be counted as coding loss.
rtc::scoped_refptr<I420Buffer> ScaledPattern(int width, int height, int index) {
  rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(width, height);
  scaled->ScaleFrom(*MovingPattern(kWidth, kHeight, index));
  return scaled;
}

class SimulcastEncoderAdapterTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  // Relies on the member order: `factory_` is declared before `adapter_`, so it already exists
  // when its address is taken and when Format() queries it.
  SimulcastEncoderAdapterTest() : adapter_(std::make_unique<SimulcastEncoderAdapter>(&factory_, Format())) {}

  // Prefers the factory's own entry, which carries the format's parameters; the bare name is only
  // for a codec that is not listed.
  SdpVideoFormat Format() const {
    for (const SdpVideoFormat& f : factory_.GetSupportedFormats())
      if (f.name == GetParam().sdp_name) return f;
    return SdpVideoFormat(GetParam().sdp_name);
  }

  // Can be called again on the same adapter, which then replaces its encoders. The callback is
  // registered after InitEncode, and both must have happened before a frame is accepted. A failed
  // ASSERT leaves only this helper, not the calling test.
  void Init(const VideoCodec& codec) {
    codec_ = codec;
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->InitEncode(&codec_, EncoderSettings()));
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->RegisterEncodeCompleteCallback(&encoded_));
  }

  // Encodes pattern frames [first, first + count) at the codec's size. A hardware encoder hands its images
  // out on its own thread: each frame's are here before the next goes in, as from a camera, which never
  // overruns the codec's input buffers.
  void EncodeFrames(int first, int count, const std::vector<VideoFrameType>* types = nullptr) {
    // The index sets both the picture and its timestamp, so callers carry on counting from one
    // call to the next. `types` goes with each frame of the range, so a one-off key frame request
    // needs a count of 1.
    for (int i = first; i < first + count; ++i) {
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->Encode(PatternFrame(kWidth, kHeight, i, kFps), types)) << i;
      ASSERT_TRUE(ohos_stub::AVCodecSettle()) << i;
    }
  }

  // Images of one stream (std::nullopt: images without a spatial index), from the `from`-th image on.
  std::vector<EncodedCollector::Frame> Stream(std::optional<int> index, size_t from = 0) const {
    // Returns copies, which stay valid when `encoded_` grows or is cleared. `from` is a position
    // among the images of all streams: tests note encoded_.frames.size() as a mark and later pass
    // it to see only what came after.
    std::vector<EncodedCollector::Frame> out;
    for (size_t i = from; i < encoded_.frames.size(); ++i)
      if (encoded_.frames[i].image.SpatialIndex() == index) out.push_back(encoded_.frames[i]);
    return out;
  }

  // Outlives the adapter, whose encoders may still be handing out images while it goes.
  EncodedCollector encoded_;
  // Declared before `adapter_` and so destroyed after it, as the adapter holds only a pointer to
  // the factory.
  RecordingFactory factory_;
  std::unique_ptr<SimulcastEncoderAdapter> adapter_;
  // The settings of the last Init, kept so that tests can read the stream sizes back.
  VideoCodec codec_;
};

// Checks the whole path: the count, sizes and types of the images first, then each stream decoded
// by itself and compared with its source picture.
TEST_P(SimulcastEncoderAdapterTest, EachStreamEncodesAtItsSizeAndDecodesWell) {
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    encoded_.frames.clear();
    // Must come before Init, so that the records found afterwards belong to this round and start
    // at stream 0.
    factory_.Reset();
    Init(SimulcastCodec(GetParam().type, n));
    ASSERT_EQ(static_cast<size_t>(n), factory_.records.size());
    const int kFrames = 30;
    EncodeFrames(0, kFrames);
    // One image per stream and frame: 60 with two streams, 90 with three.
    ASSERT_EQ(static_cast<size_t>(n * kFrames), encoded_.frames.size());
    EXPECT_TRUE(Stream(std::nullopt).empty());

    std::unique_ptr<VideoDecoderFactory> decoders = CreateBuiltinVideoDecoderFactory();
    for (int s = 0; s < n; ++s) {
      SCOPED_TRACE(s);
      const int w = codec_.simulcastStream[s].width;
      const int h = codec_.simulcastStream[s].height;
      std::vector<EncodedCollector::Frame> frames = Stream(s);
      ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
      std::map<uint32_t, int> index_of;
      for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(i == 0 ? kKey : kDelta, frames[i].image._frameType) << i;
        EXPECT_EQ(static_cast<uint32_t>(w), frames[i].image._encodedWidth);
        EXPECT_EQ(static_cast<uint32_t>(h), frames[i].image._encodedHeight);
        EXPECT_EQ(GetParam().type, frames[i].info.codecType);
        // Built by the same call as in EncodeFrames, so it has the timestamp the encoder saw and
        // leads a decoded picture back to its pattern index.
        index_of[PatternFrame(kWidth, kHeight, i, kFps).timestamp()] = i;
      }

      // The collector outlives the decoder, which may hand out pictures on its own thread.
      DecodedCollector decoded;
      std::unique_ptr<VideoDecoder> decoder = decoders->CreateVideoDecoder(Format());
      ASSERT_TRUE(decoder);
      VideoCodec decode_settings = test::CodecSettings(GetParam().type, w, h, 500, kFps);
      ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->InitDecode(&decode_settings, 1));
      decoder->RegisterDecodeCompleteCallback(&decoded);
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(frames[i].image, false, 0)) << i;
        // Waits for picture i + 1 before the next image goes in, so a decoder working on its own
        // thread is never given a backlog.
        ASSERT_TRUE(decoded.WaitForFrames(i + 1)) << i;
      }
      // Destroyed before the pictures are read, so that no decoder thread can still be adding to
      // the list.
      decoder.reset();
      ASSERT_EQ(static_cast<size_t>(kFrames), decoded.frames.size());
      double sum = 0;
      for (const VideoFrame& out : decoded.frames) {
        ASSERT_EQ(w, out.width());
        ASSERT_EQ(h, out.height());
        // Checked first because operator[] would insert an unknown timestamp with index 0 and
        // quietly compare the picture with frame 0.
        ASSERT_EQ(1u, index_of.count(out.timestamp()));
        sum += Psnr(*ScaledPattern(w, h, index_of[out.timestamp()]), *out.video_frame_buffer()->ToI420());
      }
      // The bound, in dB, applies to the mean over the stream, so a single weaker picture does not
      // fail the test.
      EXPECT_GT(sum / kFrames, 38.0);
    }
  }
}

// Each stream holds its own frame rate: from a 30 fps input the one limited to 10 fps encodes a third of the
// frames, the 15 fps one half, the unlimited one all; a key frame asked of a limited stream comes at once.
TEST_P(SimulcastEncoderAdapterTest, EachStreamHoldsItsOwnFrameRate) {
  VideoCodec codec = SimulcastCodec(GetParam().type, 3);
  codec.simulcastStream[0].maxFramerate = 10;
  codec.simulcastStream[1].maxFramerate = 15;
  Init(codec);
  adapter_->SetRates(StreamRates({150, 300, 800}));
  // Two seconds of input: 60 * 10 / 30 = 20 images for stream 0 and 60 * 15 / 30 = 30 for stream
  // 1. The limited streams are given a tolerance of one image, since the count depends on where in
  // the pattern of kept frames the range begins and ends.
  EncodeFrames(1, 2 * kFps);
  EXPECT_NEAR(static_cast<int>(Stream(0).size()), 20, 1);
  EXPECT_NEAR(static_cast<int>(Stream(1).size()), 30, 1);
  EXPECT_EQ(Stream(2).size(), static_cast<size_t>(2 * kFps));

  // Right after a frame it kept, stream 0 would skip the next one; asked for a key frame, it does not.
  const size_t before = encoded_.frames.size();
  // Frames 1 to 60 are used up. Stream 0 keeps one in three, so the at most four tries of the
  // loop, 61 to 64, have to meet a kept one, and `next` ends on the frame right after it.
  int next = 2 * kFps + 1;
  while (Stream(0, before).empty() && next < 2 * kFps + 5) EncodeFrames(next++, 1);
  ASSERT_EQ(Stream(0, before).size(), 1u);
  const std::vector<VideoFrameType> key_low = {kKey, kDelta, kDelta};
  EncodeFrames(next, 1, &key_low);
  // One image from the loop and one from the request; without the request the limiter would have
  // left it at one.
  ASSERT_EQ(Stream(0, before).size(), 2u);
  EXPECT_EQ(Stream(0, before)[1].image._frameType, kKey);
}

// An input rate holds one stream below its own frame rate, and its encoder's rate control is told; a rate above
// the stream's own changes nothing, and one for a stream it does not have or below 1 fps is refused. A new
// InitEncode starts every stream at its own rate again.
TEST_P(SimulcastEncoderAdapterTest, AnInputRateHoldsOneStreamBelowItsOwn) {
  // `fps` is the limit asked of `stream`. Refused limits and those above the stream's own 30 fps
  // expect the full 60 frames throughout.
  struct Case {
    const char* name;
    int stream;
    int fps;
    std::vector<int> frames;  // per stream, of 2 s of a 30 fps input
  } cases[] = {
      {"top stream at 10", 2, 10, {60, 60, 20}},
      {"low stream at 15", 0, 15, {30, 60, 60}},
      {"above its own", 1, 60, {60, 60, 60}},
      {"no such stream", 3, 10, {60, 60, 60}},
      {"below 1 fps", 2, 0, {60, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoded_.frames.clear();
    factory_.Reset();
    Init(SimulcastCodec(GetParam().type, 3));
    // Set before the rates, because the stream's encoder learns of the new frame rate only with
    // the next SetRates.
    adapter_->SetCodecInputRate(c.stream, c.fps);
    adapter_->SetRates(StreamRates({150, 300, 800}));
    EncodeFrames(1, 2 * kFps);
    for (int s = 0; s < 3; ++s) {
      EXPECT_NEAR(static_cast<int>(Stream(s).size()), c.frames[s], 1) << s;
      // The expected images cover two seconds, so half of them is the frame rate the encoder must
      // have been told: 20 / 2.0 = 10 for the held stream, 60 / 2.0 = 30 for a free one.
      EXPECT_EQ(factory_.records[s]->rates.back().framerate_fps, c.frames[s] / 2.0) << s;
    }
  }
  // Sets a valid limit and then initialises again: stream 0 must deliver all 60 images, where a
  // surviving limit would give about 20.
  adapter_->SetCodecInputRate(0, 10);
  Init(SimulcastCodec(GetParam().type, 3));
  encoded_.frames.clear();
  adapter_->SetRates(StreamRates({150, 300, 800}));
  EncodeFrames(1, 2 * kFps);
  EXPECT_EQ(Stream(0).size(), static_cast<size_t>(2 * kFps));
}

TEST_P(SimulcastEncoderAdapterTest, EachEncoderGetsItsStreamsSettings) {
  VideoCodec codec = SimulcastCodec(GetParam().type, 3, /*start_kbps=*/700);
  codec.simulcastStream[0].maxFramerate = 15;
  codec.simulcastStream[1].qpMax = 40;
  codec.simulcastStream[2].numberOfTemporalLayers = 2;
  Init(codec);
  ASSERT_EQ(3u, factory_.records.size());
  // 700 kbit/s: the two lower streams' targets (150 + 300) leave less than the top one's minimum; the middle
  // one takes what is left up to its maximum.
  const unsigned int kStartKbps[] = {150, 500, 0};
  // Traced: 700 - 150 - 300 leaves 250, below the top stream's minimum of 300, so it gets 0. The
  // middle stream can then have 700 - 150 = 550, which its maximum cuts to 500.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1u, factory_.records[i]->inits.size());
    const VideoCodec& c = factory_.records[i]->inits[0];
    const SimulcastStream& s = codec.simulcastStream[i];
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.minBitrate, c.minBitrate);
    EXPECT_EQ(s.maxBitrate, c.maxBitrate);
    EXPECT_EQ(kStartKbps[i], c.startBitrate);
    EXPECT_EQ(static_cast<uint32_t>(s.maxFramerate), c.maxFramerate);
    EXPECT_EQ(s.qpMax, c.qpMax);
    // The stream's encoder is set up as a plain single-stream one, so it does not try to split the
    // picture again.
    EXPECT_EQ(0, c.numberOfSimulcastStreams);
    EXPECT_EQ(GetParam().type, c.codecType);
    // The temporal layer count sits in the codec-specific part, which has to be read through the
    // accessor that matches the codec type.
    const int temporal = GetParam().type == kVideoCodecVP8 ? c.VP8().numberOfTemporalLayers
                                                          : c.H264().numberOfTemporalLayers;
    EXPECT_EQ(s.numberOfTemporalLayers, temporal);
  }
  // The top stream has no start rate: it waits for one.
  EncodeFrames(0, 1);
  EXPECT_EQ(1u, Stream(0).size());
  EXPECT_EQ(1u, Stream(1).size());
  EXPECT_TRUE(Stream(2).empty());
  // Gives the top stream its first rate; the image it then produces has to be a key frame, as
  // nothing was sent before it.
  adapter_->SetRates(StreamRates({150, 300, 800}));
  EncodeFrames(1, 1);
  ASSERT_EQ(1u, Stream(2).size());
  EXPECT_EQ(kKey, Stream(2)[0].image._frameType);
}

TEST_P(SimulcastEncoderAdapterTest, RatesAreSplitPerStream) {
  VideoCodec codec = SimulcastCodec(GetParam().type, 3);
  codec.simulcastStream[0].maxFramerate = 15;
  Init(codec);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 150000);
  allocation.SetBitrate(1, 0, 300000);
  allocation.SetBitrate(2, 0, 600000);
  allocation.SetBitrate(2, 1, 300000);
  // The targets add up to 150 + 300 + 600 + 300 = 1350 kbit/s and the bandwidth is twice that.
  // Shared out in proportion, each stream gets double its own target: the top one, with 900 kbit/s
  // over two temporal layers, gets 1800.
  adapter_->SetRates(VideoEncoder::RateControlParameters(allocation, 25.0, DataRate::BitsPerSec(1350000 * 2)));

  struct Expected {
    std::vector<uint32_t> temporal_bps;
    double fps;
  } expected[] = {{{150000}, 15.0}, {{300000}, 25.0}, {{600000, 300000}, 25.0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(factory_.records[i]->rates.empty());
    const VideoEncoder::RateControlParameters& got = factory_.records[i]->rates.back();
    // An encoder knows only its own stream, so the rates arrive at spatial index 0 whichever
    // stream they came from, with the temporal split kept. Stream 2's 600000 and 300000 move from
    // index 2 to index 0.
    EXPECT_EQ(expected[i].temporal_bps, got.bitrate.GetTemporalLayerAllocation(0));
    for (size_t s = 1; s < kMaxSpatialLayers; ++s) EXPECT_FALSE(got.bitrate.IsSpatialLayerUsed(s));
    // The lower of the requested rate and the stream's maximum: 25 becomes 15 for stream 0 and
    // stays 25 for the others.
    EXPECT_DOUBLE_EQ(expected[i].fps, got.framerate_fps);
    // Twice the targets in bandwidth: each stream gets twice its own.
    EXPECT_EQ(2 * static_cast<int64_t>(got.bitrate.get_sum_bps()), got.bandwidth_allocation.bps());
  }
}

// The top stream's bytes follow its share while the lowest stream's stay where they were.
TEST_P(SimulcastEncoderAdapterTest, TopStreamBytesFollowItsShare) {
  Init(SimulcastCodec(GetParam().type, 3));
  struct Phase {
    uint32_t top_kbps;
    size_t top_bytes = 0;
    size_t low_bytes = 0;
  } phases[] = {{1200}, {400}};
  int index = 0;
  for (Phase& phase : phases) {
    adapter_->SetRates(StreamRates({150, 300, phase.top_kbps}));
    const size_t before = encoded_.frames.size();
    // The index runs on across the phases, so timestamps keep rising and the second phase
    // continues the same streams.
    EncodeFrames(index, 2 * kFps);
    index += 2 * kFps;
    // The second second, after the rate controller settled.
    std::vector<EncodedCollector::Frame> top = Stream(2, before);
    std::vector<EncodedCollector::Frame> low = Stream(0, before);
    ASSERT_EQ(static_cast<size_t>(2 * kFps), top.size());
    // Skips the first 30 images and adds up exactly one second, so the total in kbit can be
    // compared directly with a rate in kbit/s.
    for (size_t i = kFps; i < top.size(); ++i) phase.top_bytes += top[i].image.size();
    for (size_t i = kFps; i < low.size(); ++i) phase.low_bytes += low[i].image.size();
    // Wide bounds, as rate control is only approximate: 400 to 1800 kbit for the 1200 phase, 133
    // to 600 for the 400 phase.
    EXPECT_LT(phase.top_bytes * 8 / 1000, phase.top_kbps * 3 / 2) << phase.top_kbps;
    EXPECT_GT(phase.top_bytes * 8 / 1000, phase.top_kbps / 3) << phase.top_kbps;
  }
  // The share falls to a third; asking for more than a factor of two leaves room for the encoder's
  // overhead and rate error.
  EXPECT_GT(phases[0].top_bytes, 2 * phases[1].top_bytes);
  // The lowest stream's rate did not change, so its bytes may move only between two thirds and one
  // and a half times the first phase.
  EXPECT_LT(phases[1].low_bytes, phases[0].low_bytes * 3 / 2);
  EXPECT_GT(phases[1].low_bytes, phases[0].low_bytes * 2 / 3);
}

TEST_P(SimulcastEncoderAdapterTest, ZeroRateStopsTheTopStreamAndItsReturnStartsWithAKeyFrame) {
  Init(SimulcastCodec(GetParam().type, 3));
  adapter_->SetRates(StreamRates({150, 300, 800}));
  EncodeFrames(0, 3);
  adapter_->SetRates(StreamRates({150, 300, 0}));
  size_t mark = encoded_.frames.size();
  EncodeFrames(3, 5);
  EXPECT_TRUE(Stream(2, mark).empty());
  EXPECT_EQ(5u, Stream(0, mark).size());
  EXPECT_EQ(5u, Stream(1, mark).size());
  // The callback hears of a drop only when no stream encodes the frame; one silent stream among
  // three is not a drop.
  EXPECT_EQ(0, encoded_.dropped);

  adapter_->SetRates(StreamRates({150, 300, 800}));
  mark = encoded_.frames.size();
  EncodeFrames(8, 3);
  std::vector<EncodedCollector::Frame> top = Stream(2, mark);
  ASSERT_EQ(3u, top.size());
  EXPECT_EQ(kKey, top[0].image._frameType);
  EXPECT_EQ(kDelta, top[1].image._frameType);
  // The other streams carried on without a key frame.
  for (int s : {0, 1})
    for (const auto& f : Stream(s, mark)) EXPECT_EQ(kDelta, f.image._frameType) << s;
}

TEST_P(SimulcastEncoderAdapterTest, PausingEveryStreamDropsFramesAndResumingStartsEachWithAKeyFrame) {
  struct Case {
    const char* name;
    // The first case takes the bitrate away; the second keeps good bitrates and sets only the
    // frame rate to 0, so either one alone must pause.
    VideoEncoder::RateControlParameters pause;
  } cases[] = {
      {"no rate", StreamRates({0, 0, 0})},
      {"frame rate 0", StreamRates({150, 300, 800}, 0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoded_.frames.clear();
    encoded_.dropped = 0;
    Init(SimulcastCodec(GetParam().type, 3));
    EncodeFrames(0, 3);
    adapter_->SetRates(c.pause);
    // Called directly because EncodeFrames expects OK, while a paused adapter answers NO_OUTPUT.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, adapter_->Encode(PatternFrame(kWidth, kHeight, 3, kFps), nullptr));
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, adapter_->Encode(PatternFrame(kWidth, kHeight, 4, kFps), nullptr));
    // Still the 3 frames * 3 streams from before the pause; the two frames since then show up only
    // as drops.
    EXPECT_EQ(9u, encoded_.frames.size());
    EXPECT_EQ(2, encoded_.dropped);

    adapter_->SetRates(StreamRates({150, 300, 800}));
    const size_t mark = encoded_.frames.size();
    EncodeFrames(5, 2);
    for (int s = 0; s < 3; ++s) {
      std::vector<EncodedCollector::Frame> frames = Stream(s, mark);
      ASSERT_EQ(2u, frames.size()) << s;
      EXPECT_EQ(kKey, frames[0].image._frameType) << s;
      EXPECT_EQ(kDelta, frames[1].image._frameType) << s;
    }
  }
}

TEST_P(SimulcastEncoderAdapterTest, KeyFrameRequestsTouchOnlyTheirStreams) {
  struct Case {
    const char* name;
    // The optional separates a null pointer (no value) from an empty list, two ways for a caller
    // to ask for nothing.
    std::optional<std::vector<VideoFrameType>> types;
    std::vector<VideoFrameType> expected;
  } cases[] = {
      {"none", std::nullopt, {kDelta, kDelta, kDelta}},
      {"empty", std::vector<VideoFrameType>{}, {kDelta, kDelta, kDelta}},
      {"stream 0 only", std::vector<VideoFrameType>{kKey}, {kKey, kDelta, kDelta}},
      {"stream 1 of two", std::vector<VideoFrameType>{kDelta, kKey}, {kDelta, kKey, kDelta}},
      {"stream 1 of three", std::vector<VideoFrameType>{kDelta, kKey, kDelta}, {kDelta, kKey, kDelta}},
      {"top", std::vector<VideoFrameType>{kDelta, kDelta, kKey}, {kDelta, kDelta, kKey}},
      {"all", std::vector<VideoFrameType>{kKey, kKey, kKey}, {kKey, kKey, kKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoded_.frames.clear();
    Init(SimulcastCodec(GetParam().type, 3));
    // Gets the initial key frames out of the way, so that a later one can only come from the
    // request.
    EncodeFrames(0, 3);
    size_t mark = encoded_.frames.size();
    // A list shorter than the streams leaves the rest alone: {delta, key} gives stream 1 a key
    // frame and stream 2 a delta. `&*` takes the address of the list inside the optional.
    EncodeFrames(3, 1, c.types ? &*c.types : nullptr);
    for (int s = 0; s < 3; ++s) {
      std::vector<EncodedCollector::Frame> frames = Stream(s, mark);
      ASSERT_EQ(1u, frames.size()) << s;
      EXPECT_EQ(c.expected[s], frames[0].image._frameType) << s;
    }
    // The request does not stick.
    mark = encoded_.frames.size();
    EncodeFrames(4, 1);
    EXPECT_TRUE(Stream(std::nullopt).empty());
    for (size_t i = mark; i < encoded_.frames.size(); ++i) EXPECT_EQ(kDelta, encoded_.frames[i].image._frameType);
  }
}

TEST_P(SimulcastEncoderAdapterTest, ActiveLayersSwitchStreamsOnAndOff) {
  Init(SimulcastCodec(GetParam().type, 3));
  adapter_->SetRates(StreamRates({150, 300, 800}));
  EncodeFrames(0, 2);

  adapter_->SetActiveSimulcastLayers({false, true, false});
  size_t mark = encoded_.frames.size();
  EncodeFrames(2, 3);
  // A rate update does not bring switched-off streams back.
  adapter_->SetRates(StreamRates({150, 300, 900}));
  EncodeFrames(5, 2);
  EXPECT_TRUE(Stream(0, mark).empty());
  EXPECT_TRUE(Stream(2, mark).empty());
  EXPECT_EQ(5u, Stream(1, mark).size());

  // Flags beyond the streams are ignored; a short list leaves the rest as they are.
  adapter_->SetActiveSimulcastLayers({true, true, true, true, true});
  // Follows the previous call with no frame between: the key frames that call made due for streams
  // 0 and 2 must still be pending, and streams 1 and 2 must stay on.
  adapter_->SetActiveSimulcastLayers({true});
  mark = encoded_.frames.size();
  EncodeFrames(7, 2);
  // Stream 1 sent throughout, so it goes on with deltas; the other two return after a gap and need
  // a key frame to be decodable.
  const VideoFrameType kFirst[] = {kKey, kDelta, kKey};
  for (int s = 0; s < 3; ++s) {
    std::vector<EncodedCollector::Frame> frames = Stream(s, mark);
    ASSERT_EQ(2u, frames.size()) << s;
    EXPECT_EQ(kFirst[s], frames[0].image._frameType) << s;
    EXPECT_EQ(kDelta, frames[1].image._frameType) << s;
  }

  // Everything off: the frame is dropped.
  adapter_->SetActiveSimulcastLayers({false, false, false});
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, adapter_->Encode(PatternFrame(kWidth, kHeight, 9, kFps), nullptr));
  EXPECT_EQ(1, encoded_.dropped);
}

TEST_P(SimulcastEncoderAdapterTest, OneStreamPassesThrough) {
  // A count of 0 and a count of 1 both mean a single stream and must behave alike.
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    factory_.Reset();
    encoded_.frames.clear();
    VideoCodec codec = test::CodecSettings(GetParam().type, kWidth, kHeight, 800, kFps);
    codec.numberOfSimulcastStreams = static_cast<unsigned char>(n);
    if (n == 1) codec.simulcastStream[0] = SimulcastCodec(GetParam().type, 1).simulcastStream[0];
    Init(codec);
    ASSERT_EQ(1u, factory_.records.size());
    const VideoCodec& got = factory_.records[0]->inits.at(0);
    EXPECT_EQ(codec.width, got.width);
    EXPECT_EQ(codec.startBitrate, got.startBitrate);
    EXPECT_EQ(codec.maxBitrate, got.maxBitrate);
    // Passed on unchanged here, whereas with several streams each encoder sees a count of 0.
    EXPECT_EQ(codec.numberOfSimulcastStreams, got.numberOfSimulcastStreams);

    VideoEncoder::RateControlParameters rates = test::Rates(600, 24);
    adapter_->SetRates(rates);
    // Exactly one entry, so the adapter sent the encoder no rates of its own during InitEncode.
    ASSERT_EQ(1u, factory_.records[0]->rates.size());
    EXPECT_EQ(rates.bitrate, factory_.records[0]->rates[0].bitrate);
    EXPECT_DOUBLE_EQ(24.0, factory_.records[0]->rates[0].framerate_fps);

    // The encoder sees the input as it is and scales it itself.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->Encode(PatternFrame(1280, 720, 0, kFps), nullptr));
    EncodeFrames(1, 2);
    // With several streams the adapter would scale this 1280x720 frame first; here the encoder
    // receives it whole and the image still comes out 640 wide.
    EXPECT_EQ((std::pair<int, int>(1280, 720)), factory_.records[0]->input_sizes.at(0));
    std::vector<EncodedCollector::Frame> frames = Stream(std::nullopt);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(kKey, frames[0].image._frameType);
    EXPECT_EQ(static_cast<uint32_t>(kWidth), frames[0].image._encodedWidth);

    const VideoEncoder::EncoderInfo info = adapter_->GetEncoderInfo();
    EXPECT_EQ(Implementation(GetParam()), info.implementation_name);
    // The single encoder's quality scaling thresholds stay visible; with several streams the
    // adapter reports none.
    EXPECT_TRUE(info.scaling_settings.thresholds.has_value());

    // The one stream can be switched off and back on like any other.
    adapter_->SetActiveSimulcastLayers({false});
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_NO_OUTPUT, adapter_->Encode(PatternFrame(kWidth, kHeight, 3, kFps), nullptr));
    adapter_->SetActiveSimulcastLayers({true});
    EncodeFrames(4, 1);
    // Three images from before plus one after switching on again; the frame offered in between
    // left nothing.
    ASSERT_EQ(4u, Stream(std::nullopt).size());
    EXPECT_EQ(kKey, Stream(std::nullopt).back().image._frameType);
  }
}

// Each case edits a valid three-stream codec in one respect and gives it to a new adapter. An
// accepted codec must then encode a frame; a refused one must leave no encoder behind.
TEST_P(SimulcastEncoderAdapterTest, UnusableStreamsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(VideoCodec*)> edit;
    int32_t expected;
    // Images expected from one input frame, that is, the number of active streams. Used only where
    // the codec is accepted.
    size_t frames = 3;
  } cases[] = {
      {"more than four streams",
       [](VideoCodec* c) { c->numberOfSimulcastStreams = kMaxSimulcastStreams + 1; },
       WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
      {"zero-size stream", [](VideoCodec* c) { c->simulcastStream[0].width = 0; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"stream larger than the codec",
       [](VideoCodec* c) {
         c->simulcastStream[2].width = kWidth * 2;
         c->simulcastStream[2].height = kHeight * 2;
       },
       WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"other aspect ratio", [](VideoCodec* c) { c->simulcastStream[1].height = 240; },
       WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
      {"decreasing sizes", [](VideoCodec* c) { std::swap(c->simulcastStream[0], c->simulcastStream[1]); },
       WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
      {"no frame rate", [](VideoCodec* c) { c->maxFramerate = 0; }, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      // 640 / 3 = 213.3: a rounded side is within the aspect ratio.
      {"rounded third",
       [](VideoCodec* c) {
         // 120 lines at 16:9 would be 213.3 wide; 214 is off by less than a pixel, unlike the
         // refused 320x240. The widths still rise: 160, 214, 640.
         c->simulcastStream[1].width = 214;
         c->simulcastStream[1].height = 120;
       },
       WEBRTC_VIDEO_CODEC_OK},
      {"equal neighbours",
       [](VideoCodec* c) {
         // Same size as stream 0: sizes may repeat from one stream to the next, they just may not
         // shrink.
         c->simulcastStream[1].width = 160;
         c->simulcastStream[1].height = 90;
       },
       WEBRTC_VIDEO_CODEC_OK},
      // As the quality controller leaves it: the lowest stream produced in the top slot, the others off.
      {"lower stream in the top slot, the others off",
       [](VideoCodec* c) {
         // The sizes now read 160, 320, 160, yet this is accepted: inactive streams are left out
         // of the size order, and the only active one may be smaller than the codec.
         c->simulcastStream[2] = c->simulcastStream[0];
         c->simulcastStream[0].active = false;
         c->simulcastStream[1].active = false;
       },
       WEBRTC_VIDEO_CODEC_OK, 1},
      {"lower stream in the top slot, the one below on",
       [](VideoCodec* c) {
         // Stream 1 stays active at 320x180 below a top stream of 160x90, so the active sizes
         // shrink and the codec is refused.
         c->simulcastStream[2] = c->simulcastStream[0];
         c->simulcastStream[0].active = false;
       },
       WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.Reset();
    VideoCodec codec = SimulcastCodec(GetParam().type, 3);
    c.edit(&codec);
    // The sink outlives the adapter, whose encoders may hand out images on their own threads.
    EncodedCollector sink;
    SimulcastEncoderAdapter adapter(&factory_, Format());
    EXPECT_EQ(c.expected, adapter.InitEncode(&codec, EncoderSettings()));
    // Registered even after a refusal, so that the UNINITIALIZED below is due to the missing
    // encoders and not to a missing callback.
    adapter.RegisterEncodeCompleteCallback(&sink);
    if (c.expected == WEBRTC_VIDEO_CODEC_OK) {
      EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
      EXPECT_TRUE(sink.WaitForFrames(c.frames));
      EXPECT_EQ(c.frames, sink.frames.size());
    } else {
      // Counts only this case's encoders: the adapter is local to the loop and the factory was
      // reset before it was made.
      EXPECT_EQ(0, factory_.alive());
      EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, adapter.Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
    }
  }
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, adapter_->InitEncode(nullptr, EncoderSettings()));
}

// Runs on one adapter throughout, so each case also starts from an adapter that has failed and
// recovered before.
TEST_P(SimulcastEncoderAdapterTest, AFailingEncoderReleasesAllAndItsErrorIsReturned) {
  struct Case {
    const char* name;
    int fail_create_at;
    int fail_init_at;
    int32_t init_error;
    int32_t expected;
  } cases[] = {
      {"second not made", 1, -1, 0, WEBRTC_VIDEO_CODEC_ERROR},
      {"second refuses", -1, 1, WEBRTC_VIDEO_CODEC_ERR_PARAMETER, WEBRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"third out of memory", -1, 2, WEBRTC_VIDEO_CODEC_MEMORY, WEBRTC_VIDEO_CODEC_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.Reset();
    // Set after Reset, which does not touch these fields; they are put back to -1 further down
    // before the retry.
    factory_.fail_create_at = c.fail_create_at;
    factory_.fail_init_at = c.fail_init_at;
    factory_.init_error = c.init_error;
    VideoCodec codec = SimulcastCodec(GetParam().type, 3);
    EXPECT_EQ(c.expected, adapter_->InitEncode(&codec, EncoderSettings()));
    // Shows that at least the first encoder was made; without this, a count of 0 alive would prove
    // nothing about its release.
    EXPECT_FALSE(factory_.records.empty());
    EXPECT_EQ(0, factory_.alive());
    adapter_->RegisterEncodeCompleteCallback(&encoded_);
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, adapter_->Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));

    // The same adapter works once the factory does.
    factory_.Reset();
    factory_.fail_create_at = factory_.fail_init_at = -1;
    encoded_.frames.clear();
    // No callback is registered again after this: the one given while the adapter had no encoders
    // has to be remembered and handed to the new ones.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->InitEncode(&codec, EncoderSettings()));
    EncodeFrames(0, 1);
    EXPECT_EQ(3u, encoded_.frames.size());
  }
}

TEST_P(SimulcastEncoderAdapterTest, EncoderInfoCombinesTheStreamsEncoders) {
  const std::string name = Implementation(GetParam());
  EXPECT_EQ("SimulcastEncoderAdapter", adapter_->GetEncoderInfo().implementation_name);
  struct Case {
    std::vector<int> alignments;
    std::vector<bool> trusted;
    // The least common multiple, so a size that fits it suits each encoder: 2 and 3 give 6, 4 and
    // 2 give 4, 1, 1 and 5 give 5.
    int alignment;
    // True only if each of the encoders is trusted; one that is not makes the whole answer false.
    bool all_trusted;
  } cases[] = {
      {{2, 3}, {true, true}, 6, true},
      {{4, 2}, {true, false}, 4, false},
      {{1, 1, 5}, {false, false, false}, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    factory_.Reset();
    // Installed before Init, so the adapter sees the edited values during set-up too. It refers to
    // the current case, whose alignment list also sets the number of streams, one entry per
    // encoder.
    factory_.edit_info = [&c](int index, VideoEncoder::EncoderInfo* info) {
      info->requested_resolution_alignment = c.alignments[index];
      info->has_trusted_rate_controller = c.trusted[index];
    };
    Init(SimulcastCodec(GetParam().type, static_cast<int>(c.alignments.size())));
    const VideoEncoder::EncoderInfo info = adapter_->GetEncoderInfo();
    // One name per stream, repeated even when equal, for example "SimulcastEncoderAdapter (libvpx,
    // libvpx)" for two.
    std::string expected_name = "SimulcastEncoderAdapter (" + name;
    for (size_t i = 1; i < c.alignments.size(); ++i) expected_name += ", " + name;
    EXPECT_EQ(expected_name + ")", info.implementation_name);
    EXPECT_EQ(c.alignment, info.requested_resolution_alignment);
    EXPECT_EQ(c.all_trusted, info.has_trusted_rate_controller);
    EXPECT_FALSE(info.scaling_settings.thresholds.has_value());
  }
  // The function refers to `cases`, which ends with this test body, while the adapter and its
  // encoders live on until the fixture goes.
  factory_.edit_info = nullptr;
}

TEST_P(SimulcastEncoderAdapterTest, InputsOfOtherSizesAreScaledToEachStream) {
  Init(SimulcastCodec(GetParam().type, 3));
  // Larger than the codec, another aspect ratio, smaller than the lowest stream (so it has to be
  // enlarged), and finally the codec's own size.
  const std::pair<int, int> kInputs[] = {{1280, 720}, {400, 400}, {64, 36}, {kWidth, kHeight}};
  int index = 0;
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.first);
    const size_t mark = encoded_.frames.size();
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK,
              adapter_->Encode(PatternFrame(input.first, input.second, index++, kFps), nullptr));
    ASSERT_TRUE(ohos_stub::AVCodecSettle());
    for (int s = 0; s < 3; ++s) {
      std::vector<EncodedCollector::Frame> frames = Stream(s, mark);
      ASSERT_EQ(1u, frames.size()) << s;
      EXPECT_EQ(codec_.simulcastStream[s].width, frames[0].image._encodedWidth);
      const std::pair<int, int> size(codec_.simulcastStream[s].width, codec_.simulcastStream[s].height);
      // The encoder must already receive its stream's size: the scaling is done by the adapter,
      // not left to the encoder as with a single stream.
      EXPECT_EQ(size, factory_.records[s]->input_sizes.back());
    }
  }
  // A frame built without a picture buffer is refused with a parameter error.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, adapter_->Encode(VideoFrame::Builder().build(), nullptr));
}

TEST_P(SimulcastEncoderAdapterTest, LossAndRttReachEveryEncoder) {
  Init(SimulcastCodec(GetParam().type, 3));
  adapter_->OnPacketLossRateUpdate(0.25f);
  adapter_->OnRttUpdate(120);
  for (const auto& record : factory_.records) {
    // Comparing whole vectors also proves that each encoder was told exactly once.
    EXPECT_EQ(std::vector<float>{0.25f}, record->losses);
    EXPECT_EQ(std::vector<int64_t>{120}, record->rtts);
  }
}

TEST_P(SimulcastEncoderAdapterTest, ReleaseAndDestructionAreSafeInAnyOrder) {
  // Nothing set up yet.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, adapter_->Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->Release());
  // With no encoders these calls have nothing to act on; the test asks only that they return.
  adapter_->SetRates(StreamRates({150, 300, 800}));
  adapter_->SetActiveSimulcastLayers({true, false});
  adapter_->OnRttUpdate(10);

  // No callback yet.
  VideoCodec codec = SimulcastCodec(GetParam().type, 3);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->InitEncode(&codec, EncoderSettings()));
  // InitEncode alone is not enough: without a callback there is nowhere to deliver images, so the
  // answer is the same as before set-up.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, adapter_->Encode(PatternFrame(kWidth, kHeight, 0, kFps), nullptr));
  adapter_->RegisterEncodeCompleteCallback(&encoded_);
  EncodeFrames(0, 1);

  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->Release());
  EXPECT_EQ(0, factory_.alive());
  // A second Release finds nothing to free and still succeeds.
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->Release());
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, adapter_->Encode(PatternFrame(kWidth, kHeight, 1, kFps), nullptr));
  EXPECT_EQ("SimulcastEncoderAdapter", adapter_->GetEncoderInfo().implementation_name);

  // Set up again, then destroyed without a Release.
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->InitEncode(&codec, EncoderSettings()));
  // Works without registering again, so the callback outlives both Release and the new InitEncode.
  EncodeFrames(1, 1);
  EXPECT_EQ(3, factory_.alive());
  // A second InitEncode replaces the encoders.
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, adapter_->InitEncode(&codec, EncoderSettings()));
  // The factory was not reset, so nine encoders have been recorded by now; three alive means the
  // second set went when the third was made.
  EXPECT_EQ(3, factory_.alive());
  adapter_.reset();
  EXPECT_EQ(0, factory_.alive());
}

// Runs each test once per codec and names it after the codec, with the suffix /VP8 or /H264.
INSTANTIATE_TEST_SUITE_P(Codecs, SimulcastEncoderAdapterTest, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

}  // namespace
}  // namespace webrtc
