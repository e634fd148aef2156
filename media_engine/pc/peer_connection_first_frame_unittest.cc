// A loopback call with support_first_frame_callback on: the callee's received audio and video raise each
// first-frame milestone once, and the milestones climb from the streams through the channels and the
// transceivers to the receivers, which log the ones of their own SSRC a second time; the caller's sent
// milestones climb the same way to its senders, and none follows once its transceivers stopped.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "pc/peer_connection.h"
#include "pc/test/pattern_camera.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/traffic_statistics.h"
#include "rtc_base/zrtc_global_callback.h"
#include "test/log_capture.h"
#include "test/scoped_tuning.h"

namespace webrtc {
namespace {

using test::TestPeer;

// The "FirstFrame" events reported while it lives.
class FirstFrameEvents {
 public:
  // An event's arguments are its code, then an SSRC or other detail, then the "FirstFrame" tag and
  // a fourth value. The size is checked before the tag is indexed, so shorter events are skipped.
  // Reports can come from other threads, hence the lock around the append.
  FirstFrameEvents() {
    setGlobalEventReportCallback([this](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type != "rtcEvent" || args.size() < 4 || args[2] != "FirstFrame") return;
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(args);
    });
  }
  // The callback holds a pointer to this object, so it has to be cleared before the members go
  // away.
  ~FirstFrameEvents() { setGlobalEventReportCallback(nullptr); }
  // Returns copies taken under the lock, in the order they were reported, so the result can be
  // examined while more events arrive. An unknown code gives an empty list.
  std::vector<std::vector<std::string>> OfCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<std::string>> found;
    for (const auto& e : events_)
      if (e[0] == code) found.push_back(e);
    return found;
  }

 private:
  // Guards events_, which the reporting threads fill and the test thread reads.
  std::mutex mutex_;
  std::vector<std::vector<std::string>> events_;
};

// Lets the process-wide traffic rates forget a call's video before a later test reads them.
void WaitForQuietVideo() {
  // Bounds the wait to 10 seconds. Running out of time is not a failure: the function simply
  // returns.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rtc::TrafficStatistics::Instance()->getSendRates().rates[rtc::TrafficStatistics::kVideoRtp] > 0 &&
         std::chrono::steady_clock::now() < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(PeerConnectionFirstFrameTest, SentMilestonesOnceEachUpToTheSendersAndNoneAfterStop) {
  test::ScopedTuning tuning({{"support_first_frame_callback", "true"}});
  // Starts capturing before the factory exists, so that no line logged during call set-up is
  // missed.
  test::LogCapture log(rtc::LS_INFO);
  {
    // Declared before the factory and the peers, and so destroyed after them: a late report still
    // finds a live object.
    FirstFrameEvents events;
    auto factory = test::CreateLoopbackFactory();
    ASSERT_TRUE(factory);
    PeerConnectionInterface::RTCConfiguration config;
    // Held by pointer so that the connections can be closed at a chosen point, after the camera
    // has stopped.
    auto caller = std::make_unique<TestPeer>(factory.get(), config);
    auto callee = std::make_unique<TestPeer>(factory.get(), config);
    auto mic = factory->CreateAudioTrack("mic", factory->CreateAudioSource(cricket::AudioOptions()).get());
    auto mic_sender = caller->pc()->AddTrack(mic, {"s"});
    ASSERT_TRUE(mic_sender.ok());
    auto source = factory->CreateVideoSource(false);
    auto cam_sender = caller->pc()->AddTrack(factory->CreateVideoTrack("cam", source.get()), {"s"});
    ASSERT_TRUE(cam_sender.ok());
    ASSERT_TRUE(test::Negotiate(caller.get(), callee.get()).ok());
    // Read after the negotiation, when the senders have the SSRCs that the log lines and events
    // are compared with.
    const std::string video = std::to_string(cam_sender.value()->ssrc());
    const std::string audio = std::to_string(mic_sender.value()->ssrc());

    // Feeds a 320 by 180 frame every 66 ms, about 15 a second, and starts only once the call is
    // negotiated.
    test::PatternCamera camera(source.get(), 320, 180, std::chrono::milliseconds(66));
    const std::string sender_video = "[FirstFrame][Sent][Video]: OnVideoFirstPacketSent in ssrc=" + video;
    const std::string sender_audio = "[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent in ssrc=" + audio;
    const std::string sender_encoded = "[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded ssrc_=" + video;
    // Waits for the sender's own lines, the last layer a milestone reaches. After 30 seconds the
    // loop gives up, and a missing milestone then shows up as a wrong count in the checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((log.Count(sender_video) == 0 || log.Count(sender_audio) == 0 || log.Count(sender_encoded) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Each layer once: channel, transceiver, sender (and the sender's own SSRC once more).
    const std::vector<std::pair<std::string, size_t>> once = {
        {"[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture  abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstFrameCapture ssrc_=" + video + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstFramePreEncode abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstFrameEncoded  abs_tm=", 1},
        {sender_encoded + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstPacketSent ssrc=" + video + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstPacketSent  ssrc=" + video + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Video]: OnVideoFirstPacketSent:, ssrc=" + video + ", ssrc_=" + video + ", abs_tm=", 1},
        {sender_video + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent ssrc=" + audio + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent  ssrc=" + audio + ", abs_tm=", 1},
        {"[FirstFrame][Sent][Audio]: OnAudioFirstPacketSent:, ssrc=" + audio + ", ssrc_=" + audio + ", abs_tm=", 1},
        {sender_audio + ", abs_tm=", 1},
    };
    // Run twice with the same expected counts, so a milestone raised again between the two calls
    // fails the second one.
    auto check = [&](const char* when) {
      // Some texts differ only in a doubled space or a comma, and that is what tells the layers
      // apart: "OnVideoFirstFrameEncoded abs_tm=" and "OnVideoFirstFrameEncoded  abs_tm=" are
      // lines of two different layers. Tidying the spacing here or in the logging code would break
      // the counts.
      for (const auto& [text, count] : once) EXPECT_EQ(log.Count(text), count) << when << ": " << text;
      EXPECT_EQ(events.OfCode("300001").size(), 1u) << when;
      EXPECT_EQ(events.OfCode("300003").size(), 1u) << when;
      // Compares the complete event, so this covers the SSRC and the fixed fields as well as the
      // fact that it came once.
      EXPECT_EQ(events.OfCode("300004"), (std::vector<std::vector<std::string>>{{"300004", video, "FirstFrame", "1004"}}))
          << when;
      EXPECT_EQ(events.OfCode("310001"), (std::vector<std::vector<std::string>>{{"310001", audio, "FirstFrame", "1004"}}))
          << when;
    };
    // More media meanwhile raises nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    check("running");
    // The camera keeps delivering frames after the transceivers stop, so the second check covers a
    // source that is still active.
    for (const auto& transceiver : caller->pc()->GetTransceivers()) transceiver->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    check("stopped");
    camera.Stop();
    caller.reset();
    callee.reset();
  }
  // Called after the block has closed the call, because the video rate can't fall to zero while
  // packets are still being sent.
  WaitForQuietVideo();
}

TEST(PeerConnectionFirstFrameTest, ReceivedMilestonesOnceEachUpToTheReceivers) {
  test::ScopedTuning tuning({{"support_first_frame_callback", "true"}});
  test::LogCapture log(rtc::LS_INFO);
  std::mutex mutex;
  std::vector<std::vector<std::string>> events;
  // Captures the local list and mutex by reference, so it must be removed before this test
  // returns.
  setGlobalEventReportCallback([&](const std::string& type, int32_t, std::vector<std::string>& args) {
    if (type != "rtcEvent" || args.size() < 4 || args[2] != "FirstFrame") return;
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(args);
  });
  // Copies the matching events under the lock, since the callback may append from another thread
  // at the same time.
  const auto of_code = [&](const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<std::string>> found;
    for (const auto& e : events)
      if (e[0] == code) found.push_back(e);
    return found;
  };
  {
    auto factory = test::CreateLoopbackFactory();
    ASSERT_TRUE(factory);
    PeerConnectionInterface::RTCConfiguration config;
    auto caller = std::make_unique<TestPeer>(factory.get(), config);
    auto callee = std::make_unique<TestPeer>(factory.get(), config);
    auto mic = factory->CreateAudioTrack("mic", factory->CreateAudioSource(cricket::AudioOptions()).get());
    auto mic_sender = caller->pc()->AddTrack(mic, {"s"});
    ASSERT_TRUE(mic_sender.ok());
    auto source = factory->CreateVideoSource(false);
    auto cam_sender = caller->pc()->AddTrack(factory->CreateVideoTrack("cam", source.get()), {"s"});
    ASSERT_TRUE(cam_sender.ok());
    ASSERT_TRUE(test::Negotiate(caller.get(), callee.get()).ok());
    // The SSRCs are taken from the caller's senders, but they identify the same streams on the
    // callee's side, where the received milestones are logged.
    const uint32_t video_ssrc = cam_sender.value()->ssrc();
    const uint32_t audio_ssrc = mic_sender.value()->ssrc();

    test::PatternCamera camera(source.get(), 320, 180, std::chrono::milliseconds(66));
    // These two texts end before the SSRC, so the wait below accepts any stream, and the exact
    // SSRC is checked only afterwards.
    const std::string receiver_decoded = "[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded ssrc_=";
    const std::string receiver_audio = "[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived in ssrc=";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Decoding is the last video milestone checked here, so once its line is there the earlier
    // ones should have been raised too. The 30 second limit turns a missing milestone into failed
    // expectations instead of a hang.
    while ((log.Count(receiver_decoded) == 0 || log.Count(receiver_audio) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // More media meanwhile raises nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Stops the source before anything is counted, so the numbers are not read while new frames
    // are being fed in.
    camera.Stop();

    const std::string video = std::to_string(video_ssrc);
    const std::string audio = std::to_string(audio_ssrc);
    EXPECT_EQ(of_code("300011"), (std::vector<std::vector<std::string>>{{"300011", video, "FirstFrame", "1004"}}));
    // This event has an empty second field, unlike 300011 and 310011, which carry the SSRC there.
    EXPECT_EQ(of_code("300012"), (std::vector<std::vector<std::string>>{{"300012", "", "FirstFrame", "1004"}}));
    EXPECT_EQ(of_code("300013").size(), 1u);
    // Has to stop the test on failure, because the next check indexes the first element.
    ASSERT_EQ(of_code("300014").size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The event must begin with the camera's width and height, and whatever follows them is left
    // open.
    EXPECT_EQ(of_code("300014")[0][1].rfind("320|180|", 0), 0u) << of_code("300014")[0][1];
    EXPECT_EQ(of_code("310011"), (std::vector<std::vector<std::string>>{{"310011", audio, "FirstFrame", "1004"}}));

    // Channel, transceiver and receiver, each once.
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived ssrc=" + video + ", abs_tm="), 1u);
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstPacketReceived ssrc=" + video + ", abs_tm="), 1u);
    // The layers word this milestone differently: one follows the SSRC with ", abs_tm=", this one
    // with ", ssrc_=", and the next writes "in ssrc=". None of the three texts matches another's
    // line, so each count stands for one layer.
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived ssrc=" + video + ", ssrc_=" + video),
              1u);
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyPacketReceived in ssrc=" + video), 1u);
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstKeyFrameComplete in ssrc=" + video + ", abs_tm="),
              1u);
    // The lines for the decoding steps carry no SSRC at these layers. Only the receiver's own
    // line, counted through receiver_decoded, names it.
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstFramePreDecode abs_tm="), 1u);
    EXPECT_EQ(log.Count("[FirstFrame][Received][Video]: OnVideoFirstFrameDecoded  abs_tm="), 1u);
    EXPECT_EQ(log.Count(receiver_decoded + video + ", abs_tm="), 1u);
    EXPECT_EQ(log.Count("[FirstFrame][Received][Audio]: OnAudioFirstPacketReceived media_type:audio, ssrc=" + audio),
              1u);
    EXPECT_EQ(log.Count(receiver_audio + audio + ", abs_tm="), 1u);
    caller.reset();
    callee.reset();
  }
  // Cleared after the peers and the factory are gone, while the list and the mutex it refers to
  // still exist.
  setGlobalEventReportCallback(nullptr);
  // The process-wide traffic rates forget this call's video before a later test reads them.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 50 ms until the video send rate reaches zero or the 10 seconds are over, and a
  // timeout does not fail the test.
  while (rtc::TrafficStatistics::Instance()->getSendRates().rates[rtc::TrafficStatistics::kVideoRtp] > 0 &&
         std::chrono::steady_clock::now() < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
}  // namespace webrtc
