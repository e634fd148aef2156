// The "FirstFrame" telemetry events: one per milestone of a stream getting going (first captured, pre-encoded
// and encoded video frame, first packet sent or received, first key frame, first decoded frame). Each goes out
// through the event-report callable as "rtcEvent" with the texts [code, detail, "FirstFrame", "1004"], numbers
// of the detail joined by "|". Keeps no state: the detecting components make sure each fires once.
#ifndef RTC_BASE_FIRST_FRAME_EVENT_REPORTER_H_
#define RTC_BASE_FIRST_FRAME_EVENT_REPORTER_H_

#include <cstdint>
#include <string>

class FirstFrameEventReporter {
 public:
  static FirstFrameEventReporter* Instance();

  // Width, height and the frame buffer's kind number (-1: no buffer).
  void OnVideoFirstFrameCapture(int width, int height, int buffer_type);
  void OnVideoFirstFramePreEncode(int width, int height, int buffer_type);
  void OnVideoFirstFrameEncoded(int encoded_width, int encoded_height);
  void OnVideoFirstPacketSent(uint32_t ssrc);
  void OnAudioFirstPacketSent(uint32_t ssrc);
  void OnVideoFirstKeyPacketReceived(uint32_t ssrc);
  void OnVideoFirstKeyFrameComplete();
  void OnVideoFirstFramePreDecode(int encoded_width, int encoded_height);
  void OnVideoFirstFrameDecoded(int width, int height, int buffer_type);
  void OnAudioFirstPacketReceived(uint32_t ssrc);

  void Report(int code, const std::string& text, const std::string& tag);

  static constexpr int kVideoFirstFrameCapture = 300001;
  static constexpr int kVideoFirstFramePreEncode = 300002;
  static constexpr int kVideoFirstFrameEncoded = 300003;
  static constexpr int kVideoFirstPacketSent = 300004;
  static constexpr int kVideoFirstKeyPacketReceived = 300011;
  static constexpr int kVideoFirstKeyFrameComplete = 300012;
  static constexpr int kVideoFirstFramePreDecode = 300013;
  static constexpr int kVideoFirstFrameDecoded = 300014;
  static constexpr int kAudioFirstPacketSent = 310001;
  static constexpr int kAudioFirstPacketReceived = 310011;

 private:
  FirstFrameEventReporter() = default;
};

#endif  // RTC_BASE_FIRST_FRAME_EVENT_REPORTER_H_
