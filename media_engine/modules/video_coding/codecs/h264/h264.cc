/*
 * Chooses between the platform's hardware H.264 codecs and the software ones, and builds the SDP
 * formats offered for them. Create returns a single codec, hardware where the platform reports
 * support. The fallback variants pair a hardware codec with a software one that can take over. For
 * encoders the packetization mode from the SDP parameters also steers the choice.
 */
#include "modules/video_coding/codecs/h264/include/h264.h"

#include "api/video_codecs/software_fallback_wrappers.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "rtc_base/logging.h"

namespace webrtc {

SdpVideoFormat CreateH264Format(const std::string& profile_level_id, const std::string& packetization_mode) {
  return SdpVideoFormat(cricket::kH264CodecName, {{cricket::kH264FmtpProfileLevelId, profile_level_id},
                                                  {cricket::kH264FmtpLevelAsymmetryAllowed, "1"},
                                                  {cricket::kH264FmtpPacketizationMode, packetization_mode}});
}

// The two entries differ only in packetization mode, with mode 1 listed first.
std::vector<SdpVideoFormat> SupportedH264Codecs() {
  return {CreateH264Format("42e01f", "1"), CreateH264Format("42e01f", "0")};
}

std::unique_ptr<H264Encoder> H264Encoder::Create(const cricket::VideoCodec& codec) {
  std::string mode;
  const bool has_mode = codec.GetParam(cricket::kH264FmtpPacketizationMode, &mode);
  // The hardware encoder cannot keep a NAL unit within one packet, which single-NAL mode needs.
  const bool single_nal = has_mode && mode == "0";
  if (!single_nal && IsOhosHardwareEncoderSupported()) {
    RTC_LOG(LS_INFO) << "Creating OHOS HardWare Encoder.";
    return std::make_unique<OhosVideoEncoder>();
  }
  // Reached for single-NAL mode as well as for missing hardware support.
  RTC_LOG(LS_INFO) << "OHOS HardWare Encoder Not Support Creating OHOS Software Encoder.";
  return CreateSoftware(codec);
}

std::unique_ptr<H264Encoder> H264Encoder::CreateSoftware(const cricket::VideoCodec& codec) {
  std::string mode;
  const bool has_mode = codec.GetParam(cricket::kH264FmtpPacketizationMode, &mode);
  RTC_LOG(LS_INFO) << "Creating H264EncoderImpl.";
  // The default for a missing mode or any value other than "1".
  H264PacketizationMode packetization_mode = H264PacketizationMode::SingleNalUnit;
  if (has_mode && mode == "1")
    packetization_mode = H264PacketizationMode::NonInterleaved;
  return std::make_unique<H264EncoderImpl>(packetization_mode);
}

std::unique_ptr<VideoEncoder> H264Encoder::CreateWithSoftwareFallback(const cricket::VideoCodec& codec) {
  std::unique_ptr<H264Encoder> chosen = Create(codec);
  // Asks the encoder itself, not the platform check, because Create also picks software for
  // single-NAL mode; a second software encoder behind it would add nothing.
  if (!chosen->GetEncoderInfo().is_hardware_accelerated) return chosen;
  return CreateEncoderWithSoftwareFallback(std::move(chosen), CreateSoftware(codec));
}

bool H264Encoder::IsSupported() {
  return true;
}

std::unique_ptr<H264Decoder> H264Decoder::Create() {
  if (IsOhosHardwareDecoderSupported()) {
    RTC_LOG(LS_INFO) << "Creating OHOS HardWare Decoder.";
    return std::make_unique<OhosVideoDecoder>();
  }
  return CreateSoftware();
}

std::unique_ptr<H264Decoder> H264Decoder::CreateSoftware() { return std::make_unique<H264DecoderImpl>(); }

std::unique_ptr<VideoDecoder> H264Decoder::CreateWithSoftwareFallback() {
  // Checked before wrapping, so that a software decoder does not get another software decoder as
  // its fallback.
  if (!IsOhosHardwareDecoderSupported()) return CreateSoftware();
  return CreateDecoderWithSoftwareFallback(Create(), CreateSoftware());
}

bool H264Decoder::IsSupported() {
  return true;
}

}  // namespace webrtc
