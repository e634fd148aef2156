// One peer connection driven by JSON lines on stdin; events as JSON lines on stdout. Used by the Node tests
// against Chromium and werift, and by the throughput benchmark.
//
// Commands: {"cmd":"channel","label":L[,"negotiated":true,"id":N]}, {"cmd":"offer"[,"iceRestart":true]},
// {"cmd":"answer","sdp":OFFER}, {"cmd":"remote-answer","sdp":ANSWER}, {"cmd":"candidate","mid":M,"candidate":C},
// {"cmd":"send","label":L,"count":N[,"start":S][,"bulk":BYTES][,"size":BYTES]},
// {"cmd":"expect","label":L,"count":N[,"start":S][,"size":BYTES][,"unordered":true]}, {"cmd":"close","label":L},
// {"cmd":"stats"}, {"cmd":"video"} (a sendrecv video track fed by a moving 640x360 pattern at 30 fps),
// {"cmd":"receive-video"} (a recvonly video transceiver: its offer lists the formats we only receive),
// {"cmd":"audio"[,"toneHz":F]} (a sendrecv audio track; the device records a tone, 440 Hz unless given),
// {"cmd":"pause","paused":B} (the pattern cameras and the tone stop feeding their tracks, or start again),
// {"cmd":"media-stats"}, {"cmd":"quit"}.
// With BRISVEL_PC_PEER_OWN_RTP_EXTENSIONS=1 in the environment our own RTP header extensions (ptp-time-stamp,
// video-layer-indicator, fec-info) are switched on before anything is built, as their tuning keys would.
// BRISVEL_PC_PEER_ENCODED_VIDEO=1: the video tracks carry libx264's access units of the pattern through the
// pass-through encoder (the factory's only encoder).
// BRISVEL_PC_TCP_CANDIDATES=1: TCP candidates are gathered too.
// BRISVEL_PC_PEER_TUNING="key=value;key=value" answers those tuning keys (nothing else) as a configuration would.
// Events: "offer"/"answer" (with the gathered SDP), "set-remote", "channel-open", "remote-channel", "state",
// "sent", "received", "stats", "video-added", "audio-added", "paused", "media-stats" (frames and size rendered
// on each remote video track, what the device played in the last second — dominant frequency, purity, RMS —
// each audio and video section's stream statistics, and whether H.264 is coded by the hardware codecs), "error".
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZMedia/audio/custom_audio_device_module.h"
#include "api/video/encoded_video_frame_buffer.h"
#include "api/video_codecs/external_video_encoder_factory.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_decoder.h"
#include "modules/video_coding/codecs/h264/ohos/ohos_video_encoder.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "nlohmann/json.hpp"
#include "pc/test/peer_connection_test_util.h"
#include "pc/video_track.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/tone_analysis.h"
#include "test/pc/loopback_media_sources.h"
#include "test/pc/message_pattern.h"

namespace {

using json = nlohmann::json;
using webrtc::DataChannelInterface;

// Events come from the command loop, the sender threads and the peer connection's callbacks, so
// one lock covers the writing of a line and two events cannot mix on stdout. Emit takes no further
// lock, which is why it may be called with a channel's mutex_ or channels_mutex_ held; keep it
// that way.
std::mutex g_out_mutex;

// dump() without an indent puts the event on a single line, and std::endl flushes, so a reader on
// the other end of a pipe gets the event at once and not when a buffer fills.
void Emit(const json& event) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::cout << event.dump() << std::endl;
}

// Checks arriving messages against the pattern, in order, and reports when the expected count is reached.
class Channel : public webrtc::DataChannelObserver {
 public:
  // The observer is registered before the state is read. A channel that is open already, as a
  // remote one may be, gets no further change to kOpen, and one that opens between the two steps
  // may be noticed twice; open_reported_ reduces that to one event.
  explicit Channel(rtc::scoped_refptr<DataChannelInterface> channel) : channel_(channel) {
    channel_->RegisterObserver(this);
    if (channel_->state() == DataChannelInterface::kOpen) ReportOpen();
  }
  // The data channel holds a plain pointer to this object, so it has to be told before the members
  // go.
  ~Channel() override { channel_->UnregisterObserver(); }

  void OnStateChange() override {
    if (channel_->state() == DataChannelInterface::kOpen) ReportOpen();
    if (channel_->state() == DataChannelInterface::kClosed)
      Emit({{"ev", "channel-closed"}, {"label", channel_->label()}});
  }
  // A message goes down one of three paths: counted in bulk mode, looked up among the outstanding
  // ones in unordered mode, or compared with the pattern's message at the next index. The lock is
  // needed because commands change the mode and the expectations while messages arrive.
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bulk messages return before next_index_ moves, so they neither count towards an expectation
    // nor shift the pattern check of later messages.
    if (bulk_) {
      bulk_bytes_ += buffer.size();
      return;
    }
    if (unordered_) {
      // Each expected message once, in any order.
      const std::string got(reinterpret_cast<const char*>(buffer.data.data()), buffer.data.size());
      // The whole content is the key. Erasing a match below means that a second copy of the
      // message finds nothing and is marked bad, as a damaged one is. A match with the wrong text
      // or binary flag is bad too.
      auto it = unordered_left_.find(got);
      if (it == unordered_left_.end() || it->second != buffer.binary) {
        // With no order there is no pattern index to blame, so this records the position of
        // arrival: 3 means that the fourth message on the channel was the first bad one.
        if (ok_) first_bad_ = static_cast<int64_t>(next_index_);
        ok_ = false;
      } else {
        unordered_left_.erase(it);
      }
      ++next_index_;
      ++received_;
      MaybeReport();
      return;
    }
    // The index counts arrivals since the channel was made and is not set back by Expect. In
    // order, the first message is compared with pattern 0, so the sender has to begin at start 0
    // and go on from there in later rounds.
    const size_t index = next_index_++;
    const bool binary = brisvel_test::PatternIsBinary(index);
    const std::string expected = Message(index, size_);
    // After the first mismatch the comparison is skipped but counting goes on: one lost message
    // would make the later ones differ as well, and first_bad_ should keep the index where the
    // trouble began. "received" is still reported, with ok false.
    if (ok_ && (binary != buffer.binary || expected.size() != buffer.data.size() ||
                expected.compare(0, expected.size(), reinterpret_cast<const char*>(buffer.data.data()),
                                 buffer.data.size()) != 0)) {
      ok_ = false;
      first_bad_ = static_cast<int64_t>(index);
    }
    ++received_;
    MaybeReport();
  }
  // `size`: every message that long (0: the pattern's sizes). `unordered`: they may come in any order.
  void Expect(size_t start, size_t count, size_t size = 0, bool unordered = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new expectation replaces the previous one but leaves next_index_, ok_ and first_bad_
    // alone, so a failure in an earlier round also shows in the later reports.
    expect_start_ = start;
    expect_count_ = count;
    size_ = size;
    unordered_ = unordered;
    // The list has to be in place before its messages arrive. Those that came earlier were checked
    // in order and are not taken off it.
    if (unordered_) {
      unordered_left_.clear();
      for (size_t i = start; i < start + count; ++i) unordered_left_.emplace(Message(i, size), brisvel_test::PatternIsBinary(i));
    }
    reported_ = false;
    // The messages may have arrived before the command did. Without this call nothing would report
    // them, since no further message need come to trigger it.
    MaybeReport();
  }
  // The pattern's i-th message, or one of `size` bytes made by the same rule.
  static std::string Message(size_t i, size_t size) {
    // Size 0 means the pattern's own sizes. Otherwise the loop below has to keep to
    // PatternMessage's byte rule: for size 4, message 2 is the text "cdef" and message 3 is the
    // bytes 3, 34, 65, 96.
    if (size == 0) return brisvel_test::PatternMessage(i);
    std::string m(size, '\0');
    for (size_t k = 0; k < size; ++k)
      m[k] = brisvel_test::PatternIsBinary(i) ? static_cast<char>((i + k * 31) & 0xff) : static_cast<char>('a' + (i + k) % 26);
    return m;
  }
  // Sends `count` messages of the pattern from index `start`, keeping the send buffer bounded.
  void Send(size_t start, size_t count, size_t size = 0) {
    // The loop header has no increment: i moves on after the channel has accepted the message, so
    // both waits below come back to the same message and none is skipped or reordered.
    for (size_t i = start; i < start + count;) {
      // Checked before each attempt, so a channel that closes midway ends the thread with an
      // "error" event and no "sent". The channel must be open before the command is given, as this
      // does not wait for it.
      if (channel_->state() != DataChannelInterface::kOpen) {
        Emit({{"ev", "error"}, {"what", "send on a channel that is not open"}, {"label", channel_->label()}});
        return;
      }
      // Above 8 MiB of unsent data the thread pauses, so a large count does not pile up in memory
      // faster than the transport drains it.
      if (channel_->buffered_amount() > 8 * 1024 * 1024) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      const std::string m = Message(i, size);
      if (!channel_->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(m.data(), m.size()),
                                             brisvel_test::PatternIsBinary(i)))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++i;
    }
    // "sent" means that the channel took the messages, some of which may still be in its buffer.
    // Arrival is reported by the other side's "received".
    Emit({{"ev", "sent"}, {"label", channel_->label()}, {"count", count}});
  }
  // Bulk mode for throughput: `bytes` in 64 KiB binary messages; the receiver only counts.
  void SendBulk(size_t bytes) {
    // The content is constant and built once, so that making messages does not weigh on the
    // measured rate.
    const std::string chunk(64 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < bytes) {
      if (channel_->buffered_amount() > 8 * 1024 * 1024) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (!channel_->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(chunk.data(), chunk.size()), true))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // Whole chunks are sent, so the total can exceed the request: for 100000 bytes two chunks go
      // out and the event says 131072. Compute rates from the event's "bytes", not from the
      // command's.
      sent += chunk.size();
    }
    // The clock stops when the last chunk is accepted, with up to about 8 MiB possibly still
    // buffered. For a short run the receiver's "bulk-count" tells more about what got through.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Emit({{"ev", "sent"}, {"label", channel_->label()}, {"bytes", sent}, {"seconds", seconds}});
  }
  void set_bulk(bool bulk) {
    std::lock_guard<std::mutex> lock(mutex_);
    bulk_ = bulk;
  }
  size_t bulk_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bulk_bytes_;
  }
  DataChannelInterface* channel() const { return channel_.get(); }

 private:
  void ReportOpen() {
    // exchange() sets the flag and returns the old value in one step, so of two threads that see
    // the channel open one alone emits.
    if (open_reported_.exchange(true)) return;
    Emit({{"ev", "channel-open"}, {"label", channel_->label()}, {"id", channel_->id()}});
  }
  // Call this with mutex_ held. An expect_count_ of 0 means that nothing is awaited. With start
  // 100 and count 50 it reports once 150 messages have arrived on the channel, and reported_ then
  // keeps it quiet until the next Expect.
  void MaybeReport() {
    if (reported_ || expect_count_ == 0 || next_index_ < expect_start_ + expect_count_) return;
    reported_ = true;
    Emit({{"ev", "received"}, {"label", channel_->label()}, {"count", expect_count_}, {"ok", ok_},
          {"firstBad", first_bad_}});
  }

  rtc::scoped_refptr<DataChannelInterface> channel_;
  std::mutex mutex_;
  std::atomic<bool> open_reported_{false};
  // Messages seen outside bulk mode, which in ordered mode is also the pattern index of the next
  // one.
  size_t next_index_ = 0;
  size_t received_ = 0;
  size_t expect_start_ = 0;
  size_t expect_count_ = 0;
  bool reported_ = false;
  bool ok_ = true;
  // Stays -1 while no mismatch has been seen. It is a pattern index in ordered mode and an arrival
  // position in unordered mode.
  int64_t first_bad_ = -1;
  bool bulk_ = false;
  size_t bulk_bytes_ = 0;
  size_t size_ = 0;
  bool unordered_ = false;
  // Expected messages that have not arrived yet, content to binary flag.
  std::map<std::string, bool> unordered_left_;
};

// Counts what a remote video track renders.
class TrackSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    // Frames are delivered on another thread than the one that runs "media-stats". The lock keeps
    // the count and the size of the latest frame consistent with each other.
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    width_ = frame.width();
    height_ = frame.height();
  }
  json ToJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"frames", frames_}, {"width", width_}, {"height", height_}};
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// What a camera does: one pattern picture every 1/30 s into a local video source.
// With BRISVEL_PC_PEER_ENCODED_VIDEO=1: libx264's access units of the pattern (three seconds, looped), which
// the cameras push as application-encoded frames to the pass-through encoder the factory then has.
std::vector<webrtc::EncodedImage>* g_encoded_units = nullptr;

// The object's lifetime is the feed's: the constructor starts the thread and the destructor stops
// and joins it, so pausing means destroying the camera. A new camera begins again at picture 0.
class PatternCamera {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;
  explicit PatternCamera(webrtc::VideoTrackSource* source) : source_(source) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PatternCamera() {
    // The flag is read once per picture, so the join normally waits for no more than the rest of
    // the current 1/30 s. After it no frame reaches the source from this camera.
    running_ = false;
    thread_.join();
  }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; running_.load(); ++i) {
      rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer;
      if (g_encoded_units) {
        // The modulo loops the clip: with 90 units, picture 90 shows unit 0 again. It needs a
        // non-empty list, which main ensures before it sets the pointer.
        const webrtc::EncodedImage& unit = (*g_encoded_units)[static_cast<size_t>(i) % g_encoded_units->size()];
        buffer = webrtc::EncodedVideoFrameBuffer::Create(
            webrtc::EncodedVideoI420Buffer::Create(kWidth, kHeight, unit.data(), unit.size()));
      } else {
        buffer = webrtc::test::MovingPattern(kWidth, kHeight, i);
      }
      // Video RTP timestamps run at 90 kHz, so a picture at 30 fps is 90000 / 30 = 3000 ticks long
      // and picture 30 carries 90000, one second. The unsigned product wraps around as RTP
      // timestamps do.
      webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(buffer)
                                     .set_timestamp_rtp(static_cast<uint32_t>(3000u * i))
                                     .build();
      frame.set_timestamp_us(webrtc::Clock::GetRealTimeClock()->TimeInMicroseconds());
      source_->sink()->OnFrame(frame);
      // The deadline moves by a fixed 33333 µs from the previous deadline and not from the current
      // time, so the time spent making a picture does not slow the rate. After a stall sleep_until
      // returns at once until the camera has caught up.
      next += std::chrono::microseconds(1000000 / 30);
      std::this_thread::sleep_until(next);
    }
  }
  // Holds a reference, so the source outlives the thread that feeds it.
  rtc::scoped_refptr<webrtc::VideoTrackSource> source_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// Shared by the device, the tone, the playout analysis and the "toneHz" limit, whose error text
// spells out half of it, 24000. Change them together.
constexpr int kAudioRate = 48000;
// The application-fed device records and plays one channel.
constexpr size_t kAudioChannels = 1;

// What the device plays out, the last second of it.
class Playout : public webrtc::RemoteAudioDataObserver {
 public:
  void OnPlaybackAudioFrame(const void* data, uint64_t samples_per_channel, uint64_t bytes_per_sample,
                            uint64_t channels, uint32_t sample_rate) override {
    // bytes_per_sample covers one sample of all channels, so 16-bit stereo gives 4. Other formats
    // and rates are dropped, because the window below counts samples and takes kAudioRate of them
    // for one second.
    if (bytes_per_sample != 2 * channels || channels == 0 || sample_rate != kAudioRate) return;
    const int16_t* samples = static_cast<const int16_t*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    // The first channel only.
    for (uint64_t i = 0; i < samples_per_channel; ++i) played_.push_back(samples[i * channels]);
    // Counted apart from the window, so two "media-stats" show whether the device is still playing
    // even when the analysis has not changed.
    blocks_ += 1;
    if (played_.size() > size_t{kAudioRate})
      played_.erase(played_.begin(), played_.end() - static_cast<std::ptrdiff_t>(kAudioRate));
  }
  json ToJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    json j = {{"blocks", blocks_}};
    // The analysis waits for half a second of sound, 24000 samples. Until then the event has
    // "blocks" without peakHz, purityDb and rms, and a test has to allow for their absence.
    if (played_.size() >= size_t{kAudioRate / 2}) {
      const brisvel_test::Spectrum s = brisvel_test::Analyse(played_, 1, 0, kAudioRate);
      j["peakHz"] = s.peak_hz;
      j["purityDb"] = s.purity_db;
      j["rms"] = s.rms;
    }
    return j;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> played_;
  int blocks_ = 0;
};

// Turns the connection's callbacks into events and keeps what later commands look up: channels by
// label, and a frame counter for each remote video track. The overrides call TestPeer first, so
// its own bookkeeping is done before a test can react to the event. Channels and tracks have
// separate locks because callbacks and commands reach them from different threads.
class Peer : public webrtc::test::TestPeer {
 public:
  using TestPeer::TestPeer;
  // The tracks hold plain pointers to the sinks, so the sinks are detached here, before the map
  // destroys them.
  ~Peer() override {
    std::lock_guard<std::mutex> lock(tracks_mutex_);
    for (auto& [track, sink] : remote_video_) track->RemoveSink(sink.get());
  }

  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
    TestPeer::OnTrack(transceiver);
    auto track = transceiver->receiver()->track();
    Emit({{"ev", "track"}, {"kind", track->kind()}, {"mid", transceiver->mid().value_or("")}});
    if (track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) return;
    auto* video = static_cast<webrtc::VideoTrackInterface*>(track.get());
    std::lock_guard<std::mutex> lock(tracks_mutex_);
    // operator[] makes an empty slot for a new track. If the same track is announced again its
    // sink is found and kept, so the frame count carries on and no second sink is attached.
    auto& sink = remote_video_[video];
    if (sink) return;
    sink = std::make_unique<TrackSink>();
    video->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
    remote_mids_[video] = transceiver->mid().value_or("");
  }
  json RemoteVideo() {
    std::lock_guard<std::mutex> lock(tracks_mutex_);
    json out = json::array();
    for (auto& [track, sink] : remote_video_) {
      json j = sink->ToJson();
      j["mid"] = remote_mids_[track];
      out.push_back(j);
    }
    return out;
  }

  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) override {
    TestPeer::OnDataChannel(channel);
    // Emitted before Add, whose Channel may report "channel-open" from its constructor. A test
    // thus sees "remote-channel" first.
    Emit({{"ev", "remote-channel"}, {"label", channel->label()}, {"id", channel->id()}});
    Add(channel);
  }
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    TestPeer::OnConnectionChange(state);
    Emit({{"ev", "state"}, {"pc", webrtc::PeerConnectionInterface::AsString(state)}});
  }
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    TestPeer::OnIceConnectionChange(state);
    Emit({{"ev", "state"}, {"ice", webrtc::PeerConnectionInterface::AsString(state)}});
  }

  // Takes channels made here and those the remote side opened. The label is the key, so a second
  // channel with the same label destroys the first one's Channel. Labels must be unique while a
  // sender thread or a caller of Find still uses the old pointer.
  Channel* Add(rtc::scoped_refptr<DataChannelInterface> channel) {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    auto& slot = channels_[channel->label()];
    slot = std::make_unique<Channel>(channel);
    return slot.get();
  }
  // Returns null for an unknown label. The pointer is not owning: it holds until the label is
  // added again or ReleaseChannels runs.
  Channel* Find(const std::string& label) {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    auto it = channels_.find(label);
    return it == channels_.end() ? nullptr : it->second.get();
  }
  // Destroying the Channels unregisters their observers. Sender threads use them through plain
  // pointers and must have been joined before.
  void ReleaseChannels() {
    std::lock_guard<std::mutex> lock(channels_mutex_);
    channels_.clear();
  }

 private:
  std::mutex channels_mutex_;
  std::map<std::string, std::unique_ptr<Channel>> channels_;
  std::mutex tracks_mutex_;
  // The key holds a reference, which keeps the track alive for RemoveSink in the destructor and
  // keeps the plain pointers in remote_mids_ valid.
  std::map<rtc::scoped_refptr<webrtc::VideoTrackInterface>, std::unique_ptr<TrackSink>> remote_video_;
  std::map<webrtc::VideoTrackInterface*, std::string> remote_mids_;
};

json AudioSectionStats(webrtc::PeerConnection* pc, const std::string& mid) {
  auto stats = pc->GetVoiceChannelStats(mid);
  // The null pointer becomes a JSON null, which SectionStats recognises and leaves out of its
  // list.
  if (!stats) return nullptr;
  json j = {{"mid", mid}, {"kind", "audio"}, {"sending", stats->sending}, {"receiving", stats->receiving}};
  j["send"] = json::array();
  for (const auto& s : stats->send)
    j["send"].push_back({{"packets", s.packets_sent}, {"codec", s.codec_name}, {"audioLevel", s.audio_level},
                         {"payloadType", s.codec_payload_type.value_or(-1)}});
  j["receive"] = json::array();
  for (const auto& r : stats->receive)
    j["receive"].push_back({{"packets", r.packets_rcvd},
                            {"lost", r.packets_lost},
                            {"codec", r.codec_name},
                            {"audioLevel", r.audio_level},
                            {"totalSamples", r.total_samples_received},
                            {"concealedSamples", r.concealed_samples},
                            {"decodingNormal", r.decoding_normal},
                            {"nacks", r.nack_packets_sent},
                            {"peerId", r.remote_peer_id}});
  return j;
}

json SectionStats(webrtc::PeerConnection* pc) {
  json out = json::array();
  for (const auto& t : pc->transceivers()) {
    // A transceiver gets its mid through negotiation, and the statistics are looked up by mid, so
    // one that was added but not yet negotiated is left out. Audio without a mid falls through to
    // the video test below and is skipped there.
    if (t->media_type() == cricket::MEDIA_TYPE_AUDIO && t->mid()) {
      json audio = AudioSectionStats(pc, *t->mid());
      if (!audio.is_null()) out.push_back(audio);
      continue;
    }
    if (t->media_type() != cricket::MEDIA_TYPE_VIDEO || !t->mid()) continue;
    auto stats = pc->GetVideoChannelStats(*t->mid());
    if (!stats) continue;
    json j = {{"mid", *t->mid()}, {"kind", "video"}, {"sending", stats->sending}, {"receiving", stats->receiving}};
    j["send"] = json::array();
    for (const auto& s : stats->send)
      j["send"].push_back({{"framesEncoded", s.frames_encoded}, {"packets", s.packets_sent},
                           {"encodeWidth", s.encode_width}, {"encodeHeight", s.encode_height},
                           {"retransmitted", s.retransmitted_packets}, {"pliReceived", s.key_frame_requests},
                           {"targetBps", s.target_media_bitrate_bps}, {"encodedBytes", s.encoded_bytes}});
    j["receive"] = json::array();
    for (const auto& r : stats->receive)
      j["receive"].push_back({{"framesDecoded", r.frames_decoded}, {"framesRendered", r.frames_rendered},
                              {"decodeErrors", r.decode_errors}, {"width", r.width}, {"height", r.height},
                              {"packets", r.packets_received}, {"lost", r.packets_lost},
                              {"nacksSent", r.nack_requests_sent}, {"pliSent", r.key_frame_requests_sent}});
    out.push_back(j);
  }
  return out;
}

}  // namespace

// The order matters: tuning and extension switches first, then the audio device and the factory,
// then the connection, which is built from both factory and config. After that the main thread
// reads commands until "quit" or the end of stdin, and either way goes on to the ordered teardown
// at the end.
int main() {
  if (const char* tuning = std::getenv("BRISVEL_PC_PEER_TUNING")) {
    std::map<std::string, std::string> values;
    std::string pairs = tuning;
    for (size_t at = 0; at < pairs.size();) {
      // Pairs end at ';' or at the end of the string and split at their first '=', so "a=1;b=x=y"
      // gives a the value "1" and b the value "x=y". A piece without '=' is ignored, and of two
      // equal keys the later wins.
      size_t end = pairs.find(';', at);
      if (end == std::string::npos) end = pairs.size();
      const std::string pair = pairs.substr(at, end - at);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
      at = end + 1;
    }
    // The map is captured by value because the getter stays installed after this block has ended.
    // Unknown keys answer with an empty string.
    setGlobalConfigValueGetter([values](const std::string& key) {
      auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    });
    // Comes after the getter is installed and before the extension switches below, which are
    // written straight into the instance.
    ZRtcGlobalConfig::ResetInstanceForTesting();
  }
  if (const char* own = std::getenv("BRISVEL_PC_PEER_OWN_RTP_EXTENSIONS"); own && std::string(own) == "1") {
    ZRtcGlobalConfig* config = ZRtcGlobalConfig::Instance();
    config->enable_ptp_time_rtp_ext = true;
    config->enable_video_layer_indicator_extension = true;
    config->enable_video_rqfec = true;
  }
  // The device module gets a plain pointer to this object. Declared before adm, it is also
  // destroyed after it.
  Playout playout;
  rtc::scoped_refptr<webrtc::ios_adm::CustomAudioDeviceModule> adm =
      webrtc::ios_adm::CustomAudioDeviceModule::Create(kAudioRate, kAudioChannels, kAudioRate, kAudioChannels,
                                                       &playout);
  std::unique_ptr<webrtc::VideoEncoderFactory> encoder_factory;
  // Declared at this level because g_encoded_units points to it and the cameras read it from their
  // threads until they are cleared.
  std::vector<webrtc::EncodedImage> encoded_units;
  if (const char* encoded = std::getenv("BRISVEL_PC_PEER_ENCODED_VIDEO"); encoded && std::string(encoded) == "1") {
    webrtc::test::TempDir dir;
    // A modest rate, so that little is dropped for it; a key frame every half second.
    encoded_units = webrtc::test::Libx264Units(dir, PatternCamera::kWidth, PatternCamera::kHeight, 90, 500, nullptr,
                                               "-crf 32 -profile:v baseline");
    // An empty list would make the cameras' modulo divide by zero, so the program stops here with
    // an error.
    if (encoded_units.empty()) {
      Emit({{"ev", "error"}, {"what", "no libx264 units"}});
      return 1;
    }
    g_encoded_units = &encoded_units;
    encoder_factory = webrtc::CreateExternalVideoEncoderFactory();
  }
  auto factory = webrtc::test::CreateLoopbackFactory(adm, std::move(encoder_factory));
  if (!factory) {
    Emit({{"ev", "error"}, {"what", "no factory"}});
    return 1;
  }
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  // ICE over TCP as well (a passive candidate of ours, pairs towards the remote side's passive ones).
  if (const char* tcp = std::getenv("BRISVEL_PC_TCP_CANDIDATES"); tcp && std::string(tcp) == "1")
    config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled;
  // The own data transport may be chosen by the descriptions' "tmx-sctp" flags; which one a data section got
  // is reported as a "data-transport" event.
  struct DataTransportSink : rtc::LogSink {
    void OnLogMessage(const std::string& line) override {
      const size_t at = line.find("data channels over ");
      if (at != std::string::npos) Emit({{"ev", "data-transport"}, {"line", line.substr(at)}});
    }
  };
  // The log keeps a plain pointer to the sink and it is not removed before exit, so it is static
  // to outlive whatever logs during the teardown. stderr_sink below is static for the same reason.
  static DataTransportSink data_transport_sink;
  // Setting the variable to "1" turns the standard transport off, and another value turns it on
  // explicitly. If it is unset the config keeps its default, and neither "data-transport" nor
  // "rtc-event" events are emitted.
  if (const char* tmx = std::getenv("BRISVEL_PC_TMX_SCTP")) {
    config.use_standard_sctp = std::string(tmx) != "1";
    // The own data transport's delivery delay reports.
    setGlobalEventReportCallback([](const std::string& type, int32_t, std::vector<std::string>& args) {
      if (type == "rtcEvent" && !args.empty() && args[0] == "100009") Emit({{"ev", "rtc-event"}, {"args", args}});
    });
    rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    rtc::LogMessage::AddLogToStream(&data_transport_sink, rtc::LS_INFO);
  }
  // With BRISVEL_PC_TOOL_LOG set the tests show our standard error: the engine's log goes there too.
  struct StderrSink : rtc::LogSink {
    void OnLogMessage(const std::string& line) override { std::cerr << line; }
  };
  static StderrSink stderr_sink;
  // "verbose" also shows usrsctp's own debug lines (its timers' back-off).
  if (const char* log = std::getenv("BRISVEL_PC_TOOL_LOG")) {
    // The value has to be exactly "verbose" for the finer level; other values, even an empty one,
    // give the info level. The log goes to stderr because stdout must carry nothing but JSON
    // events.
    const rtc::LoggingSeverity level = std::string(log) == "verbose" ? rtc::LS_VERBOSE : rtc::LS_INFO;
    rtc::LogMessage::LogToDebug(level);
    rtc::LogMessage::AddLogToStream(&stderr_sink, level);
  }
  auto peer = std::make_unique<Peer>(factory.get(), config);
  if (!peer->pc()) {
    Emit({{"ev", "error"}, {"what", "no peer connection"}});
    return 1;
  }
  // Sends run on threads of their own, so the loop can go on reading commands while a full buffer
  // holds them up. Two sends on one channel may interleave, so wait for "sent" before starting the
  // next if the receiver checks the order.
  std::vector<std::thread> senders;
  std::vector<std::unique_ptr<PatternCamera>> cameras;
  std::unique_ptr<webrtc::test::ToneMicrophone> microphone;
  // What the media commands added, so that a pause can stop the feeds and a resume start them again.
  std::vector<rtc::scoped_refptr<webrtc::VideoTrackSource>> video_sources;
  // 0 means that no audio track has been added. It outlives the microphone, so a resume can bring
  // back the same tone.
  double tone_hz = 0;
  bool paused = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // With exceptions turned off, malformed input gives a discarded value, which is not an object.
    // The check below therefore catches broken JSON as well as valid JSON of another kind, such as
    // [1].
    json cmd = json::parse(line, nullptr, false);
    if (!cmd.is_object() || !cmd.contains("cmd")) {
      Emit({{"ev", "error"}, {"what", "bad command"}, {"line", line}});
      continue;
    }
    const std::string name = cmd.value("cmd", "");
    if (name == "quit") break;
    if (name == "channel") {
      webrtc::DataChannelInit init;
      init.negotiated = cmd.value("negotiated", false);
      // -1 leaves the choice of the id to the connection. A negotiated channel is not announced to
      // the other side, so both peers must create it with the same id. "ordered" set to false goes
      // with the receiver's "unordered" expectation.
      init.id = cmd.value("id", -1);
      init.ordered = cmd.value("ordered", true);
      auto channel = peer->pc()->CreateDataChannel(cmd.value("label", ""), &init);
      if (!channel) {
        Emit({{"ev", "error"}, {"what", "CreateDataChannel failed"}});
        continue;
      }
      peer->Add(channel);
    } else if (name == "offer") {
      webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
      options.ice_restart = cmd.value("iceRestart", false);
      auto offer = peer->CreateOffer(options);
      webrtc::RTCError e = offer.first.ok() ? peer->SetLocal(webrtc::SdpType::kOffer, offer.second) : offer.first;
      if (!e.ok()) {
        Emit({{"ev", "error"}, {"what", e.message()}});
        continue;
      }
      // Gathering starts with the local description. The SDP is read back after the wait and not
      // taken from CreateOffer, so that it contains the candidates and no separate event has to
      // carry them.
      peer->WaitForLocalCandidates();
      Emit({{"ev", "offer"}, {"sdp", peer->LocalSdp()}});
    } else if (name == "answer") {
      webrtc::RTCError e = peer->SetRemote(webrtc::SdpType::kOffer, cmd.value("sdp", ""));
      std::pair<webrtc::RTCError, std::string> answer;
      // Each step runs if the ones before it succeeded, so e ends up as the first failure, and the
      // local description is not touched when the offer was refused.
      if (e.ok()) answer = peer->CreateAnswer();
      if (e.ok()) e = answer.first;
      if (e.ok()) e = peer->SetLocal(webrtc::SdpType::kAnswer, answer.second);
      if (!e.ok()) {
        Emit({{"ev", "error"}, {"what", e.message()}, {"type", webrtc::ToString(e.type())}});
        continue;
      }
      peer->WaitForLocalCandidates();
      Emit({{"ev", "answer"}, {"sdp", peer->LocalSdp()}});
    } else if (name == "remote-answer") {
      webrtc::RTCError e = peer->SetRemote(webrtc::SdpType::kAnswer, cmd.value("sdp", ""));
      Emit({{"ev", "set-remote"}, {"ok", e.ok()}, {"type", webrtc::ToString(e.type())}, {"error", e.message()}});
    } else if (name == "candidate") {
      webrtc::SdpParseError error;
      std::unique_ptr<webrtc::IceCandidateInterface> c(
          webrtc::CreateIceCandidate(cmd.value("mid", ""), cmd.value("index", 0), cmd.value("candidate", ""), &error));
      // A candidate that does not parse leaves c null and is not passed on. "ok" is false for that
      // and for a refusal by the connection, but "error" holds the parser's message alone.
      const bool ok = c && peer->pc()->AddIceCandidate(c.get());
      Emit({{"ev", "candidate-added"}, {"ok", ok}, {"error", error.description}});
    } else if (name == "send" || name == "expect") {
      Channel* channel = peer->Find(cmd.value("label", ""));
      if (!channel) {
        Emit({{"ev", "error"}, {"what", "no such channel"}, {"label", cmd.value("label", "")}});
        continue;
      }
      const size_t start = cmd.value("start", 0), count = cmd.value("count", 0);
      const size_t size = cmd.value("size", 0);
      // Expect runs right here, so it is in force before the next command is read. The sends below
      // run in the background and capture a plain Channel pointer, which is valid because the
      // threads are joined before the channels are released.
      if (name == "expect") {
        channel->Expect(start, count, size, cmd.value("unordered", false));
      } else if (cmd.contains("bulk")) {
        const size_t bytes = cmd.value("bulk", 0);
        senders.emplace_back([channel, bytes] { channel->SendBulk(bytes); });
      } else {
        senders.emplace_back([channel, start, count, size] { channel->Send(start, count, size); });
      }
    } else if (name == "close") {
      Channel* channel = peer->Find(cmd.value("label", ""));
      // An unknown label is ignored without an event. The Channel stays in the map after closing,
      // and "channel-closed" comes from its OnStateChange.
      if (channel) channel->channel()->Close();
    } else if (name == "bulk-receive") {
      Channel* channel = peer->Find(cmd.value("label", ""));
      // Give this before the other side starts its bulk send, or the first chunks are checked
      // against the pattern and mark the channel as bad.
      if (channel) channel->set_bulk(true);
    } else if (name == "bulk-count") {
      Channel* channel = peer->Find(cmd.value("label", ""));
      Emit({{"ev", "bulk-count"}, {"bytes", channel ? channel->bulk_bytes() : 0}});
    } else if (name == "video") {
      auto source = factory->CreateVideoSource(false);
      auto track = factory->CreateVideoTrack("pattern" + std::to_string(cameras.size()), source.get());
      auto sender = peer->pc()->AddTrack(track, {"brisvel"});
      if (!sender.ok()) {
        Emit({{"ev", "error"}, {"what", sender.error().message()}});
        continue;
      }
      video_sources.emplace_back(static_cast<webrtc::VideoTrackSource*>(source.get()));
      // While paused the source is just remembered in video_sources, and the resume makes its
      // camera.
      if (!paused) cameras.push_back(std::make_unique<PatternCamera>(video_sources.back().get()));
      Emit({{"ev", "video-added"}, {"track", track->id()}});
    } else if (name == "receive-video") {
      webrtc::RtpTransceiverInit init;
      init.direction = webrtc::RtpTransceiverDirection::kRecvOnly;
      auto transceiver = peer->pc()->AddTransceiver(cricket::MEDIA_TYPE_VIDEO, init);
      if (!transceiver.ok()) {
        Emit({{"ev", "error"}, {"what", transceiver.error().message()}});
        continue;
      }
      Emit({{"ev", "video-added"}, {"direction", "recvonly"}});
    } else if (name == "audio") {
      const double hz = cmd.value("toneHz", 440.0);
      // One tone feeds the device, so a second audio command is refused. The frequency has to lie
      // below half the sample rate to be representable: 440 passes, 24000 does not.
      if (tone_hz > 0 || !(hz > 0 && hz < kAudioRate / 2)) {
        Emit({{"ev", "error"}, {"what", tone_hz > 0 ? "audio already added" : "toneHz must be in (0, 24000)"}});
        continue;
      }
      auto source = factory->CreateAudioSource(cricket::AudioOptions());
      auto track = factory->CreateAudioTrack("tone", source.get());
      auto sender = peer->pc()->AddTrack(track, {"brisvel"});
      if (!sender.ok()) {
        Emit({{"ev", "error"}, {"what", sender.error().message()}});
        continue;
      }
      // Set after AddTrack has succeeded, so a failed attempt does not block another try.
      tone_hz = hz;
      if (!paused) {
        microphone = std::make_unique<webrtc::test::ToneMicrophone>(adm.get(), tone_hz, kAudioRate, kAudioChannels);
      }
      Emit({{"ev", "audio-added"}, {"track", track->id()}});
    } else if (name == "pause") {
      paused = cmd.value("paused", true);
      // The feeds are stopped in both cases. A resume without a pause before it thus rebuilds them
      // and does not put a second camera on a source. The tracks stay in the connection, so no
      // renegotiation follows.
      cameras.clear();
      microphone.reset();
      if (!paused) {
        for (auto& source : video_sources) cameras.push_back(std::make_unique<PatternCamera>(source.get()));
        if (tone_hz > 0) {
          microphone = std::make_unique<webrtc::test::ToneMicrophone>(adm.get(), tone_hz, kAudioRate, kAudioChannels);
        }
      }
      Emit({{"ev", "paused"}, {"paused", paused}});
    } else if (name == "media-stats") {
      Emit({{"ev", "media-stats"}, {"remoteVideo", peer->RemoteVideo()}, {"playout", playout.ToJson()},
            {"sections", SectionStats(static_cast<webrtc::PeerConnection*>(peer->pc()))},
            // The probes H.264 encoder and decoder creation asks.
            {"h264Hardware", {{"encoder", webrtc::IsOhosHardwareEncoderSupported()},
                              {"decoder", webrtc::IsOhosHardwareDecoderSupported()}}}});
    } else if (name == "stats") {
      const std::string text = peer->Stats();
      // An empty report becomes an empty array, so "json" can still be read as a list.
      Emit({{"ev", "stats"}, {"json", json::parse(text.empty() ? "[]" : text, nullptr, false)}});
    } else {
      Emit({{"ev", "error"}, {"what", "unknown command"}, {"cmd", name}});
    }
  }
  // The senders use plain Channel pointers, so they finish before anything is released. "quit"
  // therefore waits for the sends that are still running.
  for (auto& t : senders) t.join();
  cameras.clear();
  video_sources.clear();
  // The microphone was given adm as a plain pointer and has to stop before adm is released below.
  microphone.reset();
  // The channels unregister their observers while the connection still exists. The connection goes
  // next, then the factory it was built from, and the audio device last.
  peer->ReleaseChannels();
  peer.reset();
  factory = nullptr;
  adm = nullptr;
  return 0;
}
