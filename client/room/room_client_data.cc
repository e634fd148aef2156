// Data streams: publishing one on the send transport, sending on it and withdrawing it; subscribing to the
// room's data streams, their data consumers on the receive transport, and their messages to the listener.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using stream::StreamConsumerInfo;
using stream::StreamProducerInfo;
using stream::StreamType;
using stream::SubscribeState;

namespace {

// Carries a room's data streams in both directions. Public calls post their work to the room
// client's thread, where records in roomManager_ tie a stream id to its data producer or consumer.
// Publishing goes through the send transport, which calls back into onProduceData to get the
// server's producer id and file the record that publishDataStream_w then completes. Subscribing
// marks a record kSubscribing and asks the server; the later DataConsumers notice builds the
// consumer and moves the record to kSubscribed. Incoming messages are matched to their record by
// consumer id and handed to listener_.
constexpr int64_t kMessageCountLogIntervalMs = 3000;

}  // namespace

// ---- Publishing

void RoomClient::publishDataStream(const std::string& label) {
  RTC_LOG(LS_INFO) << "RoomClient::publishDataStream " << label;
  // The label is captured by value because the task runs later on the room client's thread, after
  // the caller's string may be gone. Failures therefore surface through roomResponse or the log,
  // never as a return value.
  post("publishDataStream", [this, label] { publishDataStream_w(label); });
}

// Works in two halves: ProduceData leads to onProduceData, which files a record under the server's
// producer id, and then this method looks that record up and puts the producer into it. The
// success report goes out last, once the record owns the producer.
void RoomClient::publishDataStream_w(const std::string& label) {
  if (!roomManager_->isOnline()) {
    roomResponse(-1201, signal::ZRTC_Signal_DataProduce, "publishDataStream in wrong room status!");
    return;
  }
  // One data stream at a time, whatever its label.
  bool published = false;
  roomManager_->forEachProducerByType(StreamType::kData, [&](StreamProducerInfo* info) {
    // A record alone does not block publishing; it has to report a producer. With "image"
    // published, a call for "asr" is refused with -1202 just as a second "image" would be.
    if (info->hasProducer()) published = true;
  });
  if (published) {
    RTC_LOG(LS_ERROR) << label << " has alread published!!!";
    roomResponse(-1202, signal::ZRTC_Signal_DataProduce, "stream has alread published!!!");
    return;
  }
  // This exit and the one for a missing send transport are only logged; unlike the two refusals
  // above, no roomResponse follows.
  if (isCloseBySignalServer) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishDataStream isCloseBySignalServer ";
    return;
  }
  if (!sendTransport_) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishDataStream sendTransport_ == null ";
    return;
  }
  // The unique_ptr owns the producer until a record takes it over, so an early exit cannot leak
  // it. The record has to exist by the time this returns, since the lookup below goes by the
  // producer's id.
  std::unique_ptr<sfuclient::DataProducer> producer(
      sendTransport_->ProduceData(this, label, "udp", true, 0, 0, {{"label", label}}));
  if (!producer) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishDataStream dataProducer == null ";
    return;
  }
  roomManager_->containProducerByProducerId(producer->GetId(), [&](StreamProducerInfo* info) {
    stream::DataProducerWrapper* wrapper = info->dataWrapper();
    // Returning here leaves the local producer set, so the check after the lookup closes it, the
    // same as when no record is found.
    if (!wrapper) return;
    // The move empties the local pointer, and that is how the code after the lookup tells an
    // adopted producer from an orphaned one. From here on the producer lives as long as the
    // wrapper keeps it.
    wrapper->dataProducer = std::move(producer);
    // The producer stays in its record and can still be withdrawn, but ZRTC_Client_StreamPublished
    // is not reported, as it would carry no stream id.
    if (info->streamId.empty()) {
      RTC_LOG(LS_ERROR) << "RoomClient::publishDataStream: the answer named no stream: " << info->getProducerId();
      return;
    }
    json stream = {{"kind", "data"},
                   {"peerId", info->peerId},
                   {"streamId", info->streamId},
                   {"label", label},
                   {"streamName", ""}};
    const std::string text = dumpJson({{"streamInfos", json::array({stream})}});
    RTC_LOG(LS_INFO) << "RoomClient::publishStream ZRTC_Client_StreamPublished: " << text;
    roomResponse(1, signal::ZRTC_Client_StreamPublished, text);
  });
  if (producer) {
    // Refused by the server: the channel is not kept open for nothing.
    RTC_LOG(LS_ERROR) << "RoomClient::publishDataStream: no record for the data producer, closed";
    producer->Close();
  }
}

// Asks the server to accept the data stream and returns the producer id it assigned, or an empty
// string if it refused or named none. The record is added here, before the caller has its
// DataProducer, so it starts without one and publishDataStream_w fills it in.
std::string RoomClient::onProduceData(sfuclient::SendTransport* transport, const json& sctpStreamParameters,
                                      const std::string& label, const std::string& protocol, const json& appData) {
  RTC_LOG(LS_ERROR) << "RoomClient::OnProduceData()" << " kind:" << label << " appData:" << dumpJson(appData)
                    << " sctpStreamParameters:" << dumpJson(sctpStreamParameters);
  const std::string body =
      signal::getDataProduce(transport->GetId(), label, protocol, sctpStreamParameters, appData);
  std::string producerId;
  // The callbacks write to locals by reference and producerId is returned right after, so this has
  // to be the synchronous request; with Request the id would still be empty at the return.
  signal_manager_->RequestSync(
      "ZRTC:Signal:DataProduce", body,
      [&](const std::string& data) {
        RTC_LOG(LS_INFO) << "onDataProduce promise response:" << data;
        const json answer = parseOutside(data);
        const std::string streamId = textMember(answer, "streamId");
        producerId = textMember(answer, "producerId");
        // A producer id alone still gets a record, so withdrawing the stream reaches the server.
        if (producerId.empty()) return;
        // The raw pointer is handed to roomManager_, which keeps the record; nothing here deletes
        // it. The wrapper gets the stream id and label now, its dataProducer later.
        roomManager_->addProducer(new StreamProducerInfo(
            StreamType::kData, std::to_string(userInfo_.peerId), streamId,
            std::make_unique<stream::DataProducerWrapper>(streamId, label), producerId, false));
      },
      [&](const std::string&, const int& code, const std::string& message) {
        RTC_LOG(LS_ERROR) << "onDataProduce error: " << code << " " << message;
        // The code is tested before the label: -1401 and -1521 are reported under
        // ZRTC_Signal_Produce whatever the label. For other codes the label picks the report, so
        // "asr" gives -1204 and "image" -1203, while a refusal for another label reaches only the
        // log.
        if (code == -1401) {
          roomResponse(-1401, signal::ZRTC_Signal_Produce, "onProduce error");
        } else if (code == -1521) {
          // A data stream has no device: 0, as for a media track without one.
          int32_t deviceType = 0;
          if (!int32Member(appData, "deviceType", &deviceType)) deviceType = 0;
          roomResponse(-1521, signal::ZRTC_Signal_Produce, dumpJson({{"deviceType", deviceType}, {"kind", label}}));
        } else if (label == "asr") {
          roomResponse(-1204, signal::ZRTC_Signal_DataProduce, "publish asr stream error");
        } else if (label == "image") {
          roomResponse(-1203, signal::ZRTC_Signal_DataProduce, "publish image stream error");
        }
      });
  return producerId;
}

std::string RoomClient::SendTransportListener::OnProduceData(sfuclient::SendTransport* transport,
                                                             const json& sctpStreamParameters, const std::string& label,
                                                             const std::string& protocol, const json& appData) {
  return client_->onProduceData(transport, sctpStreamParameters, label, protocol, appData);
}

// Sends to each data producer filed under the label, as text (the binary flag is false). With no
// match, or a record still lacking its producer, the message is dropped without a report; a failed
// send is only logged.
void RoomClient::sendChannelData(const std::string& label, const std::string& data) {
  post("sendChannelData", [this, label, data] {
    roomManager_->forEachProducerByType(StreamType::kData, label, [&](StreamProducerInfo* info) {
      stream::DataProducerWrapper* wrapper = info->dataWrapper();
      if (!wrapper || !wrapper->dataProducer) return;
      // The buffer is built from pointer and size, so zero bytes inside the string are sent too.
      if (!wrapper->dataProducer->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(data.data(), data.size()), false))) {
        RTC_LOG(LS_ERROR) << "RoomClient::sendChannelData: not sent on " << label;
      }
    });
  });
}

// Removes the label's producers and tells the server of each one that went. The second parameter
// is ignored.
void RoomClient::unpublishDataStream(const std::string& label, const std::string&) {
  post("unpublishDataStream", [this, label] {
    // Taken before the removal, because afterwards a removed record can no longer be asked for its
    // producer id.
    std::vector<std::string> before;
    roomManager_->forEachProducerByType(StreamType::kData, [&](StreamProducerInfo* info) {
      if (info->hasProducer()) before.push_back(info->getProducerId());
    });
    std::vector<std::string> told;
    auto close = [this, &told](const std::string& producerId) {
      RTC_LOG(LS_INFO) << "RoomClient::unpublishDataStream: " << producerId;
      // No callbacks are passed: the local side is withdrawn whatever the server answers.
      signal_manager_->Request("ZRTC:Signal:CloseProduce", signal::getProduceId(producerId), nullptr, nullptr);
      told.push_back(producerId);
    };
    roomManager_->removeProducerByLabel(label, [&](StreamProducerInfo* info) { close(info->getProducerId()); });
    // Whatever data producer went with the label's, the server hears of it too: none stays published there
    // after it was closed here.
    for (const std::string& id : before) {
      // Example: before holds A and B, and the removal reports only A. A is skipped as already
      // told; B is left alone if its record is still there, and closed on the server if it
      // vanished along with A.
      if (std::find(told.begin(), told.end(), id) != told.end()) continue;
      if (!roomManager_->containProducerByProducerId(id, nullptr)) close(id);
    }
  });
}

// ---- Subscribing

bool RoomClient::subscribeDataStreamsByInfo(std::string text) {
  // The true returned below means only that the task was posted. Inside it, a stream is requested
  // only if a data record for it already exists, so the stream has to have been announced first.
  post("subscribeDataStreamsByInfo", [this, text] {
    RTC_LOG(LS_INFO) << "RoomClient::subscribeDataStreamsByInfo: " << text;
    const json document = parseOutside(text);
    const json* infos = arrayMember(document, "subInfos");
    if (!infos) {
      RTC_LOG(LS_ERROR) << "RoomClient::subscribeDataStreamsByInfo: no subInfos list";
      return;
    }
    // Both lists grow together: ids serves the log and the empty check, entries is what the
    // request carries.
    json ids = json::array();
    json entries = json::array();
    for (const json& info : *infos) {
      const std::string streamId = textMember(info, "streamId");
      StreamConsumerInfo* record = streamId.empty() ? nullptr : roomManager_->containConsumerByStreamId(streamId, nullptr);
      if (!record || record->kind != StreamType::kData) {
        RTC_LOG(LS_INFO) << "ZRTC_Signal_SubscribeDataStreamsByInfo streamId: " << streamId << "not find";
        continue;
      }
      switch (record->getState()) {
        case SubscribeState::kSubscribing:
          // A request is already under way, so none is sent; the flag makes
          // __OnResponseDataConsumers keep the consumer when the answer arrives.
          record->isNeed = true;
          RTC_LOG(LS_INFO) << "ZRTC_Signal_SubscribeDataStreamsByInfo streamId: " << streamId << "SUBSCRIBING ";
          break;
        case SubscribeState::kSubscribed:
          RTC_LOG(LS_INFO) << "ZRTC_Signal_SubscribeDataStreamsByInfo streamId: " << streamId << "SUBSCRIBED ";
          break;
        case SubscribeState::kUnsubscribed:
          ids.push_back(streamId);
          entries.push_back({{"streamId", streamId}});
          // Set before the request leaves, since __OnResponseDataConsumers builds a consumer only
          // for a record in this state. It also absorbs duplicates: for the list a, a, b with b
          // already subscribed, the second a lands in the kSubscribing case and only one a is
          // requested.
          record->setState(SubscribeState::kSubscribing);
          record->isNeed = true;
          break;
      }
    }
    if (ids.empty()) return;
    RTC_LOG(LS_INFO) << "ZRTC_Signal_SubscribeDataStreamsByInfo: " << dumpJson({{"streamIds", ids}});
    signal_manager_->Request("ZRTC:Signal:SubscribeDataStreamsByInfo", signal::getSubscribeDataStreamsByInfo(entries),
                             nullptr, nullptr);
  });
  return true;
}

// Closes the consumers locally and sends one request for the whole list. The state is not tested
// first, so a stream already unsubscribed is sent again. The returned true says only that the task
// was posted.
bool RoomClient::unSubscribeDataStreams(std::string text) {
  RTC_LOG(LS_INFO) << "RoomClient::unSubscribeDataStreams start: " << text;
  post("unSubscribeDataStreams", [this, text] {
    std::vector<std::string> ids;
    if (!streamIdsOf(text, "RoomClient::unSubscribeDataStreams", &ids)) return;
    std::vector<std::string> list;
    for (const std::string& streamId : ids) {
      StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
      if (!record || record->kind != StreamType::kData) continue;
      RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams begin: " << streamId
                       << " state: " << static_cast<int>(record->getState());
      list.push_back(streamId);
      // Set so that a DataConsumers notice still on its way finds kUnsubscribed and builds
      // nothing.
      record->setState(SubscribeState::kUnsubscribed);
      record->isNeed = false;
      // The record stays: the stream is still published and may be subscribed again.
      roomManager_->closeConsumer(streamId);
    }
    if (!list.empty()) {
      signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams(list), nullptr,
                               nullptr);
    }
    RTC_LOG(LS_INFO) << "RoomClient::unSubscribeStreams end: " << roomManager_->consumerSize(StreamType::kAll);
  });
  return true;
}

// Files a record for each newly announced stream without subscribing to it; that waits for
// subscribeDataStreamsByInfo. A known stream that is subscribed or subscribing is torn down and
// requested afresh, while a known but unsubscribed one is left as it is.
void RoomClient::__OnResponseDataStreamPublished(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_DataStreamPublished " << text;
  const json note = parseOutside(text);
  json ids = json::array();
  json entries = json::array();
  if (const json* infos = arrayMember(note, "streamInfos")) {
    for (const json& info : *infos) {
      const std::string streamId = textMember(info, "streamId");
      if (streamId.empty()) continue;
      StreamConsumerInfo* record = roomManager_->containConsumerByStreamId(streamId, nullptr);
      if (record) {
        RTC_LOG(LS_INFO) << "ZRTC_Client_DataStreamPublished: consumerInfo state:"
                         << static_cast<int>(record->getState()) << " streamId:" << streamId;
        if (record->getState() == SubscribeState::kUnsubscribed) continue;
        // Published again while subscribed: the old channel is gone on the server's side.
        RTC_LOG(LS_INFO) << "ZRTC_Client_DataStreamPublished resub data stream streamId:" << streamId;
        record->close();
        // Sent inside the loop, so each stale subscription is withdrawn before the single
        // subscribe request that follows the loop.
        signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams({streamId}), nullptr,
                                 nullptr);
        ids.push_back(streamId);
        entries.push_back({{"streamId", streamId}});
        // Back to kSubscribing, because in kSubscribed the coming DataConsumers notice would be
        // turned away as already created.
        record->setState(SubscribeState::kSubscribing);
        record->isNeed = true;
      } else {
        RTC_LOG(LS_INFO) << "ZRTC_Client_DataStreamPublished addDataConsumer:: streamId:" << streamId;
        auto* added = new StreamConsumerInfo(streamId, std::make_unique<stream::ConsumerWrapper>());
        added->kind = StreamType::kData;
        roomManager_->addConsumer(added);
      }
    }
  }
  if (!ids.empty()) {
    RTC_LOG(LS_INFO) << "ZRTC_Signal_SubscribeDataStreamsByInfo: " << dumpJson({{"streamIds", ids}});
    signal_manager_->Request("ZRTC:Signal:SubscribeDataStreamsByInfo", signal::getSubscribeDataStreamsByInfo(entries),
                             nullptr, nullptr);
  }
  // Reported last and with the text unchanged: the new records are in place by now, so a subscribe
  // made in answer to this can find them.
  roomResponse(1, signal::ZRTC_Client_DataStreamPublished, text);
}

// The stream itself has ended, so the record goes too, unlike in unSubscribeDataStreams. The label
// must be present but its value is not used, and the listener is told even if no consumer had been
// made.
void RoomClient::__OnResponseDataStreamUnPublish(const std::string& text) {
  RTC_LOG(LS_INFO) << "ZRTC_Client_DataStreamUnpublish " << text;
  const json note = parseOutside(text);
  if (!hasMember(note, "streamId") || !hasMember(note, "peerId") || !hasMember(note, "label")) return;
  const std::string streamId = textMember(note, "streamId");
  roomManager_->removeConsumer(streamId, [streamId](StreamConsumerInfo*) {
    RTC_LOG(LS_INFO) << "close now " << streamId;
  });
  if (listener_) listener_->OnDataConsumerClosed(textMember(note, "peerId"), streamId);
}

void RoomClient::__OnResponseDataConsumers(const std::string& text) {
  // Held to the end, the listener's call included; being recursive, it can be taken again by a
  // call that comes back on the same thread.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "ZRTC_Client_DataConsumers " << text;
  const json note = parseOutside(text);
  const std::string streamId = textMember(note, "streamId");
  const std::string peerId = textMember(note, "peerId");
  // Tells the server to stop a stream for which it made a consumer that nobody here wants.
  auto drop = [&] {
    RTC_LOG(LS_INFO) << "drop this dataConsumer " << dumpJson(note);
    signal_manager_->Request("ZRTC:Signal:UnsubscribeStreams", signal::getUnsubscribeStreams({streamId}), nullptr,
                             nullptr);
  };
  StreamConsumerInfo* record = streamId.empty() ? nullptr : roomManager_->containConsumerByStreamId(streamId, nullptr);
  if (!record || record->kind != StreamType::kData) {
    if (!streamId.empty()) drop();
    return;
  }
  switch (record->getState()) {
    case SubscribeState::kSubscribed:
      RTC_LOG(LS_ERROR) << "Consumer already created! " << streamId;
      return;
    case SubscribeState::kUnsubscribed:
      // Nothing is sent: where this file gives up a subscription, it either has already sent
      // UnsubscribeStreams or is following the server's own closing.
      return;
    case SubscribeState::kSubscribing:
      break;
  }
  // The subscription was given up while the answer was under way. The state is reset first, so a
  // later subscribe sends a new request instead of waiting for this one.
  if (!record->isNeed) {
    record->setState(SubscribeState::kUnsubscribed);
    drop();
    return;
  }
  if (!recvTransport_) {
    RTC_LOG(LS_ERROR) << "__OnResponseDataConsumers recvTransport_ == null";
    return;
  }
  const std::string consumerId = textMember(note, "consumerId");
  const std::string producerId = textMember(note, "producerId");
  if (consumerId.empty() || producerId.empty()) {
    RTC_LOG(LS_ERROR) << "__OnResponseDataConsumers: no consumerId or producerId";
    return;
  }
  // The test is needed because operator[] on a const json must not be given a missing key.
  const json appData = note.contains("appData") ? note["appData"] : json::object();
  std::unique_ptr<sfuclient::DataConsumer> consumer(recvTransport_->ConsumeData(
      this, consumerId, producerId, textMember(note, "label"), textMember(note, "protocol"), appData));
  if (!consumer) {
    RTC_LOG(LS_ERROR) << "__OnResponseDataConsumers: the receive transport made no data consumer";
    return;
  }
  // The wrapper may be absent, so it is made before anything is stored in it.
  if (!record->consumerWrapper_) record->consumerWrapper_ = std::make_unique<stream::ConsumerWrapper>();
  // Read before the move on the next line, which leaves consumer null. OnMessage finds the record
  // by this id, so without it messages would be discarded.
  record->setConsumerId(consumer->GetId());
  record->consumerWrapper_->dataConsumer = std::move(consumer);
  record->consumerWrapper_->peerId = peerId;
  record->consumerWrapper_->streamId = streamId;
  record->peerId = peerId;
  record->kind = StreamType::kData;
  // Set before the listener is told, so that a repeated notice or a subscribe call sees the
  // finished subscription.
  record->setState(SubscribeState::kSubscribed);
  if (listener_) listener_->OnNewDataConsumer(peerId, streamId);
}

void RoomClient::__OnResponseDataConsumerClosed(const std::string& text) {
  StreamConsumerInfo* record = recordOfClosedConsumer(text, "OnSignalResponse::ZRTC_Client_DataConsumerClosed:");
  if (!record) return;
  // A copy, because the id is still needed while the record that holds it is being removed.
  const std::string streamId = record->streamId;
  if (listener_) listener_->OnDataConsumerClosed(record->peerId, streamId);
  record->setState(SubscribeState::kUnsubscribed);
  roomManager_->removeConsumer(streamId, nullptr);
}

// ---- Data objects' events (engine threads)

void RoomClient::OnMessage(sfuclient::DataConsumer* dataConsumer, const webrtc::DataBuffer& buffer) {
  // Empty messages are dropped. Everything the task needs is copied here, as the buffer belongs to
  // the caller and the consumer may be closed before the task runs; hence the lookup by id instead
  // of a kept pointer.
  if (!dataConsumer || buffer.size() == 0) return;
  const std::string consumerId = dataConsumer->GetId();
  std::vector<unsigned char> bytes(buffer.data.cdata(), buffer.data.cdata() + buffer.size());
  const bool binary = buffer.binary;
  post("OnMessage", [this, consumerId, bytes = std::move(bytes), binary]() mutable {
    StreamConsumerInfo* record = roomManager_->containConsumerByConsumerId(consumerId, nullptr);
    // The consumer was closed or its record removed after the message was queued, so the message
    // is discarded.
    if (!record) return;
    ++dataMessageCount_;
    const int64_t now = rtc::TimeMillis();
    // The count covers all data streams together and restarts with each summary. With the last one
    // at 10000 ms, a message at 13000 only adds to the count, since 3000 is not above the
    // interval; one at 13001 logs it.
    if (now - lastDataMessageLogTimeMs_ > kMessageCountLogIntervalMs) {
      RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnMessage notify:" << dataMessageCount_;
      lastDataMessageLogTimeMs_ = now;
      dataMessageCount_ = 0;
    }
    RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnMessage notify";
    std::string label;
    if (record->consumerWrapper_ && record->consumerWrapper_->dataConsumer)
      label = record->consumerWrapper_->dataConsumer->GetLabel();
    // The bytes belong to this task and go away with it, so a listener that needs them longer has
    // to copy them. The label is empty if the record holds no data consumer.
    if (listener_) listener_->OnDataMessage(record->streamId, label, bytes.data(), bytes.size(), binary);
  });
}

// This and the callbacks below only log. Record states change through the server's notices and the
// calls above, not through channel events.
void RoomClient::OnOpen(sfuclient::DataProducer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnOpen(dataProducer)"; }
void RoomClient::OnClose(sfuclient::DataProducer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClose(dataProducer)"; }
// The amount is not used: sendChannelData does not slow down when data piles up.
void RoomClient::OnBufferedAmountChange(sfuclient::DataProducer*, uint64_t) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnBufferedAmountChange(dataProducer)";
}
void RoomClient::OnTransportClose(sfuclient::DataProducer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(dataProducer)";
}
void RoomClient::OnConnecting(sfuclient::DataConsumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnConnecting(dataConsumer)";
}
void RoomClient::OnOpen(sfuclient::DataConsumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnOpen(dataConsumer)"; }
void RoomClient::OnClosing(sfuclient::DataConsumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClosing(dataConsumer)"; }
void RoomClient::OnClose(sfuclient::DataConsumer*) { RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnClose(dataConsumer)"; }
// The record keeps its state and consumer here; closing the transport does not by itself tell the
// listener that the stream ended.
void RoomClient::OnTransportClose(sfuclient::DataConsumer*) {
  RTC_LOG(LS_INFO) << "[INFO] RoomClient::OnTransportClose(dataConsumer)";
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
