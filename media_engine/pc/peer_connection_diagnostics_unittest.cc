// A loopback call with the engine's diagnostics on: the callee keeps an rtpdump of the audio it receives and the
// caller an enciphered PCM dump of what it captures, the traffic statistics count the call's packets, and the
// dead-lock monitor reports a factory thread blocked on purpose once. The block lasts real seconds: the
// monitor's clock cannot be faked while one of the threads that fake time drives is stuck.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/dump_file_write.h"
#include "rtc_base/dump_test_util.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/event.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "test/peer_skip.h"

namespace webrtc {
namespace peer_connection_diagnostics_unittest {
namespace {

using test::TestPeer;

template <typename Pred>
bool WaitFor(Pred pred, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Records of an rtpdump file (after its 39-byte header).
size_t RtpDumpRecords(const std::vector<uint8_t>& bytes) {
  size_t records = 0;
  for (size_t at = rtc::DumpFileWrite::kRtpDumpHeaderSize; at + 8 <= bytes.size(); ++records) {
    const size_t length = bytes[at] << 8 | bytes[at + 1];
    if (length < 8) break;
    at += length;
  }
  return records;
}

// The RTP packets tshark finds in an rtpdump (wrapped into UDP by text2pcap: this tshark reads no rtpdump).
size_t TsharkRtpPackets(const std::vector<uint8_t>& bytes, const dump_test::ScratchDir& dir) {
  std::string hex;
  char cell[8];
  for (size_t at = rtc::DumpFileWrite::kRtpDumpHeaderSize; at + 8 <= bytes.size();) {
    const size_t length = bytes[at] << 8 | bytes[at + 1];
    if (length < 8 || at + length > bytes.size()) break;
    hex += "0000";
    for (size_t i = at + 8; i < at + length; ++i) {
      std::snprintf(cell, sizeof(cell), " %02x", bytes[i]);
      hex += cell;
    }
    hex += "\n\n";
    at += length;
  }
  std::ofstream(dir.File("dump.txt")) << hex;
  const std::string convert =
      "text2pcap -q -u 5000,5000 '" + dir.File("dump.txt") + "' '" + dir.File("dump.pcap") + "' >/dev/null 2>&1";
  if (std::system(convert.c_str()) != 0) return 0;
  const std::string read = "tshark -r '" + dir.File("dump.pcap") + "' -d udp.port==5000,rtp -T fields -e rtp.ssrc 2>/dev/null";
  FILE* out = popen(read.c_str(), "r");
  if (!out) return 0;
  size_t lines = 0;
  char line[256];
  while (fgets(line, sizeof(line), out)) lines += line[0] == '0';
  pclose(out);
  return lines;
}

TEST(PeerConnectionDiagnosticsTest, LoopbackCallWithDumpsTrafficStatisticsAndDeadLockMonitor) {
  for (const char* tool : {"openssl", "sox", "tshark", "text2pcap"}) {
    if (!dump_test::HaveBinary(tool)) SKIP_WITHOUT_PEER(tool << " is not installed; the tool checks cannot run");
  }
  dump_test::InDumpDirectory dumps;
  ASSERT_TRUE(dumps.ok());
  setGlobalConfigValueGetter([](const std::string& key) {
    static const std::set<std::string> on = {"dump_audio_rtp", "dump_audio_input_pcm", "enable_dead_lock_monitor"};
    return on.count(key) ? std::string("true") : std::string();
  });
  ZRtcGlobalConfig::ResetInstanceForTesting();
  // The microphone's dump needs the local setting beside its key.
  rtc::SetLocalMediaDumpsAllowed(true);
  std::mutex mutex;
  std::vector<std::vector<std::string>> stalls;
  setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
    if (type != "rtcError" || args.empty() || args[0] != "31001002") return;
    std::lock_guard<std::mutex> lock(mutex);
    stalls.push_back(args);
  });
  const auto stall_count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return stalls.size();
  };

  int received_packets = 0;
  int64_t unused = 0, dropped = 0;
  rtc::DumpFileWrite::getFileWriteStat(&unused, &dropped);  // from zero
  {
    auto factory = test::CreateLoopbackFactory();
    ASSERT_TRUE(factory);
    PeerConnectionInterface::RTCConfiguration config;
    auto caller = std::make_unique<TestPeer>(factory.get(), config);
    auto callee = std::make_unique<TestPeer>(factory.get(), config);
    auto track = factory->CreateAudioTrack("mic", factory->CreateAudioSource(cricket::AudioOptions()).get());
    ASSERT_TRUE(caller->pc()->AddTrack(track, {"s"}).ok());
    ASSERT_TRUE(test::Negotiate(caller.get(), callee.get()).ok());
    auto* receiving = static_cast<PeerConnection*>(callee->pc());
    const auto packets = [&] {
      auto stats = receiving->GetVoiceChannelStats("0");
      return stats && !stats->receive.empty() ? stats->receive[0].packets_rcvd : 0;
    };
    ASSERT_TRUE(WaitFor([&] { return packets() >= 50; }, 20)) << "no audio arrived";

    // The traffic statistics see the call both ways.
    rtc::TrafficStatistics* traffic = rtc::TrafficStatistics::Instance();
    EXPECT_GT(traffic->getSendRates().rates[rtc::TrafficStatistics::kAudioRtp], 0);
    EXPECT_GT(traffic->getRecvRates().rates[rtc::TrafficStatistics::kAudioRtp], 0);

    // The network thread stuck in one task: one report, however long it stays stuck.
    auto* impl = static_cast<PeerConnectionFactory*>(factory.get());
    rtc::Event release;
    impl->network_thread()->PostTask(RTC_FROM_HERE, [&release] { release.Wait(rtc::Event::kForever); });
    EXPECT_TRUE(WaitFor([&] { return stall_count() >= 1; }, 20)) << "the blocked thread was not reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two more checks of the monitor
    release.Set();
    ASSERT_EQ(stall_count(), 1u);
    EXPECT_EQ(stalls[0][1], "network_thread");
    EXPECT_NE(stalls[0][2].find("@"), std::string::npos) << stalls[0][2];
    EXPECT_EQ(stalls[0][3], "1004");

    // The caller stops sending; what the callee counted from then on is final.
    caller.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    received_packets = packets();
    callee.reset();
  }  // the factory goes, with the writers: their files are complete
  rtc::SetLocalMediaDumpsAllowed(false);
  setGlobalConfigValueGetter(nullptr);
  setGlobalEventReportCallback(nullptr);
  ZRtcGlobalConfig::ResetInstanceForTesting();

  const std::vector<std::string> rtp = dumps.Files("-audio.rtp");
  ASSERT_EQ(rtp.size(), 1u);
  const std::vector<uint8_t> rtpdump = dump_test::ReadFile(rtp[0]);
  ASSERT_GT(rtpdump.size(), 12u);
  EXPECT_EQ(std::string(rtpdump.begin(), rtpdump.begin() + 12), "#!rtpplay1.0");
  // The writer's queue is bounded: the burst that follows the unblocked network thread may overflow it, and
  // what it drops it counts. Written and dropped together are what the stream counted.
  rtc::DumpFileWrite::getFileWriteStat(&unused, &dropped);
  const size_t records = RtpDumpRecords(rtpdump);
  EXPECT_EQ(records + static_cast<size_t>(dropped), static_cast<size_t>(received_packets));
  EXPECT_EQ(TsharkRtpPackets(rtpdump, dumps.scratch()), records);

  const std::vector<std::string> pcm = dumps.Files("_audio_input");
  ASSERT_EQ(pcm.size(), 1u);
  const std::string raw = dumps.scratch().File("input.raw");
  ASSERT_TRUE(dump_test::OpensslDecipher(pcm[0], raw));
  const std::vector<int> samples = dump_test::SoxSamples(raw, dumps.scratch().File("input.dat"));
  EXPECT_GT(samples.size(), 1000u);
}

}  // namespace
}  // namespace peer_connection_diagnostics_unittest
}  // namespace webrtc
