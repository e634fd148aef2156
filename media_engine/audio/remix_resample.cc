/*
 * Converts interleaved 16-bit audio to the rate and channel count already set in the destination
 * frame. The frame overload calls the raw one and then copies the times. Samples pass through
 * stack buffers and reach the destination only after each check has passed; a failure mutes it
 * instead. The caller owns the resampler and should keep one per stream, as it holds filter state
 * between blocks.
 */
#include "audio/remix_resample.h"

#include <algorithm>

#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace voe {

void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler, AudioFrame* dst_frame) {
  RemixAndResample(src_frame.data(), src_frame.samples_per_channel_, src_frame.num_channels_,
                   src_frame.sample_rate_hz_, resampler, dst_frame);
  // Copied after a failed conversion too, so the silent frame still has its place in time.
  dst_frame->timestamp_ = src_frame.timestamp_;
  dst_frame->elapsed_time_ms_ = src_frame.elapsed_time_ms_;
  dst_frame->ntp_time_ms_ = src_frame.ntp_time_ms_;
}

void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame) {
  // The wanted format is read up front because the frame is both request and result; fail()
  // restores it from these copies.
  const size_t dst_channels = dst_frame->num_channels_;
  const int dst_rate = dst_frame->sample_rate_hz_;
  auto fail = [&](const char* why) {
    RTC_LOG(LS_ERROR) << "RemixAndResample: " << why << " (" << sample_rate_hz << " Hz x" << num_channels
                      << " -> " << dst_rate << " Hz x" << dst_channels << ")";
    dst_frame->SetSampleRateAndChannelSize(dst_rate, dst_channels);
    dst_frame->Mute();
  };
  // The limit on the sample total also keeps the down-mix within its fixed buffer.
  if (!src_data || num_channels == 0 || num_channels > AudioFrame::kMaxDataSizeSamples || dst_channels == 0 ||
      dst_rate <= 0 || sample_rate_hz <= 0 || samples_per_channel * num_channels > AudioFrame::kMaxDataSizeSamples) {
    fail("unsupported format");
    return;
  }
  // Down-mixing to mono happens before resampling (less work); anything else is resampled at the source
  // count and then mapped: mono is copied out to every channel, other counts keep their first channels
  // and duplicate the last for extra ones.
  int16_t downmixed[AudioFrame::kMaxDataSizeSamples];
  const int16_t* audio = src_data;
  size_t channels = num_channels;
  if (dst_channels == 1 && num_channels > 1) {
    AudioFrameOperations::DownmixToMono(src_data, samples_per_channel, num_channels, downmixed);
    audio = downmixed;
    channels = 1;
  }
  // Checked after the down-mix, so six channels to mono count as one here.
  if (channels > PushResampler<int16_t>::kMaxChannels || resampler->InitializeIfNeeded(sample_rate_hz, dst_rate, channels) != 0) {
    fail("resampler refused the conversion");
    return;
  }
  int16_t resampled[AudioFrame::kMaxDataSizeSamples];
  const int out = resampler->Resample(audio, samples_per_channel * channels, resampled, AudioFrame::kMaxDataSizeSamples);
  if (out < 0) {
    fail("resampling failed");
    return;
  }
  // Resample counts samples over all channels: 960 stereo samples are 480 per channel.
  const size_t out_per_channel = static_cast<size_t>(out) / channels;
  // Up-mixing can outgrow the frame even when the resampled audio fitted its buffer.
  if (out_per_channel * dst_channels > AudioFrame::kMaxDataSizeSamples) {
    fail("result too large");
    return;
  }
  int16_t* dst = dst_frame->mutable_data();
  if (channels == dst_channels) {
    std::copy(resampled, resampled + out, dst);
  } else if (channels == 1) {
    AudioFrameOperations::UpmixFromMono(resampled, out_per_channel, dst_channels, dst);
  } else {
    for (size_t i = 0; i < out_per_channel; ++i) {
      // From two channels to four, outputs 0 to 3 read inputs 0, 1, 1, 1.
      for (size_t c = 0; c < dst_channels; ++c) dst[i * dst_channels + c] = resampled[i * channels + std::min(c, channels - 1)];
    }
  }
  dst_frame->samples_per_channel_ = out_per_channel;
  dst_frame->num_channels_ = dst_channels;
  dst_frame->sample_rate_hz_ = dst_rate;
}

}  // namespace voe
}  // namespace webrtc
