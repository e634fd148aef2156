// Feeds arbitrary text to the engine's SDP reader. Whatever it accepts must write back to text that reads
// again and writes to the same text; candidates on their own must never crash either.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/jsep_ice_candidate.h"
#include "api/jsep_session_description.h"
#include "pc/session_description.h"
#include "pc/webrtc_sdp.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  webrtc::JsepSessionDescription jdesc(webrtc::SdpType::kOffer);
  webrtc::SdpParseError error;
  if (webrtc::SdpDeserialize(text, &jdesc, &error)) {
    std::string written = webrtc::SdpSerialize(jdesc);
    webrtc::JsepSessionDescription again(webrtc::SdpType::kOffer);
    if (!webrtc::SdpDeserialize(written, &again, &error)) abort();
    if (webrtc::SdpSerialize(again) != written) abort();
    // The same senders, not only the same text: the writer may leave out what it cannot write back.
    const auto& before = jdesc.description()->contents();
    const auto& after = again.description()->contents();
    if (before.size() != after.size()) abort();
    for (size_t i = 0; i < before.size(); ++i) {
      const auto* a = before[i].media_description();
      const auto* b = after[i].media_description();
      if (!a || !b) {
        if (a != b) abort();
        continue;
      }
      if (a->streams().size() != b->streams().size()) abort();
      for (size_t j = 0; j < a->streams().size(); ++j) {
        const auto& x = a->streams()[j];
        const auto& y = b->streams()[j];
        if (x.id != y.id || x.stream_ids() != y.stream_ids() || x.ssrcs != y.ssrcs) abort();
      }
    }
    auto clone = jdesc.Clone();
    std::string cloned;
    if (!clone->ToString(&cloned) || cloned != written) abort();
  }
  webrtc::JsepIceCandidate candidate("0", 0);
  if (candidate.Initialize(text, &error)) {
    std::string line;
    candidate.ToString(&line);
    webrtc::JsepIceCandidate reread("0", 0);
    if (!reread.Initialize(line, &error)) abort();
  }
  return 0;
}
