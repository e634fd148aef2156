/*
 * Keeps the records of a room's local producers, remote consumers and million-audio consumers,
 * together with the room, reconnect and subscription state, and separately negotiates codec
 * capabilities through JSON. RoomManager owns the record pointers handed to it: a remove or
 * release call detaches the live producer or consumer, drops the record from its list and deletes
 * it. Its methods take one recursive mutex and run callbacks while holding it, so a callback may
 * call back into the manager on the same thread. SDKCapabilities takes no lock; it builds the
 * local document, parses the remote one into a map, and then reports support flags that changed.
 */
#include "client/room/room_manager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "rtc_base/logging.h"

namespace zrtc {
namespace client {
namespace room {

using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;
using stream::StreamType;
using stream::SubscribeState;
using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Record is the container type, deduced from list alone; the holds argument then has to match its
// element type. release() runs just for records that hold a live object, while delete runs for
// each record, so an entry without a producer or consumer is still freed.
template <typename Record>
void destroyAll(Record& list, bool (*holds)(typename Record::value_type)) {
  for (auto* info : list) {
    if (holds(info)) info->release();
    delete info;
  }
  list.clear();
}

bool holdsProducer(StreamProducerInfo* info) { return info->hasProducer(); }
bool holdsConsumer(StreamConsumerInfo* info) { return info->hasConsumer(); }

// kAll works as a wildcard on the requested side only. The size queries use this helper; the
// forEach, remove and close methods compare kinds exactly and give kAll no special meaning.
bool kindMatches(StreamType::Type kind, StreamType::Type type) { return type == StreamType::kAll || kind == type; }

}  // namespace

RoomManager::RoomManager() = default;

RoomManager::~RoomManager() {
  Guard guard(lock_);
  // releaseRoom locks again on this thread, which works because the mutex is recursive. With all
  // three lists empty, for example after an earlier releaseRoom, nothing is released or logged a
  // second time.
  if (!producers_.empty() || !consumers_.empty() || !millionStreams_.empty()) releaseRoom();
}

// ---- Producers ----

void RoomManager::addProducer(StreamProducerInfo* info) {
  // Ownership passes to the manager here: the record is later deleted by a remove call or by
  // releaseRoom. Null is ignored, so the loops can dereference entries unchecked. Duplicates are
  // not looked for, so a given pointer must be added once.
  if (!info) return;
  Guard guard(lock_);
  producers_.push_back(info);
}

// Removes the first record with this id. The action runs only if the record held a producer, and
// it runs after release() but before erase and delete, so it sees a released record whose own
// fields are still readable. It must not keep the pointer, nor remove this record itself, because
// the iterator is used again afterwards.
void RoomManager::removeProducerByProducerId(const std::string& producerId, const ProducerCallback& action) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeProducerByProducerId start";
  auto it = std::find_if(producers_.begin(), producers_.end(),
                         [&](StreamProducerInfo* p) { return p->getProducerId() == producerId; });
  if (it != producers_.end()) {
    StreamProducerInfo* info = *it;
    RTC_LOG(LS_INFO) << "removeProducerByProducerId find streamInfo";
    if (info->hasProducer()) {
      RTC_LOG(LS_INFO) << "removeProducerByProducerId releaseProducer";
      info->release();
      if (action) {
        RTC_LOG(LS_INFO) << "removeProducerByProducerId action start";
        action(info);
        RTC_LOG(LS_INFO) << "removeProducerByProducerId action end";
      }
    }
    RTC_LOG(LS_INFO) << "removeProducerByProducerId erase";
    producers_.erase(it);
    RTC_LOG(LS_INFO) << "removeProducerByProducerId delete streamInfo";
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeProducerByProducerId end";
}

// Same sequence as removal by producer id, but matched on streamId, which is a field of the record
// and so does not depend on a producer being attached.
void RoomManager::removeProducerByStreamId(const std::string& streamId, const ProducerCallback& action) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeProducerByStreamId start";
  auto it = std::find_if(producers_.begin(), producers_.end(),
                         [&](StreamProducerInfo* p) { return p->streamId == streamId; });
  if (it != producers_.end()) {
    StreamProducerInfo* info = *it;
    RTC_LOG(LS_INFO) << "removeProducerByStreamId find streamInfo";
    if (info->hasProducer()) {
      RTC_LOG(LS_INFO) << "removeProducerByStreamId releaseProducer";
      info->release();
      if (action) {
        RTC_LOG(LS_INFO) << "removeProducerByStreamId action start";
        action(info);
        RTC_LOG(LS_INFO) << "removeProducerByStreamId action end";
      }
    }
    RTC_LOG(LS_INFO) << "removeProducerByStreamId erase";
    producers_.erase(it);
    RTC_LOG(LS_INFO) << "removeProducerByStreamId delete streamInfo";
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeProducerByStreamId end";
}

// Goes through the whole list rather than stopping at the first match. Records of other kinds
// stay. A data record with a producer goes when its label matches; one without a producer goes
// whatever label was asked for. With data records "a", "b" and one without a producer, removing
// "a" leaves only "b".
void RoomManager::removeProducerByLabel(const std::string& label, const ProducerCallback& action) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeProducerByLabel start " << label;
  for (auto it = producers_.begin(); it != producers_.end();) {
    StreamProducerInfo* info = *it;
    if (info->kind != StreamType::kData) {
      ++it;
      continue;
    }
    // Read once before release(), so the later branch relies on the state found at the start. It
    // also guards label(), which is called only when a producer is present.
    bool holds = info->hasProducer();
    if (holds && info->label() != label) {
      ++it;
      continue;
    }
    if (holds) {
      RTC_LOG(LS_INFO) << "removeProducerByLabel releaseProducer";
      info->release();
      if (action) action(info);
    }
    RTC_LOG(LS_INFO) << "removeProducerByLabel erase";
    // erase returns the next valid position, which is why the loop header has no increment. The
    // record is deleted after it has left the list.
    it = producers_.erase(it);
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeProducerByLabel end";
}

// Keeps the records of the given kind and removes all the others, without any callback to announce
// them.
void RoomManager::removeProducerUnType(StreamType::Type type) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeProducerUnType start";
  for (auto it = producers_.begin(); it != producers_.end();) {
    StreamProducerInfo* info = *it;
    if (info->kind == type) {
      ++it;
      continue;
    }
    if (info->hasProducer()) info->release();
    it = producers_.erase(it);
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeProducerUnType end";
}

// Returns the first match, or null. The callback runs under the lock, but the returned pointer
// outlives it: the manager still owns the record, so the pointer is valid only until some call
// removes it. Work that must not race with removal belongs in the callback.
StreamProducerInfo* RoomManager::containProducerByStreamId(const std::string& streamId,
                                                           const ProducerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : producers_) {
    if (info->streamId != streamId) continue;
    if (callback) callback(info);
    return info;
  }
  return nullptr;
}

StreamProducerInfo* RoomManager::containProducerByProducerId(const std::string& producerId,
                                                             const ProducerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : producers_) {
    if (info->getProducerId() != producerId) continue;
    if (callback) callback(info);
    return info;
  }
  return nullptr;
}

// The callback must not add or remove producers: the mutex would let it, but the loop is still
// iterating over the same list.
void RoomManager::forEachProducerByType(StreamType::Type type, const ProducerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : producers_)
    if (info->kind == type && callback) callback(info);
}

// Narrows the search to records whose data wrapper carries this label. Records with no wrapper are
// skipped before dataWrapper() is called, and a null result from it is skipped too.
void RoomManager::forEachProducerByType(StreamType::Type type, const std::string& label,
                                        const ProducerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : producers_) {
    if (info->kind != type || !info->producerWrapper_) continue;
    stream::DataProducerWrapper* data = info->dataWrapper();
    if (data && data->label == label && callback) callback(info);
  }
}

void RoomManager::forEachProducerUnType(StreamType::Type type, const ProducerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : producers_)
    if (info->kind != type && callback) callback(info);
}

// With two kVideo records and one kData record, kVideo gives 2 and kAll gives 3. Records are
// counted whether or not they hold a producer.
uint32_t RoomManager::producerSize(StreamType::Type type) {
  Guard guard(lock_);
  return static_cast<uint32_t>(std::count_if(producers_.begin(), producers_.end(),
                                             [&](StreamProducerInfo* p) { return kindMatches(p->kind, type); }));
}

// Closes without removing: the record stays in the list and remains owned. A matching record that
// has no producer is passed over and the search goes on, whereas the remove methods settle on the
// first id match.
void RoomManager::closeProducer(const std::string& streamId) {
  Guard guard(lock_);
  for (auto* info : producers_) {
    if (info->streamId == streamId && info->hasProducer()) {
      info->close();
      return;
    }
  }
}

// Stops after the first record of this kind that has a producer; further records of the same kind
// are left open.
void RoomManager::closeProducerByType(StreamType::Type type) {
  Guard guard(lock_);
  for (auto* info : producers_) {
    if (info->kind == type && info->hasProducer()) {
      info->close();
      return;
    }
  }
}

// ---- Consumers ----

void RoomManager::addConsumer(StreamConsumerInfo* info) {
  if (!info) return;
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "addStream " << info->streamId;
  consumers_.push_back(info);
}

// Consumer counterpart of the producer removal: release, then action, then erase and delete. A
// record without a consumer is removed silently, with no call to action.
void RoomManager::removeConsumer(const std::string& streamId, const ConsumerCallback& action) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeStream start";
  auto it = std::find_if(consumers_.begin(), consumers_.end(),
                         [&](StreamConsumerInfo* c) { return c->streamId == streamId; });
  if (it != consumers_.end()) {
    StreamConsumerInfo* info = *it;
    RTC_LOG(LS_INFO) << "removeStream find streamInfo";
    if (info->hasConsumer()) {
      RTC_LOG(LS_INFO) << "removeStream releaseConsumer";
      info->release();
      if (action) {
        RTC_LOG(LS_INFO) << "removeStream action start";
        action(info);
        RTC_LOG(LS_INFO) << "removeStream action end";
      }
    }
    RTC_LOG(LS_INFO) << "removeStream erase";
    consumers_.erase(it);
    RTC_LOG(LS_INFO) << "removeStream delete streamInfo";
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeStream end";
}

void RoomManager::removeConsumerUnType(StreamType::Type type) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeConsumerUnType start";
  for (auto it = consumers_.begin(); it != consumers_.end();) {
    StreamConsumerInfo* info = *it;
    if (info->kind == type) {
      ++it;
      continue;
    }
    if (info->hasConsumer()) info->release();
    it = consumers_.erase(it);
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeConsumerUnType end";
}

// Drops all the streams of one peer, not just the first. The stream id and state are logged before
// release() and delete, while the record can still be read.
void RoomManager::removeConsumerByPeerId(const std::string& peerId) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "removeConsumerByPeerId start " << peerId;
  for (auto it = consumers_.begin(); it != consumers_.end();) {
    StreamConsumerInfo* info = *it;
    if (info->peerId != peerId) {
      ++it;
      continue;
    }
    RTC_LOG(LS_INFO) << "removeConsumerByPeerId " << info->streamId << " stream states "
                     << static_cast<int32_t>(info->getState());
    if (info->hasConsumer()) info->release();
    it = consumers_.erase(it);
    delete info;
  }
  RTC_LOG(LS_INFO) << "removeConsumerByPeerId end";
}

void RoomManager::closeConsumer(const std::string& streamId) {
  Guard guard(lock_);
  for (auto* info : consumers_) {
    if (info->streamId == streamId && info->hasConsumer()) {
      info->close();
      return;
    }
  }
}

// Like the producer version, this ends at the first record of the kind that has a consumer.
void RoomManager::closeConsumerByType(StreamType::Type type) {
  Guard guard(lock_);
  for (auto* info : consumers_) {
    if (info->kind == type && info->hasConsumer()) {
      info->close();
      return;
    }
  }
}

StreamConsumerInfo* RoomManager::containConsumerByStreamId(const std::string& streamId,
                                                           const ConsumerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : consumers_) {
    if (info->streamId != streamId) continue;
    if (callback) callback(info);
    return info;
  }
  return nullptr;
}

StreamConsumerInfo* RoomManager::containConsumerByConsumerId(const std::string& consumerId,
                                                             const ConsumerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : consumers_) {
    if (info->getConsumerId() != consumerId) continue;
    if (callback) callback(info);
    return info;
  }
  return nullptr;
}

void RoomManager::forEachConsumerByType(StreamType::Type type, const ConsumerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : consumers_)
    if (info->kind == type && callback) callback(info);
}

void RoomManager::forEachConsumerUnType(StreamType::Type type, const ConsumerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : consumers_)
    if (info->kind != type && callback) callback(info);
}

uint32_t RoomManager::consumerSize(StreamType::Type type) {
  Guard guard(lock_);
  return static_cast<uint32_t>(std::count_if(consumers_.begin(), consumers_.end(),
                                             [&](StreamConsumerInfo* c) { return kindMatches(c->kind, type); }));
}

// Gives an empty string when no record matches, so callers need to treat empty as not found.
std::string RoomManager::consumerId2StreamId(const std::string& consumerId) {
  Guard guard(lock_);
  for (auto* info : consumers_)
    if (info->getConsumerId() == consumerId) return info->streamId;
  return std::string();
}

std::string RoomManager::streamId2ConsumerId(const std::string& streamId) {
  Guard guard(lock_);
  for (auto* info : consumers_)
    if (info->streamId == streamId) return info->getConsumerId();
  return std::string();
}

// The total covers consumers of every kind, while the three state counters cover just kVideo and
// kStreamVideo. Five consumers of which two are video log as consumers:5 videoCount:2, with the
// state counts splitting those two.
void RoomManager::printRoomManageStatLog() {
  Guard guard(lock_);
  int total = 0, video = 0, unsubscribed = 0, subscribing = 0, subscribed = 0;
  for (auto* info : consumers_) {
    ++total;
    if (info->kind != StreamType::kVideo && info->kind != StreamType::kStreamVideo) continue;
    ++video;
    switch (info->getState()) {
      case SubscribeState::kUnsubscribed:
        ++unsubscribed;
        break;
      case SubscribeState::kSubscribing:
        ++subscribing;
        break;
      case SubscribeState::kSubscribed:
        ++subscribed;
        break;
    }
  }
  RTC_LOG(LS_INFO) << "[RemoteStat] consumers:" << total << " videoCount:" << video << " vUnSubCount:" << unsubscribed
                   << " vSubingCount:" << subscribing << " vSubedCount:" << subscribed;
}

// ---- Million-audio consumers ----

void RoomManager::addMillionStream(StreamConsumerInfo* info) {
  if (!info) return;
  Guard guard(lock_);
  millionStreams_.push_back(info);
}

// Calls release() only on records that have a consumer, then deletes them all. The subscribe and
// pause flags keep their values.
void RoomManager::releaseMillionStream() {
  Guard guard(lock_);
  destroyAll(millionStreams_, holdsConsumer);
}

void RoomManager::forEachMillionStream(const ConsumerCallback& callback) {
  Guard guard(lock_);
  for (auto* info : millionStreams_)
    if (callback) callback(info);
}

// Only stores the flag; the records in millionStreams_ are not touched, and the same holds for the
// pause flag below.
void RoomManager::setSubscribeMillionStream(bool on) {
  Guard guard(lock_);
  subscribeMillionStream_ = on;
}

bool RoomManager::isSubscribeMillionStream() {
  Guard guard(lock_);
  return subscribeMillionStream_;
}

void RoomManager::setMillionAudioPause(bool on) {
  Guard guard(lock_);
  millionAudioPause_ = on;
}

bool RoomManager::isMillionAudioPause() {
  Guard guard(lock_);
  return millionAudioPause_;
}

// ---- Room and connection state ----

void RoomManager::setRoomState(RoomState state) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "RoomManager::SetRoomState From " << static_cast<int32_t>(roomState_) << " to "
                   << static_cast<int32_t>(state);
  roomState_ = state;
  // Going offline resets the rejoin controller. The controller exists only after
  // initRejoinRoomController, hence the null check.
  if (state == RoomState::kOffline && rejoinController_) rejoinController_->Reset();
}

bool RoomManager::isOnline() {
  Guard guard(lock_);
  return roomState_ == RoomState::kOnline;
}

void RoomManager::setReconnectState(ReconnectState state) {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "RoomManager::setReconnectState From " << static_cast<int32_t>(reconnectState_) << " to "
                   << static_cast<int32_t>(state);
  reconnectState_ = state;
}

// Any state other than kNone counts as reconnecting.
bool RoomManager::isReconnecting() {
  Guard guard(lock_);
  return reconnectState_ != ReconnectState::kNone;
}

ReconnectState RoomManager::getReconnectState() {
  Guard guard(lock_);
  return reconnectState_;
}

void RoomManager::setVideoSubMode(int32_t mode, int32_t peerLimit) {
  Guard guard(lock_);
  videoSubMode_ = mode;
  videoSubModePeerLimit_ = peerLimit;
}

// The stored mode is adjusted on read, so the result follows the current consumer list without
// another call to setVideoSubMode. With mode 1 and limit 4, three kVideo consumers give 1 and a
// fourth gives 2; once one leaves it is 1 again. A limit of -1 turns the switch off, and other
// modes are returned unchanged. Records of kind kStreamVideo do not count towards the limit.
int32_t RoomManager::videoSubMode() {
  Guard guard(lock_);
  int64_t videos = std::count_if(consumers_.begin(), consumers_.end(),
                                 [](StreamConsumerInfo* c) { return c->kind == StreamType::kVideo; });
  if (videoSubMode_ == 1 && videoSubModePeerLimit_ != -1 && videos >= videoSubModePeerLimit_) return 2;
  return videoSubMode_;
}

void RoomManager::initRejoinRoomController(int64_t maxTimes, int64_t windowSeconds) {
  Guard guard(lock_);
  // A second call replaces the controller, and whatever the old one had recorded goes with it.
  rejoinController_ = std::make_unique<widget::RejoinTimesController>(maxTimes, windowSeconds);
}

// Without a controller there is no limit, so joining is allowed.
bool RoomManager::canJoinRoom() {
  Guard guard(lock_);
  return rejoinController_ ? rejoinController_->CanJoin() : true;
}

// Empties all three lists under a single hold of the lock, so other threads never see a
// half-released room. It can be called again: empty lists make the loops do nothing.
void RoomManager::releaseRoom() {
  Guard guard(lock_);
  RTC_LOG(LS_INFO) << "release start";
  destroyAll(producers_, holdsProducer);
  RTC_LOG(LS_INFO) << "release producers_ clear";
  destroyAll(consumers_, holdsConsumer);
  RTC_LOG(LS_INFO) << "release consumers_ clear";
  // Every million-audio record goes, with or without a consumer.
  for (auto* info : millionStreams_) {
    info->release();
    delete info;
  }
  millionStreams_.clear();
  // Assigned directly instead of through setRoomState, so the rejoin controller is not reset by a
  // release.
  roomState_ = RoomState::kOffline;
  RTC_LOG(LS_INFO) << "release end";
}

// ---- SDK capabilities ----

SDKCapabilities::SDKCapabilities() = default;

// Support is expressed as the value 0 in the capability's list, the same value the remote checks
// look for. Assignment replaces the list, so repeated calls do not add duplicates.
void SDKCapabilities::enableLocalH264SvcSupported() { local_[kH264Svc] = {0}; }

void SDKCapabilities::enableLocalH265DecSupported() { local_[kH265Dec] = {0}; }

nlohmann::json SDKCapabilities::getLocalCapabilities() const {
  nlohmann::json document = nlohmann::json::object();
  document["v"] = version_;
  // Starts as null and becomes an object on the first keyed assignment. With no local capability
  // enabled, the document therefore carries "cs" as null rather than as an empty object.
  nlohmann::json cs = nullptr;
  for (const auto& entry : local_) {
    nlohmann::json values = nlohmann::json::array();
    for (uint8_t v : entry.second) values.push_back(static_cast<unsigned>(v));
    // An object keeps its members in key order.
    cs[std::to_string(entry.first)] = std::move(values);
  }
  document["cs"] = std::move(cs);
  return document;
}

// Parses leniently: a bad key, value or element is logged and skipped while the rest is kept. Only
// a missing or non-string "v" rejects the whole document, and that happens before any member
// changes, so the previous remote state survives.
void SDKCapabilities::setRemoteCapabilities(const nlohmann::json& document) {
  RTC_LOG(LS_INFO) << "SDKCapabilities setRemoteCapabilities: "
                   << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!document.is_object()) {
    RTC_LOG(LS_ERROR) << "SDKCapabilities: 'v' field is missing or not a string in JSON.";
    return;
  }
  auto v = document.find("v");
  if (v == document.end() || !v->is_string()) {
    RTC_LOG(LS_ERROR) << "SDKCapabilities: 'v' field is missing or not a string in JSON.";
    return;
  }
  remoteVersion_ = v->get<std::string>();
  // Each accepted document replaces the previous set instead of merging with it. If "cs" is absent
  // or not an object, the map stays empty and both support flags read as false below.
  remote_.clear();

  auto cs = document.find("cs");
  if (cs != document.end() && cs->is_object()) {
    for (auto member = cs->begin(); member != cs->end(); ++member) {
      int key = 0;
      try {
        // stoi throws when the key does not start with a number or overflows int. Catching both
        // here limits the damage to this one member.
        key = std::stoi(member.key());
      } catch (const std::invalid_argument& e) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Invalid key in 'cs' object: " << e.what();
        continue;
      } catch (const std::out_of_range& e) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Key in 'cs' object out of range: " << e.what();
        continue;
      }
      // An id is one byte: a larger key names no capability (wrapping would turn 261 into 5).
      if (key < 0 || key > 255) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Key in 'cs' object out of range: " << member.key();
        continue;
      }
      if (!member->is_array()) {
        RTC_LOG(LS_ERROR) << "SDKCapabilities: Value in 'cs' object is not an array.";
        continue;
      }
      std::vector<uint8_t> values;
      for (const auto& element : *member) {
        // Floating-point numbers fail this test too, so 0.0 is not taken as 0.
        if (!element.is_number_integer()) {
          RTC_LOG(LS_ERROR) << "SDKCapabilities: Element in 'cs' array is not an integer.";
          continue;
        }
        // Likewise a value is one byte: 256 must not read as 0 ("supported").
        bool inRange = element.is_number_unsigned() ? element.get<uint64_t>() <= 255
                                                    : element.get<int64_t>() >= 0 && element.get<int64_t>() <= 255;
        if (!inRange) {
          RTC_LOG(LS_ERROR) << "SDKCapabilities: Element in 'cs' array out of range: " << element.dump();
          continue;
        }
        // The range check has already limited the value to 0..255, so neither the signed read nor
        // the narrowing cast can change it.
        values.push_back(static_cast<uint8_t>(element.get<int64_t>()));
      }
      // The entry is stored even if all its elements were skipped; an empty list simply never
      // matches in contains. For an array [0, 256, "x"] the stored list is just 0.
      remote_[static_cast<uint8_t>(key)] = std::move(values);
    }
  }

  // Evaluated after the map is fully rebuilt, so a callback sees the new state. Callbacks fire on
  // a change only: two documents in a row that both announce support cause at most one call.
  bool h264Svc = isRemoteH264SvcSupported();
  if (h264SvcCallback_ && h264Svc != lastH264Svc_) {
    // Updated before the callback runs, so a nested setRemoteCapabilities compares with the new
    // value. Without a callback the last value is not advanced, so the difference can still be
    // reported by a later document.
    lastH264Svc_ = h264Svc;
    RTC_LOG(LS_INFO) << "SDKCapabilities remoteH264SvcCallback:" << (h264Svc ? 1 : 0);
    h264SvcCallback_(h264Svc);
  }
  bool h265Dec = isRemoteH265DecSupported();
  if (h265DecCallback_ && h265Dec != lastH265Dec_) {
    lastH265Dec_ = h265Dec;
    RTC_LOG(LS_INFO) << "SDKCapabilities remoteH265DecCallback:" << (h265Dec ? 1 : 0);
    h265DecCallback_(h265Dec);
  }
}

// A capability counts as present only if the id exists and its list holds the value; an id with an
// empty list gives false.
bool SDKCapabilities::contains(const CapabilityMap& map, uint8_t id, uint8_t value) {
  auto it = map.find(id);
  return it != map.end() && std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

bool SDKCapabilities::isRemoteH264SvcSupported() const { return contains(remote_, kH264Svc, 0); }

bool SDKCapabilities::isRemoteH265DecSupported() const { return contains(remote_, kH265Dec, 0); }

// Registering does not report the current state. The callback is first considered at the next
// accepted setRemoteCapabilities; code that needs the value at once should query
// isRemoteH264SvcSupported.
void SDKCapabilities::setRemoteH264SvcChangeCallback(std::function<void(bool)> callback) {
  h264SvcCallback_ = std::move(callback);
}

void SDKCapabilities::setRemoteH265DecChangeCallback(std::function<void(bool)> callback) {
  h265DecCallback_ = std::move(callback);
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
