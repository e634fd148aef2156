// Test hooks of the stand-in AVCodec: whether the device has hardware AVC codecs, the layout of the encoder's
// input buffers and the decoder's output buffers (padded as devices pad them), the decoder's output pixel
// formats, codecs that offer no input or hold their outputs, failures of single calls, and what each codec
// was configured and set with.
#ifndef PLATFORM_OHOS_TESTING_AVCODEC_TESTING_H
#define PLATFORM_OHOS_TESTING_AVCODEC_TESTING_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ohos_stub {

// A device with hardware codecs unless a test says otherwise.
struct AVCodecDevice {
  bool hardware_encoder = true;
  bool hardware_decoder = true;
  int32_t input_buffers = 8;
  // Encoder input rows are this many bytes apart, rounded up; planes hold the height rounded up to the slice
  // alignment.
  int32_t stride_alignment = 32;
  int32_t slice_alignment = 16;
  // The input description names the stride and slice height.
  bool describe_stride = true;
  bool describe_slice_height = true;
  // Decoder output pictures in buffer mode lie in a layout of both sides rounded up to this.
  int32_t decoder_alignment = 32;
  std::vector<int32_t> decoder_pixel_formats = {1, 2, 3};
  // False: a started codec offers no input buffer.
  bool offer_input = true;
  // The hardware codec of that direction refuses every configuration (AV_ERR_UNSUPPORT): a device whose
  // hardware codec cannot take the stream. From the environment at start: BRISVEL_STUB_REFUSE_HARDWARE_CODECS
  // with "encoder", "decoder" or both (comma-separated).
  bool refuse_hardware_encoder = false;
  bool refuse_hardware_decoder = false;
};
void AVCodecSetDevice(const AVCodecDevice& device);
// Undoes every setting, failure and record, back to the device the process started with: with hardware
// codecs unless the environment has BRISVEL_STUB_HARDWARE_CODECS=0. No codec may be running.
void AVCodecReset();
// The same, then a device with hardware codecs (AVCodecDevice's defaults).
void AVCodecResetWithHardware();
// Capability queries (GetCapability and GetCapabilityByCategory) since the reset.
int AVCodecCapabilityQueries();

enum class AVCodecCall { kCreate, kConfigure, kRegisterCallback, kPrepare, kStart, kSetParameter, kGetSurface,
                         kSetSurface, kPushInput, kRender, kDestroy, kSetBufferAttr };
// The next `times` calls of `call` fail with `code`.
void AVCodecFailNext(AVCodecCall call, int32_t code, int times = 1);

// While held, codecs take their inputs but hand out no output; releasing hands out what was held.
void AVCodecHoldOutputs(bool hold);

// Every encoder's every frame takes this much longer on its codec thread (an encoder slowed on purpose);
// 0 by default and after a reset. Negative values count as 0.
void AVCodecSetExtraEncodeTime(int32_t ms);
int32_t AVCodecExtraEncodeTime();

// What a codec was given: formats as "key" -> "int:1", "long:500000", "double:30".
struct AVCodecRecord {
  bool encoder = false;
  std::string name;
  bool surface = false;
  std::map<std::string, std::string> configured;
  std::vector<std::map<std::string, std::string>> parameters;
  int pushed = 0;
  int outputs = 0;
  bool destroyed = false;
};
std::vector<AVCodecRecord> AVCodecRecords();
int AVCodecLiveCodecs();
// Waits (real time, bounded) until every live codec has no queued work.
bool AVCodecSettle(int timeout_ms = 5000);

}  // namespace ohos_stub

#endif  // PLATFORM_OHOS_TESTING_AVCODEC_TESTING_H
