// The records and enumerations of the public engine interface. Texts are null-terminated and owned by the side
// that passes them; the receiver copies what it keeps.
#ifndef ZENGINE_RTC_ENGINE_DEFINES_H_
#define ZENGINE_RTC_ENGINE_DEFINES_H_

#include <cstddef>
#include <cstdint>

namespace ZRtcEngine {

// 0 and 98 count as camera sources, 2 and 97 as screen sources; 99 is handled like 98.
enum VideoSourceType : int32_t {
  kVideoSourceCamera = 0,
  kVideoSourceScreen = 2,
  kVideoSourceCustomScreen = 97,
  kVideoSourceCustom = 98,
  kVideoSourceCustomSecond = 99,
};

inline bool IsScreenSource(VideoSourceType type) {
  return type == kVideoSourceScreen || type == kVideoSourceCustomScreen;
}

// A failed or timed-out publish also ends in kStreamUnpublished.
enum StreamPublishState : int32_t {
  kStreamPublishIdle = 0,
  kStreamPublishing = 1,
  kStreamPublished = 2,
  kStreamUnpublished = 3,
};

// A timed-out subscription also ends in kStreamUnsubscribed.
enum StreamSubscribeState : int32_t {
  kStreamSubscribeIdle = 0,
  kStreamSubscribing = 1,
  kStreamSubscribed = 2,
  kStreamUnsubscribed = 3,
};

enum ConnectionStateType : int32_t {
  kConnectionStateDisconnected = 1,
  kConnectionStateConnecting = 2,
  kConnectionStateConnected = 3,
  kConnectionStateReconnecting = 4,
  kConnectionStateFailed = 5,
};

enum ConnectionChangedReasonType : int32_t {
  kConnectionChangedConnecting = 0,
  kConnectionChangedJoinSuccess = 1,
  kConnectionChangedInterrupted = 2,
  kConnectionChangedJoinFailed = 3,
  kConnectionChangedLeaveRoom = 4,
  kConnectionChangedNetworkLost = 5,
  kConnectionChangedRejoinNeeded = 6,
};

enum NetworkType : int32_t {
  kNetworkUnknown = -1,
  kNetworkDisconnected = 0,
  kNetworkLan = 1,
  kNetworkWifi = 2,
  kNetworkMobile2G = 3,
  kNetworkMobile3G = 4,
  kNetworkMobile4G = 5,
  kNetworkMobile5G = 6,
};

enum VideoRotation : int32_t {
  kVideoRotation0 = 0,
  kVideoRotation90 = 90,
  kVideoRotation180 = 180,
  kVideoRotation270 = 270,
};

// The subscription model and stream of changeSubscribeVideoStream.
enum VideoStreamModelType : int32_t {
  kVideoStreamModelSingle = 1,
  kVideoStreamModelMulti = 2,
};
enum VideoStreamType : int32_t {
  kVideoStreamHigh = 0,
  kVideoStreamLow = 1,
};

// One room connection: the room id first, the user id second.
struct RtcConnection {
  const char* roomId = nullptr;
  const char* userId = nullptr;
};

// Handed to initialize. Only the platform pointer is used.
struct EngineContext {
  bool flag1 = false;
  bool flag2 = false;
  void* context = nullptr;
};

struct RtcAuthInfo {
  const char* appId = nullptr;
  const char* token = nullptr;
  const char* nonce = nullptr;
  const char* timestamp = nullptr;
};

struct RtcRoomConfigInfo {
  const char* pushLiveUrl = nullptr;
  int32_t roomTemplate = 1;
  bool usedLive = false;
  bool isBroadcaster = false;
};

// The first four flags are kept but change nothing.
struct RoomMediaOptions {
  bool autoSubscribeAudio = true;
  bool autoSubscribeVideo = true;
  bool publishMicrophone = true;
  bool publishCamera = true;
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

struct StreamEncoderParam {
  const char* pushLiveUrl = nullptr;
  int32_t audioSampleRate = 44100;
  int32_t audioBitrate = 64;
  int32_t audioChannels = 2;
  int32_t videoBitrate = 1000;
  int32_t videoWidth = 640;
  int32_t videoHeight = 480;
  int32_t videoFrame = 15;
  int32_t videoGop = 30;
  const char* seiText = nullptr;
};

// One picture of the mixed stream.
struct VideoLayout {
  const char* userId = nullptr;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  bool audioMix = true;
  bool videoMix = true;
  uint32_t backgroundColor = 0;
  VideoSourceType sourceType = kVideoSourceCamera;
  const char* backgroundImg = nullptr;
  int32_t renderMode = 0;
};

struct StreamMixingConfig {
  uint32_t backgroundColor = 0;
  const char* backgroundImg = nullptr;
  const VideoLayout* layouts = nullptr;
  int32_t layoutCount = 0;
};

// A render target; two canvases are the same target when their views are equal.
struct VideoCanvas {
  VideoSourceType sourceType = kVideoSourceCamera;
  const char* view = nullptr;  // the XComponent id
  int32_t renderMode = 0;
  int32_t mirrorMode = 0;
};

// The settings a camera or screen capturer starts with. Resolution presets 0 to 4: 320x180, 640x360,
// 960x540, 1280x720, 1920x1080.
struct CapturerConfiguration {
  int32_t resolution = 0;
  int32_t frameRate = 0;
  int32_t bitrate = 0;
  int32_t cameraPosition = 0;  // 0 front, 1 back, 2 external
};

struct VideoEncoderConfiguration {
  VideoSourceType sourceType = kVideoSourceCamera;
  int32_t captureResolution = 4;
  int32_t resolution = 3;
  int32_t orientation = 0;  // 1 portrait: width and height swapped
  int32_t frameRate = 25;
  int32_t maxFrameRate = 25;
  int32_t maxBitrate = 1400000;
  int32_t minBitrate = 1000000;
  bool multiStream = false;
  int32_t codecType = 0;  // 1 prefers H.265
};

struct VideoSubscriptionOptions {
  int32_t sourceType = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t maxBitrate = 0;
};

// Codec type 1 is encoded Opus; anything else interleaved 16-bit PCM. `samples` counts per channel.
struct AudioFrame {
  uint32_t codecType = 0;
  const void* data = nullptr;
  uint64_t samples = 0;
  uint64_t channels = 0;
  int32_t sampleRate = 0;
  uint64_t dataSize = 0;
};

constexpr uint32_t kAudioCodecOpus = 1;

// A frame the application pushes. Type 0 is planar I420 (a stride of 0 or less means the packed width);
// types 1 and 2 carry one encoded H.264 access unit. The time stamp is in nanoseconds on the clock of
// generateCustomPts().
struct VideoFrame {
  int32_t type = 0;
  const void* data = nullptr;
  int64_t dataSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t strideY = 0;
  int32_t strideU = 0;
  int32_t strideV = 0;
  int64_t timestampNs = 0;
  int32_t rotation = 0;
};

struct AudioVolumeInfo {
  const char* userId = nullptr;
  uint32_t volume = 0;
};

// The capture stack's frame record for the application's capture-frame callback; nothing reads it here.
struct VideoFrameData {
  int32_t width = 0;
  int32_t height = 0;
  int64_t timestampNs = 0;
};

// Statistics of one local media stream.
struct RtcLocalStats {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
  uint32_t videoBitrate = 0;  // kbit/s
  uint32_t audioSampleRate = 0;
  uint32_t audioBitrate = 0;  // kbit/s
  uint32_t audioChannels = 0;
  uint32_t reserved = 0;
};

// Statistics of one remote user.
struct RtcRemoteStats {
  char* userId = nullptr;  // malloc-ed
  uint32_t audioLossRate = 0;
  uint32_t videoLossRate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
  uint32_t videoBitrate = 0;
  uint32_t audioSampleRate = 0;
  uint32_t audioBitrate = 0;
  uint32_t audioJitterBufferDelayMs = 0;
  uint32_t avSyncDifference = 0;
  uint32_t audioBlockDurationMs = 0;
  uint32_t audioBlockRatio = 0;
  uint32_t videoBlockDurationMs = 0;
  uint32_t videoBlockRatio = 0;
  uint32_t lossAvg = 0;
  uint32_t roundTripTime = 0;
  uint32_t present = 0;
  uint32_t reserved = 0;
};

// Handed to onRtcStats; valid while the handler runs. The arrays and user ids are malloc-ed and freed by the
// engine after the call.
struct RtcStats {
  uint32_t appCpuUsage = 0;
  uint32_t systemCpuUsage = 0;
  uint32_t transportSendLoss = 0;
  uint32_t transportRecvLoss = 0;
  uint32_t roundTripTime = 0;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  RtcLocalStats* localStats = nullptr;
  int32_t localStatsCount = 0;
  RtcRemoteStats* remoteStats = nullptr;
  int32_t remoteStatsCount = 0;
};

// Frees the heap parts of `stats` and clears them.
void FreeRtcStats(RtcStats* stats);

struct UserInfo {
  char userId[256] = {};
  char nickName[256] = {};
};

}  // namespace ZRtcEngine

#endif  // ZENGINE_RTC_ENGINE_DEFINES_H_
