/*
 * Tests the receiver with packets from a real FEC sender or encoder, and the burst-loss meter with
 * hand-made histories. In the end-to-end tests Send produces audio and FEC packets, FakeCall
 * delivers them and feeds restored ones back in, and the expectations look at what FakeCall and
 * FakeChannel collected. A fake clock sets the time, so report intervals are exact. Tuning
 * overrides must be in place before a receiver is built, because it reads them in its constructor.
 */
#include "modules/rtp_rtcp/source/audio_rsfec_receiver.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/audio_fec_level.h"
#include "modules/rtp_rtcp/source/audio_rsfec_sender.h"
#include "modules/rtp_rtcp/source/reed_solomon/rsfec_test_packets.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/scoped_tuning_for_testing.h"
#include "rtc_base/thread.h"
#include "rtc_base/traffic_statistics.h"
#include "system_wrappers/include/clock.h"
#include "test/log_capture.h"

namespace webrtc {
namespace audio_rsfec_receiver_unittest {
namespace {

using RSFEC::test::kFecSsrc;
using RSFEC::test::kMediaSsrc;

// Building and parsing share this id through Extensions(); with different maps the parsed packets
// would not know the extension.
constexpr int kTransportSeqId = 5;

RtpHeaderExtensionMap Extensions() {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTransportSeqId);
  return map;
}

// Consecutive packets are 20 ms apart at 48 kHz. Payloads run from 80 to 86 bytes (86 for packet
// 6, 80 for packet 7), so a group mixes lengths and a restored packet must come back with its own
// length as well as its content.
RtpPacketToSend Audio(uint16_t seq) {
  const RtpHeaderExtensionMap map = Extensions();
  RtpPacketToSend packet(&map);
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(seq);
  packet.SetTimestamp(960u * seq);
  packet.SetSsrc(kMediaSsrc);
  packet.SetExtension<TransportSequenceNumber>(static_cast<uint16_t>(seq + 500));
  uint8_t* payload = packet.AllocatePayload(80 + seq % 7);
  for (size_t i = 0; i < 80u + seq % 7; ++i) payload[i] = static_cast<uint8_t>(seq ^ i);
  return packet;
}

// Goes through the serialized bytes, so the receiver sees what the wire would carry and nothing
// else set on the sent object.
RtpPacketReceived Received(const RtpPacketToSend& sent) {
  const RtpHeaderExtensionMap map = Extensions();
  RtpPacketReceived packet(&map);
  EXPECT_TRUE(packet.Parse(sent.data(), sent.size()));
  return packet;
}

// The call as far as the receiver sees it: keeps what was restored and, like the call, gives it back to the
// receiver marked as restored by FEC once the delivery in progress has returned.
class FakeCall : public RecoveredPacketReceiver {
 public:
  void OnRecoveredVideoPacket(const uint8_t*, size_t) override { ADD_FAILURE() << "audio only"; }
  // Runs inside the receiver's own OnRtpPacket, so the packet is queued here and not fed back at
  // once; Deliver does that.
  void OnRecoveredAudioPacket(const uint8_t* data, size_t length) override {
    RtpPacketReceived packet(&map_);
    ASSERT_TRUE(packet.Parse(data, length));
    restored.push_back(packet.SequenceNumber());
    bytes[packet.SequenceNumber()].assign(data, data + length);
    packet.set_recovered(true);
    // This mark is what makes the receiver treat the packet as restored; without it the packet
    // would pass as a network arrival and escape both the accept switch and the limit.
    packet.set_recovery_type(RtpPacketReceived::kRecoveredByFec);
    pending_.push_back(packet);
  }
  // A packet fed back may complete another group and add to pending_, so the loop runs until no
  // new restoration appears.
  void Deliver(AudioFECReceiver* receiver, const RtpPacketReceived& packet) {
    receiver->OnRtpPacket(packet);
    while (!pending_.empty()) {
      // Copied and popped before the call, since OnRtpPacket can append to the same queue.
      RtpPacketReceived next = pending_.front();
      pending_.pop_front();
      receiver->OnRtpPacket(next);
    }
  }
  std::vector<uint16_t> restored;
  std::map<uint16_t, std::vector<uint8_t>> bytes;

 private:
  const RtpHeaderExtensionMap map_ = Extensions();
  std::deque<RtpPacketReceived> pending_;
};

class FakeChannel : public AudioFECReceiver::BurstLossReportSender {
 public:
  // Keeps the packed form; tests unpack it with BurstLossReport::FromWord.
  void SendBurstLossLengthEstimate(uint64_t word) override { words.push_back(word); }
  std::vector<uint64_t> words;
};

// Audio 1..`count` through a sender at `level`, FEC packets before the audio packet they come with, as sent;
// the audio packets in `lost` never arrive.
void Send(int level, int count, const std::set<uint16_t>& lost, FakeCall* call, AudioFECReceiver* receiver,
          std::map<uint16_t, RtpPacketToSend>* sent = nullptr) {
  AudioFECSender sender(107, kFecSsrc, kMediaSsrc, nullptr);
  // A failed assertion leaves this helper, not the test that called it; such a test then fails on
  // its own expectations as well.
  ASSERT_TRUE(sender.SetAudioFecLevel(level));
  for (uint16_t seq = 1; seq <= count; ++seq) {
    const RtpPacketToSend audio = Audio(seq);
    if (sent) sent->emplace(seq, audio);
    // Lost packets are still given to the sender, so the FEC data covers them; the loss happens on
    // delivery alone.
    for (const auto& fec : sender.AddRtpPacket(audio)) call->Deliver(receiver, Received(*fec));
    if (!lost.count(seq)) call->Deliver(receiver, Received(audio));
  }
}

class AudioFecReceiverTest : public ::testing::Test {
 protected:
  // The time is moved before a test builds its receiver, whose meter starts its first interval at
  // construction.
  AudioFecReceiverTest() { clock_.AdvanceTimeMs(100000); }
  rtc::ScopedFakeClock clock_;
  FakeCall call_;
  FakeChannel channel_;
};

// Disjoint groups of four, 6 lost. The FEC packets leave before the audio packet that completes their group, so
// each group's last packet is restored just before it arrives, too.
TEST_F(AudioFecReceiverTest, RestoresALostPacketAsItWasSentWithItsMutableExtensionsZeroed) {
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"}});
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(Clock::GetRealTimeClock());
  // The traffic counters belong to a process-wide instance that other code may have raised
  // already, so the test compares with a value taken beforehand.
  const rtc::TrafficRates traffic_before = rtc::TrafficStatistics::Instance()->getRecvRates();
  AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, &channel_, statistics.get());
  std::map<uint16_t, RtpPacketToSend> sent;
  // Packet 4 comes out of 1, 2, 3 and the first FEC packet. When the second FEC packet arrives, 6
  // and 8 are both absent, which is one more than it can repair; 6 follows once 8 is in. That
  // gives {4, 6}.
  Send(25, 8, {6}, &call_, &receiver, &sent);
  ASSERT_EQ(call_.restored, (std::vector<uint16_t>{4, 6}));
  for (uint16_t seq : {4, 6}) {
    RtpPacketToSend expected = sent.at(seq);
    // The packets were sent with transport sequence numbers 504 and 506. FEC restores that field
    // as zero, so the expected bytes have to be zeroed before comparing.
    expected.ZeroMutableExtensions();
    EXPECT_EQ(call_.bytes[seq], std::vector<uint8_t>(expected.data(), expected.data() + expected.size()));
  }
  // The FEC SSRC is counted for the receiver reports and as received audio FEC; the media is not counted here.
  ASSERT_NE(statistics->GetStatistician(kFecSsrc), nullptr);
  // Eight audio packets in groups of four yield two FEC packets.
  EXPECT_EQ(statistics->GetStatistician(kFecSsrc)->GetReceiveStreamDataCounters().transmitted.packets, 2u);
  EXPECT_EQ(statistics->GetStatistician(kMediaSsrc), nullptr);
  EXPECT_GT(rtc::TrafficStatistics::Instance()->getRecvRates().rates[rtc::TrafficStatistics::kAudioFec],
            traffic_before.rates.at(rtc::TrafficStatistics::kAudioFec));
}

struct RestoredCase {
  const char* name;
  bool accept_restored;
  std::vector<uint16_t> restored;
};

class AudioFecReceiverRestoredTest : public AudioFecReceiverTest,
                                     public ::testing::WithParamInterface<RestoredCase> {};

// 5 and 6 lost, a group every packet: 4 is restored before it arrives, 5 comes out of {2..5}, 6 out of {3..6}
// only with the restored 5 fed back in.
TEST_P(AudioFecReceiverRestoredTest, RestoredPacketsCompleteOverlappingGroupsOnlyWhenAccepted) {
  const RestoredCase& c = GetParam();
  rtc::ScopedTuningForTesting tuning({{"enable_audio_allocate_bitrate", "true"},
                                      {"audio_fec_decode_fec_recover_packet", c.accept_restored ? "true" : "false"}});
  AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, &channel_, nullptr);
  // When the restored 5 is ignored, the group {3..6} lacks both 5 and 6, and its single FEC packet
  // cannot restore either. When it is fed back, 6 is the only gap left. Packet 5 is reported in
  // both cases because the engine announces it before the receiver decides what to do with its
  // return.
  Send(100, 6, {5, 6}, &call_, &receiver);
  EXPECT_EQ(call_.restored, c.restored);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioFecReceiverRestoredTest,
                         ::testing::Values(RestoredCase{"Ignored", false, {4, 5}},
                                           RestoredCase{"FedBack", true, {4, 5, 6}}),
                         [](const ::testing::TestParamInfo<RestoredCase>& info) { return info.param.name; });

// Takes the recovery type as a parameter so that a case can build a packet that is flagged as
// recovered and yet not restored by FEC.
RtpPacketReceived Restored(uint16_t seq, int type) {
  RtpPacketReceived packet = RSFEC::test::Media(seq);
  packet.set_recovered(true);
  packet.set_recovery_type(type);
  return packet;
}

// The group {10, 11} waits for 10 with 11 lost: 11 comes back exactly when 10 reached the engine.
struct LimitCase {
  const char* name;
  std::vector<int> before;  // recovery type of each packet before 10 (-1: from the network)
  int type_of_10;
  bool restores;
};

class AudioFecReceiverLimitTest : public AudioFecReceiverTest, public ::testing::WithParamInterface<LimitCase> {};

// With a limit of 5, four restored packets leave the count at 4 and the restored 10 still passes;
// five bring it to 5 and 10 is dropped. A network packet or one of type 0 in between sets the
// count to 0, and 10 passes again.
TEST_P(AudioFecReceiverLimitTest, FeedsRestoredPacketsUpToTheLimit) {
  const LimitCase& c = GetParam();
  rtc::ScopedTuningForTesting tuning({{"audio_fec_decode_fec_recover_packet", "true"},
                                      {"audio_fec_decode_fec_recover_count", "5"}});
  AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, nullptr, nullptr);
  receiver.OnRtpPacket(RSFEC::test::Encode(1, {10, 11}, 1)[0]);
  // Numbers from 100 up lie outside the group {10, 11}; these packets move the count without
  // helping to restore 11.
  uint16_t seq = 100;
  for (int type : c.before) receiver.OnRtpPacket(type < 0 ? RSFEC::test::Media(seq++) : Restored(seq++, type));
  receiver.OnRtpPacket(c.type_of_10 < 0 ? RSFEC::test::Media(10) : Restored(10, c.type_of_10));
  EXPECT_EQ(call_.restored, c.restores ? std::vector<uint16_t>{11} : std::vector<uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioFecReceiverLimitTest,
                         ::testing::Values(LimitCase{"FifthRestoredIsFed", {1, 1, 1, 1}, 1, true},
                                           LimitCase{"SixthRestoredIsDropped", {1, 1, 1, 1, 1}, 1, false},
                                           LimitCase{"NetworkPacketResetsTheCount", {1, 1, 1, 1, 1, -1}, 1, true},
                                           LimitCase{"RetransmissionResetsTheCount", {1, 1, 1, 1, 1, 0}, 1, true}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(AudioFecReceiverTest, RepostFeedsRestoredPacketsThroughTheQueueAndPendingOnesDieWithTheReceiver) {
  rtc::ScopedTuningForTesting tuning({{"audio_fec_decode_fec_recover_packet", "true"},
                                      {"audio_fec_decode_repost_it_ex", "true"}});
  // Supplies the message queue in which the posted packets wait until ProcessMessages runs them.
  rtc::AutoThread thread;
  RSFEC::RSFec sender(0, 1, kMediaSsrc, kFecSsrc);
  {
    AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, nullptr, nullptr);
    receiver.OnRtpPacket(RSFEC::test::Encode(1, {10, 11}, 1, &sender)[0]);
    // Ten restored packets in a row come ahead of 10, so a limit on consecutive ones would have a
    // chance to show.
    for (uint16_t seq = 100; seq < 110; ++seq) receiver.OnRtpPacket(Restored(seq, 1));
    receiver.OnRtpPacket(Restored(10, 1));
    EXPECT_TRUE(call_.restored.empty()) << "not fed before its message runs";
    // Eleven rounds for eleven posted packets: the ten fillers and 10 itself.
    for (int i = 0; i < 11; ++i) thread.ProcessMessages(0);
    EXPECT_EQ(call_.restored, std::vector<uint16_t>{11}) << "no limit on the queued ones";

    receiver.OnRtpPacket(RSFEC::test::Encode(1, {20, 21}, 1, &sender)[0]);
    // Left waiting on purpose: the scope ends with this packet still queued, and the receiver's
    // queue member is destroyed with it.
    receiver.OnRtpPacket(Restored(20, 1));
  }
  // A message that survived would call OnMessage on a destroyed receiver. The unchanged list shows
  // that 20 was not fed, as 21 would have been restored.
  for (int i = 0; i < 2; ++i) thread.ProcessMessages(0);
  EXPECT_EQ(call_.restored, std::vector<uint16_t>{11});
}

TEST_F(AudioFecReceiverTest, PacketsOfOtherSsrcsAreLoggedAndIgnored) {
  rtc::ScopedTuningForTesting tuning({});
  test::LogCapture log(rtc::LS_WARNING);
  AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, &channel_, nullptr);
  // A group whose FEC and media arrive on the wrong SSRCs restores nothing.
  std::vector<RtpPacketReceived> fec = RSFEC::test::Encode(1, {10, 11}, 1);
  // Each packet gets a different foreign SSRC, so neither the FEC nor the media side matches;
  // accepting both would have restored 11.
  fec[0].SetSsrc(0xABCD);
  receiver.OnRtpPacket(fec[0]);
  RtpPacketReceived media = RSFEC::test::Media(10);
  media.SetSsrc(0xABCE);
  receiver.OnRtpPacket(media);
  EXPECT_EQ(log.Count("[AudioFEC] Recv Unknow Ssrc Packet"), 2u);
  EXPECT_TRUE(call_.restored.empty());
}

// The burst-loss history, 20 ms packets at 48 kHz from a timestamp base; `restored` marks FEC's packets.
class AudioBurstLossMeterTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBase = 1000000;
  // The meter takes its start time in its constructor, so it is created after the clock has moved;
  // the optional also lets a test swap in an empty one.
  AudioBurstLossMeterTest() {
    clock_.AdvanceTimeMs(100000);
    meter_.emplace();
  }
  // The subtraction is done in 16 bits so that timestamps keep rising when sequence numbers wrap:
  // with first at 65500, packet 0 is the 36th after it and gets kBase + 34560.
  void Add(uint16_t seq, bool restored = false, uint16_t first = 0) {
    meter_->Record(seq, kBase + 960u * static_cast<uint16_t>(seq - first), restored);
  }
  // The clock stands still after the meter is created, so adding 5001 just meets the interval. A
  // second call on the same meter would be refused, because the first has moved its reference time
  // to that same value.
  std::optional<std::pair<uint8_t, uint8_t>> Measure() { return meter_->Measure(rtc::TimeMillis() + 5001); }

  rtc::ScopedFakeClock clock_;
  std::optional<AudioBurstLossMeter> meter_;
};

TEST_F(AudioBurstLossMeterTest, MeasuresBeforeAndAfterFecOverAllButTheLastSecond) {
  struct Case {
    const char* name;
    uint16_t first;
    uint16_t last;  // the measured entries end 50 packets (a second) before it
    std::set<uint16_t> missing;
    std::set<uint16_t> restored;
    int before;
    int after;
  };
  // With 260 as the last packet the measured part is 100 to 210, 111 packets before losses, which
  // stays above the minimum of 100 in each case. From 65500 to 124 is the same distance of 160, so
  // the wrap cases measure just as much. Losses at 250 to 252 fall in the excluded second and
  // leave both lengths at 0.
  const Case cases[] = {
      {"OneRestoredInAGapOfThree", 100, 260, {150, 152}, {151}, 3, 1},
      {"NoLoss", 100, 260, {}, {}, 0, 0},
      {"AllRestored", 100, 260, {}, {120, 121, 122, 123}, 4, 0},
      {"UnrepairedBurst", 100, 260, {130, 131, 132, 133, 134}, {}, 5, 5},
      {"AcrossTheWrap", 65500, 124, {}, {}, 0, 0},
      {"BurstAcrossTheWrap", 65500, 124, {65535, 0}, {}, 2, 2},
      {"LossInTheLastSecondIsNotMeasured", 100, 260, {250, 251, 252}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meter_.emplace();
    // Compares with != in 16 bits because the range may wrap; a test with <= would stop at once
    // for 65500 to 124.
    for (uint16_t seq = c.first; seq != static_cast<uint16_t>(c.last + 1); ++seq) {
      // A missing packet is simply never recorded; the meter infers it from the jump in sequence
      // numbers.
      if (c.missing.count(seq)) continue;
      Add(seq, c.restored.count(seq) > 0, c.first);
    }
    const auto lengths = Measure();
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->first, c.before);
    EXPECT_EQ(lengths->second, c.after);
  }
}

TEST_F(AudioBurstLossMeterTest, LongBurstsAreReportedAs255) {
  // 10 ms packets: 100, then 300 lost, then 200 more; the burst is longer than a byte holds.
  for (uint16_t seq = 0; seq < 600; ++seq) {
    // The last second covers 500 to 599, which leaves 200 measured entries with the gap between 99
    // and 400 inside. Its 300 packets would turn into 44 if merely cut to a byte.
    if (seq < 100 || seq >= 400) meter_->Record(seq, kBase + 480u * seq, false);
  }
  const auto lengths = Measure();
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->first, 255);
  EXPECT_EQ(lengths->second, 255);
}

TEST_F(AudioBurstLossMeterTest, TooLittleHistoryIsLoggedAndMeasuresNothing) {
  test::LogCapture log(rtc::LS_INFO);
  // Stops at the first check: 80 entries are fewer than 100 before the last second is even taken
  // off.
  for (uint16_t seq = 0; seq < 80; ++seq) Add(seq);
  EXPECT_FALSE(Measure());
  EXPECT_EQ(log.Count("too few buffered rtp information to calculate burst loss length : buffer size = 80"), 1u);
  // 150 entries of which 60 fall in the last second: 90 before it.
  meter_.emplace();
  // The new meter is needed for more than its empty history: the failed attempt already restarted
  // the interval, so the old one would return without logging. These 90 packets pass the first
  // check together with the 60 below, then fail the second alone.
  for (uint16_t seq = 0; seq < 90; ++seq) Add(seq);
  // The last 60 a second after them, all within 60 ms.
  for (uint16_t seq = 90; seq < 150; ++seq) meter_->Record(seq, kBase + 89 * 960 + 48000 + (seq - 90) * 100, false);
  EXPECT_FALSE(Measure());
  EXPECT_EQ(log.Count("too few real buffered rtp information to calculate burst loss length : buffer size = 90"),
            1u);
}

TEST_F(AudioBurstLossMeterTest, MeasuresAtMostEvery5001Ms) {
  // 200 packets leave 150 outside the last second, so the interval alone decides the results
  // below.
  for (uint16_t seq = 0; seq < 200; ++seq) Add(seq);
  const int64_t start = rtc::TimeMillis();
  // A refused call does not restart the interval, so the next one, 1 ms later, succeeds. From
  // there 10001 is 5000 ms on and still too early, and 10002 is just enough.
  EXPECT_FALSE(meter_->Measure(start + 5000));
  EXPECT_TRUE(meter_->Measure(start + 5001));
  EXPECT_FALSE(meter_->Measure(start + 10001));
  EXPECT_TRUE(meter_->Measure(start + 10002));
}

TEST_F(AudioBurstLossMeterTest, LateArrivalOfARestoredPacketCountsItAsReceived) {
  for (uint16_t seq = 0; seq < 200; ++seq) {
    if (seq != 50) Add(seq);
  }
  // Goes in between 49 and 51 although 199 was recorded before it.
  Add(50, /*restored=*/true);
  const size_t size = meter_->size();
  // The network copy updates the entry in place; a second entry with the same number would break
  // the gap arithmetic.
  Add(50);
  EXPECT_EQ(meter_->size(), size);
  const auto lengths = Measure();
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->first, 0) << "the restored flag is gone";
  EXPECT_EQ(lengths->second, 0);
  // A restored copy of a packet already received changes nothing either.
  Add(60, /*restored=*/true);
  EXPECT_EQ(meter_->size(), size);
}

TEST_F(AudioBurstLossMeterTest, KeepsAboutSixSecondsOfAudio) {
  for (uint16_t seq = 0; seq < 1000; ++seq) Add(seq);
  // 50 packets a second: the last second plus 5 s before it.
  EXPECT_LE(meter_->size(), 6u * 50 + 1);
  EXPECT_GE(meter_->size(), 6u * 50 - 1);
}

TEST_F(AudioFecReceiverTest, SendsReportsOfTheProtectedStreamWithRisingIds) {
  rtc::ScopedTuningForTesting tuning({{"calculate_audio_burst_loss", "true"}});
  AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, &channel_, nullptr);
  uint16_t seq = 0;
  // Plays one packet slot every 20 ms and moves the clock with it, so the receiver's time and the
  // RTP timestamps advance together. Lost slots also take their time and their sequence number.
  auto play = [&](int ms) {
    for (int t = 0; t < ms; t += 20) {
      // Every 40th packet and the one after it are lost.
      if (seq % 40 != 7 && seq % 40 != 8) {
        RtpPacketReceived packet = RSFEC::test::Media(seq);
        packet.SetTimestamp(960u * seq);
        receiver.OnRtpPacket(packet);
      }
      ++seq;
      clock_.AdvanceTimeMs(20);
    }
  };
  play(16000);
  // The receiver can report when a packet arrives at least 5001 ms after its last measurement. On
  // a 20 ms grid that is at 5020, 10040 and 15060 ms, so 16 seconds give three reports.
  ASSERT_EQ(channel_.words.size(), 3u);
  for (size_t i = 0; i < channel_.words.size(); ++i) {
    const BurstLossReport report = BurstLossReport::FromWord(channel_.words[i]);
    EXPECT_EQ(report.ssrc, kMediaSsrc);
    EXPECT_EQ(report.id, i);
    // Packets 7 and 8 of each 40 are missing, a run of two. No FEC is sent here, so the length
    // after it is the same.
    EXPECT_EQ(report.before, 2);
    EXPECT_EQ(report.after, 2);
  }
}

TEST_F(AudioFecReceiverTest, NoReportsWithoutTheMeasurementOrAChannel) {
  for (bool measure : {false, true}) {
    rtc::ScopedTuningForTesting tuning({{"calculate_audio_burst_loss", measure ? "true" : "false"}});
    FakeChannel channel;
    // One run has a channel with the measurement off, the other the measurement on with a null
    // channel, which the receiver must not call.
    AudioFECReceiver receiver(&call_, kFecSsrc, kMediaSsrc, measure ? nullptr : &channel, nullptr);
    // 600 packets make 12 seconds, long enough for two reports if they were being sent.
    for (uint16_t seq = 0; seq < 600; ++seq) {
      RtpPacketReceived packet = RSFEC::test::Media(seq);
      packet.SetTimestamp(960u * seq);
      receiver.OnRtpPacket(packet);
      clock_.AdvanceTimeMs(20);
    }
    EXPECT_TRUE(channel.words.empty());
  }
}

}  // namespace
}  // namespace audio_rsfec_receiver_unittest
}  // namespace webrtc
