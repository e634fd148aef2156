/*
 * Checks how two directions combine, how the first-packet detector keeps its records, and which
 * packets make the network adapter raise a first-packet event. The adapter test uses a real
 * network thread and a transport that accepts everything, and collects events through the global
 * report callback. Since packets are sent by posted tasks, it flushes the thread before each step
 * that depends on them.
 */
#include "pc/channel.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/rtp_transport.h"
#include "rtc_base/event.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"

namespace cricket {
namespace {

using webrtc::RtpTransceiverDirection;

TEST(ChannelDirectionsTest, SendAndReceiveFollowBothSides) {
  constexpr auto kSendRecv = RtpTransceiverDirection::kSendRecv;
  constexpr auto kSendOnly = RtpTransceiverDirection::kSendOnly;
  constexpr auto kRecvOnly = RtpTransceiverDirection::kRecvOnly;
  constexpr auto kInactive = RtpTransceiverDirection::kInactive;
  // Each direction is given from its own side, so two send-only sides yield nothing: neither
  // receives.
  const struct {
    RtpTransceiverDirection local;
    RtpTransceiverDirection remote;
    bool send;
    bool receive;
  } cases[] = {
      {kSendRecv, kSendRecv, true, true},  {kSendRecv, kRecvOnly, true, false}, {kSendRecv, kSendOnly, false, true},
      {kSendOnly, kRecvOnly, true, false}, {kSendOnly, kSendRecv, true, false}, {kRecvOnly, kSendOnly, false, true},
      {kRecvOnly, kSendRecv, false, true}, {kSendRecv, kInactive, false, false}, {kInactive, kSendRecv, false, false},
      {kSendOnly, kSendOnly, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(webrtc::RtpTransceiverDirectionToString(c.local) + std::string(" / ") +
                 webrtc::RtpTransceiverDirectionToString(c.remote));
    const ChannelDirections d = DirectionsFor(c.local, c.remote);
    EXPECT_EQ(d.send, c.send);
    EXPECT_EQ(d.receive, c.receive);
  }
}

// One running sequence: each step builds on the records left by those before it.
TEST(FirstPacketDetectorTest, RecordSeeAndClear) {
  FirstPacketDetector detector;
  EXPECT_FALSE(detector.IsFirstPacket(1));
  detector.RecordStreams({1, 2, 2});
  EXPECT_TRUE(detector.IsFirstPacket(1));
  detector.RecordFirstPacket(1);
  detector.RecordFirstPacket(7);  // Not recorded: nothing.
  EXPECT_FALSE(detector.IsFirstPacket(1));
  EXPECT_FALSE(detector.IsFirstPacket(7));
  EXPECT_TRUE(detector.IsFirstPacket(2));
  detector.Clear(2);  // Every occurrence.
  EXPECT_FALSE(detector.IsFirstPacket(2));
  detector.RecordStream(2);
  detector.RecordStream(3);
  detector.Clears({2, 3});
  EXPECT_FALSE(detector.IsFirstPacket(3));
  detector.RecordStreams({4});  // Replaces what was recorded.
  EXPECT_TRUE(detector.IsFirstPacket(4));
  detector.RecordStream(1);
  EXPECT_TRUE(detector.IsFirstPacket(1)) << "recorded again: unseen again";
  detector.ClearAll();
  EXPECT_FALSE(detector.IsFirstPacket(4));
  detector.UpdateAbsTm(1234);
  EXPECT_EQ(detector.GetAbsTm(), 1234);
}

// Takes every RTP packet as sent.
class AcceptingRtpTransport : public webrtc::RtpTransport {
 public:
  AcceptingRtpTransport() : webrtc::RtpTransport(true) {}
  // The result matters: the adapter looks for a first packet only after a send that returned true.
  bool SendRtpPacket(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&, int) override { return true; }
  bool SendRtcpPacket(rtc::CopyOnWriteBuffer*, const rtc::PacketOptions&, int) override { return true; }
};

std::vector<uint8_t> RtpPacket(uint32_t ssrc) {
  std::vector<uint8_t> packet(20, 0);
  // Puts version 2 in the top two bits, without which the adapter would ignore the packet.
  packet[0] = 0x80;
  packet[1] = 96;
  // Writes the SSRC high byte first with shifts of 24, 16, 8 and 0, so 0x1111 becomes 00 00 11 11
  // in bytes 8 to 11.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

// The first RTP packet of each recorded send SSRC raises one "FirstFrame" event (video 300004, audio
// 310001) once it went to the transport; other SSRCs, RTCP, runts and packets after the streams were forgotten
// raise none; nothing without support_first_frame_callback.
TEST(NetworkTransportAdapterTest, FirstPacketOfEachRecordedSendSsrc) {
  struct Case {
    const char* name;
    bool support;
    int traffic_type;
    std::vector<std::string> events;
  };
  // 4369 is 0x1111 and 4370 is 0x1112. The third event is 0x1111 again, after it was forgotten and
  // recorded anew.
  const Case cases[] = {
      {"video", true, rtc::TrafficStatistics::kVideoRtp, {"300004 4369", "300004 4370", "300004 4369"}},
      {"audio", true, rtc::TrafficStatistics::kAudioRtp, {"310001 4369", "310001 4370", "310001 4369"}},
      {"support off", false, rtc::TrafficStatistics::kVideoRtp, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the adapter, whose constructor decides whether there is a detector.
    rtc::ScopedTuningForTesting tuning(std::map<std::string, std::string>{{"support_first_frame_callback", c.support ? "true" : "false"}});
    std::vector<std::string> events;
    setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcEvent" && args.size() == 4 && args[2] == "FirstFrame") events.push_back(args[0] + " " + args[1]);
    });
    std::unique_ptr<rtc::Thread> network = rtc::Thread::Create();
    network->Start();
    AcceptingRtpTransport transport;
    {
      // The inner block destroys the adapter while its thread and transport still exist.
      NetworkTransportAdapter adapter(network.get(), c.traffic_type);
      network->Invoke<void>(RTC_FROM_HERE, [&] { adapter.SetRtpTransport(&transport); });
      auto send = [&](const std::vector<uint8_t>& packet) {
        adapter.SendRtp(packet.data(), packet.size(), webrtc::PacketOptions());
      };
      // Behind the packets: an Invoke may run before tasks posted earlier.
      auto flush = [&] {
        // Captured by reference, which holds because the wait has no time limit.
        rtc::Event done;
        network->PostTask([&done] { done.Set(); });
        done.Wait(rtc::Event::kForever);
      };
      // Its task may run before or after the recording below. Either way 0x1111 yields exactly one
      // event, from this packet or the next.
      send(RtpPacket(0x1111));  // Not recorded yet.
      adapter.RecordSendStreamForFirstFrame({0x1111, 0x1112}, true);
      send(RtpPacket(0x1111));
      send(RtpPacket(0x1111));
      send(RtpPacket(0x9999));
      std::vector<uint8_t> rtcp = RtpPacket(0x1112);
      // The buffer still carries the recorded SSRC 0x1112, so only the RTCP path keeps it from
      // counting.
      rtcp[1] = 200;
      adapter.SendRtcp(rtcp.data(), rtcp.size());
      std::vector<uint8_t> runt = RtpPacket(0x1112);
      // One byte short of the 12-byte header. 0x1112 is therefore still unseen, and the full
      // packet after it raises the event.
      runt.resize(11);
      send(runt);
      send(RtpPacket(0x1112));
      // Without this the records could be cleared before the queued packets were looked at.
      flush();
      adapter.RecordSendStreamForFirstFrame({}, false);
      send(RtpPacket(0x1111));
      // Lets the packet pass while nothing is recorded, so that it is the one after the new
      // recording that counts.
      flush();
      adapter.RecordSendStreamForFirstFrame({0x1111}, true);  // A new send stream.
      send(RtpPacket(0x1111));
      flush();
      network->Invoke<void>(RTC_FROM_HERE, [&] { adapter.SetRtpTransport(nullptr); });
      flush();
    }
    network->Stop();
    // The callback refers to this round's `events`, so it is removed before they go out of scope.
    setGlobalEventReportCallback(nullptr);
    EXPECT_EQ(events, c.events);
  }
}

}  // namespace
}  // namespace cricket
