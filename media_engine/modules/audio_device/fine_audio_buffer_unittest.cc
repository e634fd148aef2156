/*
 * Drives FineAudioBuffer and AudioDeviceBuffer with a fake transport in place of the engine and
 * checks which samples come out. Recorded input and playout both carry running counters, so order
 * can be compared sample by sample. Tests of FineAudioBuffer first set rates and channels on the
 * AudioDeviceBuffer, register the transport where one is needed, and then build the
 * FineAudioBuffer. The parameterised tests sweep device buffer sizes; the others cover silence,
 * empty views, resets and refused calls.
 */
#include "modules/audio_device/fine_audio_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/audio_device/audio_device_buffer.h"

namespace webrtc {
namespace {

// Records every chunk it is given and plays a running counter, so gaps, repeats and reordering show.
class CountingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel, size_t bytes_per_sample,
                                  size_t channels, uint32_t rate, uint32_t delay_ms, int32_t, uint32_t, bool,
                                  uint32_t&) override {
    // Sizes are kept in frames, not samples: a 10 ms stereo chunk at 48 kHz is stored as 480.
    chunk_sizes.push_back(samples_per_channel);
    last_bytes_per_sample = bytes_per_sample;
    last_rate = rate;
    last_delay_ms = delay_ms;
    const int16_t* s = static_cast<const int16_t*>(samples);
    // A frame holds one sample per channel, so 480 stereo frames append 960 values. Copying them
    // lets a test compare the whole sequence after the last delivery.
    recorded.insert(recorded.end(), s, s + samples_per_channel * channels);
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t, void* out,
                           size_t& samples_out, int64_t*, int64_t*) override {
    int16_t* o = static_cast<int16_t*>(out);
    // The counter runs on across calls, so a chunk that was pulled and then dropped would leave a
    // jump in the played values.
    for (size_t i = 0; i < samples_per_channel * channels; ++i)
      o[i] = static_cast<int16_t>(next_play++);
    samples_out = samples_per_channel;
    ++play_requests;
    return 0;
  }
  std::vector<size_t> chunk_sizes;
  std::vector<int16_t> recorded;
  size_t last_bytes_per_sample = 0;
  uint32_t last_rate = 0;
  uint32_t last_delay_ms = 0;
  int next_play = 0;
  int play_requests = 0;
};

struct ChunkCase {
  int rate;
  size_t channels;
  size_t frames_per_delivery;  // device buffer size in frames
  int deliveries;
};

class FineAudioBufferChunking : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(FineAudioBufferChunking, RecordedAudioLeavesIn10msChunksInOrder) {
  const ChunkCase c = GetParam();
  AudioDeviceBuffer adb(nullptr);
  adb.SetRecordingSampleRate(c.rate);
  adb.SetRecordingChannels(c.channels);
  CountingTransport transport;
  ASSERT_EQ(0, adb.RegisterAudioCallback(&transport));
  // Built after the setters because the 10 ms sizes and channel counts are const members, fixed at
  // construction.
  FineAudioBuffer fine(&adb);

  std::vector<int16_t> in;
  // The largest cases deliver 9600 samples, so this counter stays within int16_t and no value
  // repeats.
  int16_t counter = 0;
  for (int d = 0; d < c.deliveries; ++d) {
    std::vector<int16_t> buf(c.frames_per_delivery * c.channels);
    for (auto& s : buf) s = counter++;
    in.insert(in.end(), buf.begin(), buf.end());
    fine.DeliverRecordedData(buf, 7);
  }
  const size_t per10ms = static_cast<size_t>(c.rate / 100);
  const size_t total_frames = c.frames_per_delivery * c.deliveries;
  // Integer division counts the complete chunks: 7 deliveries of 333 frames are 2331 frames, which
  // give 4 chunks of 480 and leave 411 frames, or 822 stereo samples, pending.
  ASSERT_EQ(total_frames / per10ms, transport.chunk_sizes.size());
  for (size_t n : transport.chunk_sizes) EXPECT_EQ(per10ms, n);
  // Everything delivered is the input in order; the remainder waits.
  ASSERT_EQ(transport.chunk_sizes.size() * per10ms * c.channels, transport.recorded.size());
  EXPECT_TRUE(std::equal(transport.recorded.begin(), transport.recorded.end(), in.begin()));
  EXPECT_EQ((total_frames % per10ms) * c.channels, fine.pending_record_samples());
  // Until a first chunk arrives the last_ fields still hold their initial zeros, so they are
  // compared only after one.
  if (!transport.chunk_sizes.empty()) {
    EXPECT_EQ(static_cast<uint32_t>(c.rate), transport.last_rate);
    // The value passed is the size of a whole frame, 4 bytes for stereo, although the parameter is
    // named for a sample.
    EXPECT_EQ(2 * c.channels, transport.last_bytes_per_sample);
    EXPECT_EQ(7u, transport.last_delay_ms);
  }
}

TEST_P(FineAudioBufferChunking, PlayoutRequestsOfAnySizeAreServedContinuously) {
  const ChunkCase c = GetParam();
  AudioDeviceBuffer adb(nullptr);
  adb.SetPlayoutSampleRate(c.rate);
  adb.SetPlayoutChannels(c.channels);
  CountingTransport transport;
  ASSERT_EQ(0, adb.RegisterAudioCallback(&transport));
  FineAudioBuffer fine(&adb);

  int expected = 0;
  for (int d = 0; d < c.deliveries; ++d) {
    // The expected values start at 0 and stay positive, so a sample left at -1 fails the
    // comparison.
    std::vector<int16_t> out(c.frames_per_delivery * c.channels, -1);
    fine.GetPlayoutData(out, 3);
    for (int16_t s : out) ASSERT_EQ(static_cast<int16_t>(expected++), s);
  }
  const size_t per10ms = static_cast<size_t>(c.rate / 100);
  // Rounding up counts the last, partly used chunk: 2331 frames need 5 pulls of 480, and 69 frames
  // stay buffered.
  const size_t total_frames = c.frames_per_delivery * c.deliveries;
  // Only as many 10 ms chunks as needed were pulled.
  EXPECT_EQ(static_cast<int>((total_frames + per10ms - 1) / per10ms), transport.play_requests);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FineAudioBufferChunking,
    ::testing::Values(ChunkCase{48000, 2, 240, 10},   // 5 ms: a chunk every second delivery
                      ChunkCase{48000, 2, 960, 5},    // 20 ms: two chunks per delivery
                      ChunkCase{48000, 2, 4800, 1},   // 100 ms at once: ten chunks
                      ChunkCase{48000, 2, 333, 7},    // odd size: remainders carried over
                      ChunkCase{48000, 2, 1, 500},    // one frame at a time
                      ChunkCase{16000, 1, 80, 9},     // 5 ms mono
                      ChunkCase{16000, 1, 321, 4},    // 20 ms + 1 frame
                      ChunkCase{44100, 1, 441, 3}));  // 44.1 kHz

TEST(FineAudioBuffer, PlayoutWithoutTransportIsSilence) {
  AudioDeviceBuffer adb(nullptr);
  adb.SetPlayoutSampleRate(48000);
  adb.SetPlayoutChannels(2);
  FineAudioBuffer fine(&adb);
  // 1926 samples are two 10 ms stereo chunks plus 3 frames, so part of a third chunk is needed
  // too. The 1234 fill shows that zeros are really written.
  std::vector<int16_t> out(960 * 2 + 6, 1234);
  fine.GetPlayoutData(out, 0);
  for (int16_t s : out) ASSERT_EQ(0, s);
}

TEST(FineAudioBuffer, EmptyViewsChangeNothing) {
  AudioDeviceBuffer adb(nullptr);
  adb.SetPlayoutSampleRate(48000);
  adb.SetPlayoutChannels(2);
  adb.SetRecordingSampleRate(48000);
  adb.SetRecordingChannels(2);
  CountingTransport transport;
  adb.RegisterAudioCallback(&transport);
  FineAudioBuffer fine(&adb);
  // A default view has size zero, so it neither needs a playout chunk nor completes a recorded
  // one.
  fine.GetPlayoutData(rtc::ArrayView<int16_t>(), 0);
  fine.DeliverRecordedData(rtc::ArrayView<const int16_t>(), 0);
  EXPECT_EQ(0, transport.play_requests);
  EXPECT_TRUE(transport.chunk_sizes.empty());
}

TEST(FineAudioBuffer, ResetDropsPendingSamples) {
  AudioDeviceBuffer adb(nullptr);
  adb.SetRecordingSampleRate(48000);
  adb.SetRecordingChannels(2);
  adb.SetPlayoutSampleRate(48000);
  adb.SetPlayoutChannels(2);
  CountingTransport transport;
  adb.RegisterAudioCallback(&transport);
  FineAudioBuffer fine(&adb);
  // 300 frames are fewer than the 480 of a chunk, so all 600 samples stay pending.
  std::vector<int16_t> rec(300 * 2, 5);
  fine.DeliverRecordedData(rec, 0);
  EXPECT_EQ(600u, fine.pending_record_samples());
  fine.ResetRecord();
  EXPECT_EQ(0u, fine.pending_record_samples());
  std::vector<int16_t> out(100 * 2);
  // Serving 100 frames pulls one chunk of 480 and leaves 380 frames of two samples each.
  fine.GetPlayoutData(out, 0);
  EXPECT_EQ(380u * 2, fine.pending_playout_samples());
  fine.ResetPlayout();
  EXPECT_EQ(0u, fine.pending_playout_samples());
}

TEST(AudioDeviceBuffer, TransportCannotChangeWhileActive) {
  AudioDeviceBuffer adb(nullptr);
  CountingTransport a, b;
  EXPECT_EQ(0, adb.RegisterAudioCallback(&a));
  // Playout and recording are started one at a time, so each must block the change by itself. The
  // refused call must also leave the first transport in place.
  adb.StartPlayout();
  EXPECT_EQ(-1, adb.RegisterAudioCallback(&b));
  EXPECT_EQ(&a, adb.audio_transport());
  adb.StopPlayout();
  adb.StartRecording();
  EXPECT_EQ(-1, adb.RegisterAudioCallback(&b));
  adb.StopRecording();
  EXPECT_EQ(0, adb.RegisterAudioCallback(&b));
  EXPECT_EQ(&b, adb.audio_transport());
}

TEST(AudioDeviceBuffer, BadRecordedBuffersAreRefused) {
  AudioDeviceBuffer adb(nullptr);
  adb.SetRecordingSampleRate(48000);
  EXPECT_EQ(-1, adb.SetRecordedBuffer(nullptr, 480));  // and no channels yet
  // With the channels set, the null pointer is the remaining reason for refusal.
  adb.SetRecordingChannels(2);
  EXPECT_EQ(-1, adb.SetRecordedBuffer(nullptr, 480));
  std::vector<int16_t> big(100000);
  // 50000 stereo frames are 100000 samples, exactly what the vector holds, so this refusal
  // concerns the size and not a short source.
  EXPECT_EQ(-1, adb.SetRecordedBuffer(big.data(), 50000));
  EXPECT_EQ(0, adb.SetRecordedBuffer(big.data(), 480));
  EXPECT_EQ(-1, adb.DeliverRecordedData());  // no transport
}

}  // namespace
}  // namespace webrtc
