#include "modules/video_coding/codecs/h264/include/h264.h"

#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"

namespace webrtc {

SdpVideoFormat CreateH264Format(const std::string& profile_level_id, const std::string& packetization_mode) {
  return SdpVideoFormat(cricket::kH264CodecName, {{cricket::kH264FmtpProfileLevelId, profile_level_id},
                                                  {cricket::kH264FmtpLevelAsymmetryAllowed, "1"},
                                                  {cricket::kH264FmtpPacketizationMode, packetization_mode}});
}

std::vector<SdpVideoFormat> SupportedH264Codecs() {
  return {CreateH264Format("42e01f", "1"), CreateH264Format("42e01f", "0")};
}

std::unique_ptr<H264Encoder> H264Encoder::Create(const cricket::VideoCodec& codec) {
  std::string mode;
  H264PacketizationMode packetization_mode = H264PacketizationMode::SingleNalUnit;
  if (codec.GetParam(cricket::kH264FmtpPacketizationMode, &mode) && mode == "1")
    packetization_mode = H264PacketizationMode::NonInterleaved;
  return std::make_unique<H264EncoderImpl>(packetization_mode);
}

bool H264Encoder::IsSupported() {
  return true;
}

std::unique_ptr<H264Decoder> H264Decoder::Create() {
  return std::make_unique<H264DecoderImpl>();
}

bool H264Decoder::IsSupported() {
  return true;
}

}  // namespace webrtc
