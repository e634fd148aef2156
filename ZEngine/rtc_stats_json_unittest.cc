#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ZEngine/rtc_stats_json.h"

namespace ZRtcEngine {
namespace {

class StatsTest : public ::testing::Test {
 protected:
  // Parses and frees; the checks run on the record first.
  template <class Check>
  void Parse(const std::string& json, Check check) {
    RtcStats stats = ParseRtcStatsJson(json, nullptr);
    check(stats);
    FreeRtcStats(&stats);
    EXPECT_EQ(nullptr, stats.localStats);
    EXPECT_EQ(nullptr, stats.remoteStats);
  }
};

TEST_F(StatsTest, LocalRecordsFromTheSendingStatistics) {
  Parse(R"({"send":[
      {"type":"transport","bytesSent":123456789012,"roundTripTime":31.9,"transportSendLoss":2},
      {"type":"outbound-rtp","kind":"video","videoFrameWidth":640,"videoFrameHeight":360,"framesPerSecond":25,
       "mediaBitrate":900000},
      {"type":"outbound-rtp","kind":"audio","targetMediaBitrate":32000},
      {"type":"media-source","kind":"video","width":320,"height":180,"framesPerSecond":15}]})",
        [](const RtcStats& s) {
          EXPECT_EQ(123456789012, s.bytesSent);
          EXPECT_EQ(31u, s.roundTripTime);
          EXPECT_EQ(2u, s.transportSendLoss);
          ASSERT_EQ(2, s.localStatsCount);
          const RtcLocalStats& video = s.localStats[0];
          EXPECT_EQ(640u, video.width);
          EXPECT_EQ(900u, video.videoBitrate);
          EXPECT_EQ(64u, video.audioBitrate);
          const RtcLocalStats& audio = s.localStats[1];
          EXPECT_EQ(32u, audio.audioBitrate);
          EXPECT_EQ(48000u, audio.audioSampleRate);
          EXPECT_EQ(320u, audio.width) << "the media source fills the first record without a size";
          EXPECT_EQ(15u, audio.frameRate);
        });
}

TEST_F(StatsTest, RemoteRecordsPerUserInPeerIdOrder) {
  Parse(R"({"recv":[
      {"type":"avsync","peerId":1001,"avSyncDifference":40},
      {"type":"inbound-rtp","kind":"audio","remotePeerId":1002,"fractionLost":0.256,"bytesReceived":1000000,
       "trackId":"T2"},
      {"type":"inbound-rtp","kind":"video","remotePeerId":"1001","frameWidth":0,"decodeAvgFps":24,
       "fractionLost":-1,"blockRatio":3.9,"trackId":"T1"},
      {"type":"inbound-rtp","kind":"video","remotePeerId":-1,"frameWidth":999},
      {"type":"track","kind":"video","id":"T1","frameWidth":640,"totalFreezesDuration":1.5},
      {"type":"track","kind":"video","id":"T9","frameHeight":480}]})",
        [](const RtcStats& s) {
          ASSERT_EQ(2, s.remoteStatsCount);
          const RtcRemoteStats& video = s.remoteStats[0];
          const RtcRemoteStats& audio = s.remoteStats[1];
          EXPECT_STREQ("1001", video.userId);
          EXPECT_STREQ("1002", audio.userId);
          EXPECT_EQ(24u, video.frameRate);
          EXPECT_EQ(0u, video.videoLossRate) << "a negative loss is 0";
          EXPECT_EQ(3u, video.videoBlockRatio);
          EXPECT_EQ(40u, video.avSyncDifference);
          EXPECT_EQ(0u, video.audioSampleRate);
          EXPECT_EQ(640u, video.width) << "from the user's own track element";
          EXPECT_EQ(1500u, video.videoBlockDurationMs);
          EXPECT_EQ(0u, video.height) << "a track of no user's stream fills nobody";
          EXPECT_EQ(25u, audio.audioLossRate);
          EXPECT_EQ(8000u, audio.audioBitrate);
          EXPECT_EQ(48000u, audio.audioSampleRate);
          EXPECT_EQ(0u, audio.width) << "another user's track element is not this user's";
          EXPECT_EQ(1u, audio.present);
        });
}

TEST_F(StatsTest, TheSecondReceiveListRewritesTheSameUsers) {
  Parse(R"({"recv":[{"type":"inbound-rtp","kind":"video","remotePeerId":7,"frameWidth":320,"mediaBitrate":500000}],
            "recv2":[{"type":"inbound-rtp","kind":"video","remotePeerId":7,"frameWidth":320,"mediaBitrate":500000},
                     {"type":"inbound-rtp","kind":"video","remotePeerId":8,"frameWidth":640,"trackId":"S8"},
                     {"type":"track","kind":"video","id":"S8","framerateRendered":12}]})",
        [](const RtcStats& s) {
          ASSERT_EQ(2, s.remoteStatsCount);
          EXPECT_EQ(320u, s.remoteStats[0].width);
          EXPECT_EQ(500u, s.remoteStats[0].videoBitrate);
          EXPECT_EQ(0u, s.remoteStats[0].frameRate);
          EXPECT_EQ(12u, s.remoteStats[1].frameRate) << "a stream transport's own track";
        });
}

class FixedCpu : public ZDeviceInfoImp {
 public:
  int getAppCpuUsage() override { return 12; }
  int getSystemCpuUsage() override { return 34; }
};

TEST_F(StatsTest, CpuFiguresComeFromTheDeviceInformation) {
  FixedCpu cpu;
  for (const char* text : {"[]", "{}"}) {
    RtcStats stats = ParseRtcStatsJson(text, &cpu);
    EXPECT_EQ(12u, stats.appCpuUsage) << text;
    EXPECT_EQ(34u, stats.systemCpuUsage) << text;
  }
  RtcStats unparsable = ParseRtcStatsJson("", &cpu);
  EXPECT_EQ(0u, unparsable.appCpuUsage) << "a text that is not JSON gives an all-zero record";
}

TEST_F(StatsTest, DocumentsThatAreNotObjectsGiveAnEmptyRecord) {
  for (const char* text : {"", "[]", "{\"send\":{}}", "{\"recv\":[{\"type\":\"inbound-rtp\",\"remotePeerId\":\"x\"}]}",
                           "{\"send\":[{\"type\":\"transport\",\"roundTripTime\":\"late\"}]}"}) {
    Parse(text, [text](const RtcStats& s) {
      EXPECT_EQ(0, s.localStatsCount) << text;
      EXPECT_EQ(0, s.remoteStatsCount) << text;
      EXPECT_EQ(0u, s.roundTripTime) << text;
    });
  }
}

}  // namespace
}  // namespace ZRtcEngine
