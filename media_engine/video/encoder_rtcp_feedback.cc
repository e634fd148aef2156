/*
 * Turns the layer mask of a subscription request into one active flag per stream for the encoder.
 * A request for an SSRC outside the list is dropped, and a mask equal to the last one skips the
 * layer update. The frame rate cap, when enabled, is sent again on every accepted request.
 */
#include "video/encoder_rtcp_feedback.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "rtc_base/logging.h"

namespace webrtc {

constexpr int EncoderRtcpFeedback::kUnsubscribedFps;

EncoderRtcpFeedback::EncoderRtcpFeedback(std::vector<uint32_t> ssrcs, EncoderLayerControl* encoder, bool reduce_fps)
    : ssrcs_(std::move(ssrcs)), encoder_(encoder), reduce_fps_(reduce_fps) {}

void EncoderRtcpFeedback::OnRtcpCSSRequest(uint32_t media_ssrc, uint32_t layers, bool nobody_subscribes) {
  if (std::find(ssrcs_.begin(), ssrcs_.end(), media_ssrc) == ssrcs_.end()) return;
  // No layer named: with nobody subscribing keep only layer 1 going, else only layer 0.
  const uint32_t requested = layers != 0 ? layers : (nobody_subscribes ? 2u : 1u);
  std::vector<bool> actives;
  {
    // The lock covers the remembered mask; the flags go into a local so that the encoder is called
    // after its release.
    MutexLock lock(&mutex_);
    if (last_requested_ != requested) {
      RTC_LOG(LS_INFO) << "new css " << media_ssrc << " layers " << requested << " last_remote_layers_requested_ "
                       << (last_requested_ ? static_cast<int64_t>(*last_requested_) : -1);
      last_requested_ = requested;
      // Shifting a 32-bit mask by 32 or more is undefined, so streams from index 32 up get false.
      // With three streams, mask 5 gives true, false, true.
      for (size_t i = 0; i < ssrcs_.size(); ++i) actives.push_back(i < 32 && ((requested >> i) & 1u) != 0);
    }
  }
  if (!actives.empty()) {
    std::ostringstream text;
    text << "actives { ";
    for (bool active : actives) text << active << " ";
    text << "}";
    RTC_LOG(LS_INFO) << text.str();
    encoder_->UpdateDynamicSimulcast(actives);
  }
  if (reduce_fps_) encoder_->SetEncoderFps(layers != 0 ? -1 : kUnsubscribedFps);
}

}  // namespace webrtc
