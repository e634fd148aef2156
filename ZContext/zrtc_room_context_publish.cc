// Publishing: the camera (or application-fed) video, the screen and the audio become a track, an appData
// document and, for video, one RTP encoding, handed to the room client.
#include <algorithm>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZContext/zrtc_room_context_imp.h"
#include "ZMedia/video/zrtc_video_capture_manager.h"
#include "ZRoom/i_rtc_local_user.h"
#include "client/room/room_client_json.h"
#include "system_wrappers/ohos/i_rtc_context_wrapper.h"

namespace ZRtcEngine {
namespace {

using nlohmann::json;
using zrtc::client::room::dumpJson;

// Three paths end in a call to roomClient_->publishStream: camera for stream index 0, screen for
// index 1, and audio through its own entry. The video paths read one VideoEncoderConfiguration
// twice, once for the appData text and once for the encoding, so both describe the same resolution
// index. The capture manager and the platform wrapper are looked up on each publish, and either
// may be absent. setVideoEncoderConfiguration runs the same two encoding builders for a stream
// named by its id, so a change to a builder alters first publishes and later updates alike.
struct ResolutionRow {
  int width;
  int height;
  const char* cameraText;
  int maxBitrate;
  int minBitrate;
};

// By resolution index; any other index has no size of its own.
const ResolutionRow kResolutions[] = {
    {320, 180, "180", 1000000, 800000},   {640, 360, "360", 1000000, 800000},
    {960, 540, "540", 1000000, 800000},   {1280, 720, "720", 1400000, 1000000},
    {1920, 1080, "1080", 2500000, 1500000},
};

// Valid indexes are 0 to 4. A negative or larger one gives null, and each caller picks its own
// fallback: 1080 for scaling, "720" for the camera's appData, 700/100 kbit/s for its rates.
const ResolutionRow* RowOf(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kResolutions)) ? &kResolutions[index] : nullptr;
}

// The height a resolution index scales by.
int ScalingHeight(int index) {
  // An unknown index counts as 1080 lines, the same as index 4, which keeps the divisor in
  // buildScreenEncodings above zero.
  const ResolutionRow* row = RowOf(index);
  return row ? row->height : 1080;
}

// frameRate counts only when it is positive and below a larger maxFrameRate: 15 with a cap of 25
// gives 15, 30 with 25 gives 25. Without a positive cap the result is 15, whatever frameRate says.
double MaxFramerate(const VideoEncoderConfiguration& config) {
  if (config.frameRate > 0 && config.frameRate < config.maxFrameRate) return config.frameRate;
  if (config.maxFrameRate > 0) return config.maxFrameRate;
  return 15;
}

// For the log text; the codec preference itself travels as preferCodec in the appData.
const char* CodecName(const VideoEncoderConfiguration& config) { return config.codecType == 1 ? "H265" : "H264"; }

// Unset rates print as 0 and an unset scale as 1. An empty list gives an empty text, which is what
// a multi-stream camera logs.
std::string EncodingsText(const std::vector<webrtc::RtpEncodingParameters>& encodings) {
  std::ostringstream out;
  for (size_t i = 0; i < encodings.size(); ++i) {
    const webrtc::RtpEncodingParameters& e = encodings[i];
    out << " [" << i << ": max=" << e.max_bitrate_bps.value_or(0) / 1000 << "kbps min="
        << e.min_bitrate_bps.value_or(0) / 1000 << "kbps scale=" << e.scale_resolution_down_by.value_or(1)
        << " active=" << e.active << "]";
  }
  return out.str();
}

// Goes by the source type (2 or 97), not by the stream id or index.
bool IsScreenConfig(const VideoEncoderConfiguration& config) { return IsScreenSource(config.sourceType); }

}  // namespace

// The camera's size is given as a target resolution, not as a scale factor. Index 3 with
// orientation 1 asks for 720x1280 at 1.4/1.0 Mbit/s; an index outside the table leaves the target
// unset.
std::vector<webrtc::RtpEncodingParameters> ZRtcRoomContextImp::buildSingleStreamEncodings(
    const VideoEncoderConfiguration& config) {
  webrtc::RtpEncodingParameters encoding;
  const ResolutionRow* row = RowOf(config.resolution);
  if (row) {
    encoding.target_resolution =
        config.orientation == 1 ? webrtc::Resolution{row->height, row->width} : webrtc::Resolution{row->width, row->height};
  }
  // The level alone sets the camera's rates: the configuration's own limits (1.4/1.0 Mbit/s by default) would
  // hold every level, the small ones the user count picks included, at one rate.
  encoding.max_bitrate_bps = row ? row->maxBitrate : 700000;
  encoding.min_bitrate_bps = row ? row->minBitrate : 100000;
  // Unlike the bitrates, the frame rate does follow the configuration.
  encoding.max_framerate = MaxFramerate(config);
  encoding.active = true;
  return {encoding};
}

// Here the configuration's own limits come first and the level is the fallback, the reverse of the
// camera. The default limits are both positive, so the level decides only after a caller has
// cleared one of them.
std::vector<webrtc::RtpEncodingParameters> ZRtcRoomContextImp::buildScreenEncodings(
    const VideoEncoderConfiguration& config) {
  webrtc::RtpEncodingParameters encoding;
  encoding.max_framerate = MaxFramerate(config);
  // The limits are taken as a pair: a maximum of 3000000 with a minimum of 0 at resolution 3 drops
  // both and gives 2500000/1500000.
  if (config.maxBitrate >= 1 && config.minBitrate >= 1) {
    encoding.max_bitrate_bps = config.maxBitrate;
    encoding.min_bitrate_bps = config.minBitrate;
  } else if (config.resolution == 3) {
    encoding.max_bitrate_bps = 2500000;
    encoding.min_bitrate_bps = 1500000;
  } else if (config.resolution == 4) {
    encoding.max_bitrate_bps = 4000000;
    encoding.min_bitrate_bps = 2000000;
  } else {
    encoding.max_bitrate_bps = 1500000;
    encoding.min_bitrate_bps = 1000000;
  }
  // Captured height over wanted height: 1080 to 720 gives 1.5, which needs the cast, as integer
  // division would give 1. The floor of 1.0 covers a capture smaller than the target (540 to 720
  // would be 0.75), since WebRTC does not accept factors below 1.
  encoding.scale_resolution_down_by =
      std::max(1.0, static_cast<double>(ScalingHeight(config.captureResolution)) / ScalingHeight(config.resolution));
  encoding.active = true;
  return {encoding};
}

// The resolution goes out as text. preferCodec is present only for H.265; for other codec types
// the key is left out, not set to another name.
std::string ZRtcRoomContextImp::cameraAppData(const VideoEncoderConfiguration& config) {
  const ResolutionRow* row = RowOf(config.resolution);
  json appData = {{"highPriority", 0}, {"resolution", row ? row->cameraText : "720"}, {"streamName", "video"}};
  if (config.codecType == 1) appData["preferCodec"] = "H265";
  return dumpJson(appData);
}

// Indexes 2 and 3 have their own text and any other index is sent as "1080". The deviceType key
// has no counterpart in the camera's document.
std::string ZRtcRoomContextImp::screenAppData(const VideoEncoderConfiguration& config) {
  const char* resolution = config.resolution == 2 ? "540" : config.resolution == 3 ? "720" : "1080";
  json appData = {{"deviceType", 3}, {"highPriority", 0}, {"resolution", resolution}, {"streamName", "video"}};
  if (config.codecType == 1) appData["preferCodec"] = "H265";
  return dumpJson(appData);
}

// The braces become a JSON object because every inner list is a pair that starts with a string; an
// entry of another shape would turn the whole into an array.
std::string ZRtcRoomContextImp::audioAppData() {
  return dumpJson({{"highPriority", 0}, {"stereo", 0}, {"streamName", "audio"}});
}

// The index alone chooses the path; config.sourceType is not compared with it. localUser matters
// only to the camera path.
int ZRtcRoomContextImp::startPublishVideoStream(int index, const VideoEncoderConfiguration& config,
                                                IRtcLocalUser* localUser) {
  if (index == 0) return publishCameraStream(config, localUser);
  if (index == 1) return publishScreenStream(config);
  RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::startPublishVideoStream [PUBLISH] Invalid stream index: " << index;
  return -1;
}

int ZRtcRoomContextImp::publishCameraStream(const VideoEncoderConfiguration& config, IRtcLocalUser* localUser) {
  const std::string appData = cameraAppData(config);
  IRtcContextWrapper* platform = wrapper();
  // Two absences are covered: the callback may be unset, and it may return null.
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
  // Fills `track` by reference and leaves it null when the source or the platform wrapper is
  // missing, so the code after the switch has to allow for a null track.
  auto makeTrack = [&](const char* id, rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source) {
    if (source && platform) track = platform->createVideoTrack(id, source.get());
  };
  switch (config.sourceType) {
    // The camera and both application-fed types share the manager's VideoSource() and the track id
    // "video".
    case kVideoSourceCamera:
    case kVideoSourceCustom:
    case kVideoSourceCustomSecond: {
      rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
      if (manager) source = manager->VideoSource();
      if (!source) RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::publishCameraStream [PUBLISH] videoSource is null";
      makeTrack("video", source);
      break;
    }
    // Index 0 can carry a screen too. Both screen types read the same ScreenSource() and differ
    // only in the track id.
    case kVideoSourceScreen:
      if (manager) makeTrack("screen", manager->ScreenSource());
      break;
    case kVideoSourceCustomScreen:
      if (manager) makeTrack("custom-screen", manager->ScreenSource());
      break;
  }
  // Stays empty for multi-stream, where null is passed in place of a list and the configured rates
  // go unused.
  std::vector<webrtc::RtpEncodingParameters> encodings;
  if (config.multiStream) {
    if (!track) {
      RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::publishCameraStream [PUBLISH] publishCameraStream: track is null, skip "
                           "publishStream (enableMultiStream=true, sourceType="
                        << config.sourceType << ")";
      return -1;
    }
    roomClient_->publishStream(track, nullptr, appData);
  } else {
    encodings = buildSingleStreamEncodings(config);
    roomClient_->publishStream(track, &encodings, appData);
  }
  // maxBitrate and minBitrate are the configured values; the rates in use follow in the encodings
  // text. Resolution 4 with default limits logs maxBitrate=1400000 and then max=2500kbps.
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::publishCameraStream [PUBLISH] Camera stream published with streamId: video"
                   << " resolution=" << appData << " codec=" << CodecName(config) << " multiStream=" << config.multiStream
                   << " maxBitrate=" << config.maxBitrate << " minBitrate=" << config.minBitrate
                   << EncodingsText(encodings);
  // The track goes over as a raw pointer, and this function's own reference ends when it returns.
  if (localUser && track) {
    RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::publishCameraStream [PUBLISH] Setting camera video track to localUser, "
                        "track: "
                     << track.get();
    localUser->setVideoTrack(track.get());
  }
  return 0;
}

// Neither config.multiStream nor a local user plays a part here: a screen goes out with one
// encoding. A missing source ends the call with -1 before the room client is involved.
int ZRtcRoomContextImp::publishScreenStream(const VideoEncoderConfiguration& config) {
  const std::string appData = screenAppData(config);
  std::vector<webrtc::RtpEncodingParameters> encodings = buildScreenEncodings(config);
  ZRtcVideoCaptureManager* manager = captureManager_ ? captureManager_() : nullptr;
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
  if (manager) source = manager->ScreenSource();
  IRtcContextWrapper* platform = wrapper();
  if (!source) {
    RTC_LOG(LS_ERROR) << "ZRtcRoomContextImp::publishScreenStream [PUBLISH] publishScreenStream: screenSource is null";
    return -1;
  }
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
  if (platform) track = platform->createVideoTrack("screen", source.get());
  roomClient_->publishStream(track, &encodings, appData);
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::publishScreenStream [PUBLISH] Screen stream published with streamId: "
                      "win-desktop resolution="
                   << appData << " maxBitrate=" << config.maxBitrate << " minBitrate=" << config.minBitrate
                   << EncodingsText(encodings);
  return 0;
}

// Takes no configuration: the appData is fixed and no encodings are passed. The source has to
// exist before the track that is built on it.
int ZRtcRoomContextImp::startPublishAudioStream() {
  IRtcContextWrapper* platform = wrapper();
  rtc::scoped_refptr<webrtc::AudioSourceInterface> source;
  rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
  if (platform) source = platform->createAudioSource();
  if (platform) track = platform->createAudioTrack("audio-id", source.get());
  roomClient_->publishStream(track, nullptr, audioAppData());
  return 0;
}

int ZRtcRoomContextImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                     const std::string& streamId) {
  // Nothing reaches the room client in this case, yet the result is 0, so 0 does not prove that
  // the values were applied.
  if (config.multiStream) {
    RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::setVideoEncoderConfiguration [VIDEO] Video encoder configuration saved, "
                        "but not applied due to multiStream enabled or invalid bitrate settings, streamId="
                     << streamId;
    return 0;
  }
  // A screen stream keeps the shape of its first publish.
  std::vector<webrtc::RtpEncodingParameters> encodings =
      IsScreenConfig(config) ? buildScreenEncodings(config) : buildSingleStreamEncodings(config);
  roomClient_->setVideoEncodeParams(streamId, &encodings);
  // front() relies on both builders returning exactly one encoding. In the log -1 marks an unset
  // field, such as the scale of a camera stream.
  const webrtc::RtpEncodingParameters& first = encodings.front();
  RTC_LOG(LS_INFO) << "ZRtcRoomContextImp::setVideoEncoderConfiguration [VIDEO] Video encoder configuration applied "
                      "successfully with encodings, streamId="
                   << streamId << " max=" << first.max_bitrate_bps.value_or(-1)
                   << " min=" << first.min_bitrate_bps.value_or(-1) << " fps=" << first.max_framerate.value_or(-1)
                   << " scale=" << first.scale_resolution_down_by.value_or(-1);
  return 0;
}

}  // namespace ZRtcEngine
