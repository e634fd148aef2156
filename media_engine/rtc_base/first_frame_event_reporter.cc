/*
 * Turns each milestone's numbers into one text and passes it with the milestone's code to Report,
 * which builds the argument list and calls the global event callback directly. The methods share
 * no changing state, so they may be called in any order, and a repeated call sends a repeated
 * event.
 */
#include "rtc_base/first_frame_event_reporter.h"

#include <vector>

#include "rtc_base/zrtc_global_callback.h"

namespace {
constexpr char kTag[] = "FirstFrame";

// Numbers are written in decimal with their sign: 1280, 720 and -1 give "1280|720|-1" through the
// three-number form below, which extends this one.
std::string Joined(int a, int b) { return std::to_string(a) + "|" + std::to_string(b); }
std::string Joined(int a, int b, int c) { return Joined(a, b) + "|" + std::to_string(c); }
}  // namespace

FirstFrameEventReporter* FirstFrameEventReporter::Instance() {
  // Created on the first call, which C++ makes safe between threads, and never deleted, so the
  // pointer stays valid while other static objects are destroyed at exit.
  static FirstFrameEventReporter* const instance = new FirstFrameEventReporter();
  return instance;
}

void FirstFrameEventReporter::OnVideoFirstFrameCapture(int width, int height, int buffer_type) {
  Report(kVideoFirstFrameCapture, Joined(width, height, buffer_type), kTag);
}

void FirstFrameEventReporter::OnVideoFirstFramePreEncode(int width, int height, int buffer_type) {
  Report(kVideoFirstFramePreEncode, Joined(width, height, buffer_type), kTag);
}

void FirstFrameEventReporter::OnVideoFirstFrameEncoded(int encoded_width, int encoded_height) {
  Report(kVideoFirstFrameEncoded, Joined(encoded_width, encoded_height), kTag);
}

void FirstFrameEventReporter::OnVideoFirstPacketSent(uint32_t ssrc) {
  Report(kVideoFirstPacketSent, std::to_string(ssrc), kTag);
}

void FirstFrameEventReporter::OnAudioFirstPacketSent(uint32_t ssrc) {
  Report(kAudioFirstPacketSent, std::to_string(ssrc), kTag);
}

void FirstFrameEventReporter::OnVideoFirstKeyPacketReceived(uint32_t ssrc) {
  Report(kVideoFirstKeyPacketReceived, std::to_string(ssrc), kTag);
}

// This milestone has no numbers; the empty text still fills the second place so that the tag stays
// third.
void FirstFrameEventReporter::OnVideoFirstKeyFrameComplete() { Report(kVideoFirstKeyFrameComplete, "", kTag); }

void FirstFrameEventReporter::OnVideoFirstFramePreDecode(int encoded_width, int encoded_height) {
  Report(kVideoFirstFramePreDecode, Joined(encoded_width, encoded_height), kTag);
}

void FirstFrameEventReporter::OnVideoFirstFrameDecoded(int width, int height, int buffer_type) {
  Report(kVideoFirstFrameDecoded, Joined(width, height, buffer_type), kTag);
}

void FirstFrameEventReporter::OnAudioFirstPacketReceived(uint32_t ssrc) {
  Report(kAudioFirstPacketReceived, std::to_string(ssrc), kTag);
}

void FirstFrameEventReporter::Report(int code, const std::string& text, const std::string& tag) {
  // The arguments are told apart by position alone, so a new one belongs at the end.
  std::vector<std::string> args = {std::to_string(code), text, tag, "1004"};
  callGlobalEventReportCallback("rtcEvent", 0, args);
}
