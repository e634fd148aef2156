// The data channel open and ack parsers on arbitrary bytes; what parses must write back to a message that
// parses to the same channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/sctp_utils.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  rtc::CopyOnWriteBuffer payload(data, size);
  webrtc::ParseDataChannelOpenAckMessage(payload);
  webrtc::IsOpenMessage(payload);
  std::string label;
  webrtc::DataChannelInit config;
  if (!webrtc::ParseDataChannelOpenMessage(payload, &label, &config))
    return 0;
  rtc::CopyOnWriteBuffer written;
  if (!webrtc::WriteDataChannelOpenMessage(label, config, &written))
    abort();
  std::string label2;
  webrtc::DataChannelInit config2;
  if (!webrtc::ParseDataChannelOpenMessage(written, &label2, &config2))
    abort();
  if (label2 != label || config2.protocol != config.protocol || config2.ordered != config.ordered ||
      config2.maxRetransmits != config.maxRetransmits || config2.maxRetransmitTime != config.maxRetransmitTime)
    abort();
  return 0;
}
