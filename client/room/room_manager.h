// The room registry (local producers, remote consumers, million-audio consumers and the room's connection
// state) and the SDK capabilities this client exchanges with the server.
#ifndef CLIENT_ROOM_ROOM_MANAGER_H_
#define CLIENT_ROOM_ROOM_MANAGER_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/stream/stream_consumer.h"
#include "client/stream/stream_producer.h"
#include "client/widget/rejoin_times_controller.h"

namespace zrtc {
namespace client {
namespace room {

enum class RoomState : int32_t {
  kOffline = 0,
  kOnline = 1,
};

enum class ReconnectState : int32_t {
  kNone = 0,
  kNeedReconnect = 2,
};

// Every operation takes the registry's lock, so the statistics thread's reads never overlap a change made
// on the room client's thread. Callbacks and actions run under that (recursive) lock: they may use the
// registry themselves but must not wait for another thread that does, nor add or remove records of the
// list being walked.
// Tear-down order: release the records (releaseRoom, or the kind-wise removals and then the data records)
// before deleting the transports their handles point into; a data object's channel calls into its
// transport's peer connection when it goes.
class RoomManager {
 public:
  using ProducerCallback = std::function<void(stream::StreamProducerInfo*)>;
  using ConsumerCallback = std::function<void(stream::StreamConsumerInfo*)>;

  RoomManager();
  // Releases the records still held, so no media object outlives the registry unclosed.
  virtual ~RoomManager();

  RoomManager(const RoomManager&) = delete;
  RoomManager& operator=(const RoomManager&) = delete;

  // Producers. The registry owns what is added.
  void addProducer(stream::StreamProducerInfo* info);
  void removeProducerByProducerId(const std::string& producerId, const ProducerCallback& action);
  void removeProducerByStreamId(const std::string& streamId, const ProducerCallback& action);
  void removeProducerByLabel(const std::string& label, const ProducerCallback& action);
  void removeProducerUnType(stream::StreamType::Type type);
  // The pointer returned is for the room client's thread; another thread reads a record in the callback,
  // which runs under the lock.
  stream::StreamProducerInfo* containProducerByStreamId(const std::string& streamId, const ProducerCallback& callback);
  stream::StreamProducerInfo* containProducerByProducerId(const std::string& producerId,
                                                          const ProducerCallback& callback);
  void forEachProducerByType(stream::StreamType::Type type, const ProducerCallback& callback);
  void forEachProducerByType(stream::StreamType::Type type, const std::string& label, const ProducerCallback& callback);
  void forEachProducerUnType(stream::StreamType::Type type, const ProducerCallback& callback);
  uint32_t producerSize(stream::StreamType::Type type);
  void closeProducer(const std::string& streamId);
  void closeProducerByType(stream::StreamType::Type type);

  // Consumers.
  void addConsumer(stream::StreamConsumerInfo* info);
  void removeConsumer(const std::string& streamId, const ConsumerCallback& action);
  void removeConsumerUnType(stream::StreamType::Type type);
  void removeConsumerByPeerId(const std::string& peerId);
  void closeConsumer(const std::string& streamId);
  void closeConsumerByType(stream::StreamType::Type type);
  stream::StreamConsumerInfo* containConsumerByStreamId(const std::string& streamId, const ConsumerCallback& callback);
  stream::StreamConsumerInfo* containConsumerByConsumerId(const std::string& consumerId,
                                                          const ConsumerCallback& callback);
  void forEachConsumerByType(stream::StreamType::Type type, const ConsumerCallback& callback);
  void forEachConsumerUnType(stream::StreamType::Type type, const ConsumerCallback& callback);
  uint32_t consumerSize(stream::StreamType::Type type);
  std::string consumerId2StreamId(const std::string& consumerId);
  std::string streamId2ConsumerId(const std::string& streamId);
  void printRoomManageStatLog();

  // Million-audio consumers.
  void addMillionStream(stream::StreamConsumerInfo* info);
  void releaseMillionStream();
  void forEachMillionStream(const ConsumerCallback& callback);
  void setSubscribeMillionStream(bool on);
  bool isSubscribeMillionStream();
  void setMillionAudioPause(bool on);
  bool isMillionAudioPause();

  // Room and connection state.
  void setRoomState(RoomState state);
  bool isOnline();
  void setReconnectState(ReconnectState state);
  bool isReconnecting();
  ReconnectState getReconnectState();
  void setVideoSubMode(int32_t mode, int32_t peerLimit);
  // Mode 1 with a peer limit reached by the shared-transport video consumers answers 2.
  int32_t videoSubMode();
  void initRejoinRoomController(int64_t maxTimes, int64_t windowSeconds);
  bool canJoinRoom();

  // Releases and destroys every record (producers, consumers, million-audio) and goes offline without the
  // state log or the limiter reset.
  void releaseRoom();

 private:
  std::recursive_mutex lock_;
  std::vector<stream::StreamProducerInfo*> producers_;
  std::vector<stream::StreamConsumerInfo*> consumers_;
  std::list<stream::StreamConsumerInfo*> millionStreams_;
  RoomState roomState_{RoomState::kOffline};
  int32_t videoSubMode_{1};
  int32_t videoSubModePeerLimit_{-1};
  bool subscribeMillionStream_{false};
  bool millionAudioPause_{false};
  ReconnectState reconnectState_{ReconnectState::kNone};
  std::unique_ptr<widget::RejoinTimesController> rejoinController_;
};

// Capabilities this client announces and those the server announces for the room, with change callbacks
// for the room-wide support of H.264 SVC and H.265 decoding. Used on the room client's thread only.
class SDKCapabilities {
 public:
  static constexpr uint8_t kH265Dec = 3;
  static constexpr uint8_t kH264Svc = 5;

  SDKCapabilities();

  void enableLocalH264SvcSupported();
  void enableLocalH265DecSupported();
  // {"v": "1", "cs": {"3": [0], "5": [0]}}; "cs" is null while no local capability is on.
  nlohmann::json getLocalCapabilities() const;

  // Validates and stores the server's document; bad members are dropped one by one, a bad "v" rejects it
  // whole. Calls a change callback (synchronously, H.264 SVC first) when its support flips.
  void setRemoteCapabilities(const nlohmann::json& document);
  bool isRemoteH264SvcSupported() const;
  bool isRemoteH265DecSupported() const;
  const std::string& remoteVersion() const { return remoteVersion_; }

  void setRemoteH264SvcChangeCallback(std::function<void(bool)> callback);
  void setRemoteH265DecChangeCallback(std::function<void(bool)> callback);

 private:
  using CapabilityMap = std::unordered_map<uint8_t, std::vector<uint8_t>>;
  static bool contains(const CapabilityMap& map, uint8_t id, uint8_t value);

  std::string version_{"1"};
  CapabilityMap local_;
  std::string remoteVersion_;
  CapabilityMap remote_;
  std::function<void(bool)> h264SvcCallback_;
  bool lastH264Svc_{false};
  std::function<void(bool)> h265DecCallback_;
  bool lastH265Dec_{false};
};

}  // namespace room
}  // namespace client
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_MANAGER_H_
