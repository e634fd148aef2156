// Tracks, their sources and streams as the application sees them. Tracks carry no media in this engine yet;
// they name what a sender sends and what a receiver yields, and notify observers of changes.
#ifndef API_MEDIA_STREAM_INTERFACE_H_
#define API_MEDIA_STREAM_INTERFACE_H_

#include <optional>
#include <string>
#include <vector>

#include "api/audio_options.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "api/video/video_source_interface.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Told that the object it observes changed (state, enabled flag, track list).
class ObserverInterface {
 public:
  virtual void OnChanged() = 0;

 protected:
  virtual ~ObserverInterface() = default;
};

class NotifierInterface {
 public:
  virtual void RegisterObserver(ObserverInterface* observer) = 0;
  virtual void UnregisterObserver(ObserverInterface* observer) = 0;

  virtual ~NotifierInterface() = default;
};

class MediaSourceInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum SourceState { kInitializing, kLive, kEnded, kMuted };

  virtual SourceState state() const = 0;
  // A remote source is fed by a receiver.
  virtual bool remote() const = 0;

 protected:
  ~MediaSourceInterface() override = default;
};

class MediaStreamTrackInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum TrackState { kLive, kEnded };

  static const char* const kAudioKind;  // "audio"
  static const char* const kVideoKind;  // "video"

  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  // A disabled track sends silence or black frames; the sender keeps its place in the session.
  virtual bool enabled() const = 0;
  // Returns true when the flag changed.
  virtual bool set_enabled(bool enable) = 0;
  virtual TrackState state() const = 0;

 protected:
  ~MediaStreamTrackInterface() override = default;
};

// Receives the PCM of an audio track: for a remote track, the decoded audio of its stream in 10 ms blocks, on
// the audio device's playout thread, before the track's volume is applied.
class AudioTrackSinkInterface {
 public:
  virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames) = 0;

 protected:
  virtual ~AudioTrackSinkInterface() = default;
};

class AudioSourceInterface : public MediaSourceInterface {
 public:
  // Volume of a remote source, 0..10.
  virtual void SetVolume(double volume) { (void)volume; }
  // Once RemoveSink returns, the sink is never called again. A source without audio of its own ignores them.
  virtual void AddSink(AudioTrackSinkInterface* sink) { (void)sink; }
  virtual void RemoveSink(AudioTrackSinkInterface* sink) { (void)sink; }
  // The processing options a local source asks for (none set: the engine's defaults).
  virtual const cricket::AudioOptions options() const { return cricket::AudioOptions(); }

 protected:
  ~AudioSourceInterface() override = default;
};

class VideoTrackSourceInterface : public MediaSourceInterface,
                                  public rtc::VideoSourceInterface<VideoFrame> {
 public:
  struct Stats {
    // Size of the last frame the source took in, before adaptation.
    int input_width = 0;
    int input_height = 0;
  };

  // Screen content: the encoder prefers detail over motion.
  virtual bool is_screencast() const = 0;
  // Whether the encoder should denoise; nothing: let it choose.
  virtual std::optional<bool> needs_denoising() const { return std::nullopt; }
  // False while nothing is known.
  virtual bool GetStats(Stats* stats) {
    (void)stats;
    return false;
  }
  // Sources that deliver encoded frames of their own (none in this engine yet).
  virtual bool SupportsEncodedOutput() const { return false; }
  virtual void GenerateKeyFrame() {}

 protected:
  ~VideoTrackSourceInterface() override = default;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  virtual AudioSourceInterface* GetSource() const = 0;
  // The track's PCM, through its source.
  virtual void AddSink(AudioTrackSinkInterface* sink) { (void)sink; }
  virtual void RemoveSink(AudioTrackSinkInterface* sink) { (void)sink; }

 protected:
  ~AudioTrackInterface() override = default;
};

class VideoTrackInterface : public MediaStreamTrackInterface, public rtc::VideoSourceInterface<VideoFrame> {
 public:
  enum class ContentHint { kNone, kFluid, kDetailed, kText };

  // Sinks attach to the track; a track without media ignores them.
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink, const rtc::VideoSinkWants& wants) override {
    (void)sink;
    (void)wants;
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override { (void)sink; }

  virtual VideoTrackSourceInterface* GetSource() const = 0;
  virtual ContentHint content_hint() const { return ContentHint::kNone; }
  virtual void set_content_hint(ContentHint hint) { (void)hint; }

 protected:
  ~VideoTrackInterface() override = default;
};

typedef std::vector<rtc::scoped_refptr<AudioTrackInterface>> AudioTrackVector;
typedef std::vector<rtc::scoped_refptr<VideoTrackInterface>> VideoTrackVector;

// A named group of tracks (the msid stream of SDP).
class MediaStreamInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  virtual std::string id() const = 0;

  virtual AudioTrackVector GetAudioTracks() = 0;
  virtual VideoTrackVector GetVideoTracks() = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) = 0;

  // False when the track is already in (or, for removal, not in) the stream.
  virtual bool AddTrack(AudioTrackInterface* track) = 0;
  virtual bool AddTrack(VideoTrackInterface* track) = 0;
  virtual bool RemoveTrack(AudioTrackInterface* track) = 0;
  virtual bool RemoveTrack(VideoTrackInterface* track) = 0;

 protected:
  ~MediaStreamInterface() override = default;
};

}  // namespace webrtc

#endif  // API_MEDIA_STREAM_INTERFACE_H_
