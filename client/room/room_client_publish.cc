// Publishing local media: the publish task, the produce request the send transport asks for, the codec
// options and encodings, unpublishing, encode parameters, the producers' feedback, and the server's closing
// of producers and its capability updates.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "client/room/room_client.h"
#include "client/room/room_client_internal.h"
#include "client/room/room_client_json.h"
#include "client/signal/signal_label.h"
#include "client/signal/signal_manager_new.h"
#include "client/signal/signal_sdp.h"
#include "client/signal/string_utils.h"
#include "client/widget/howling_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_log.h"
#include "rtc_base/zrtc_event_monitor.h"
#include "rtc_base/zrtc_global_callback.h"
#include "rtc_base/zrtc_global_config.h"

namespace zrtc {
namespace client {
namespace room {

using json = nlohmann::json;
using internal::config;
using internal::configTrue;
using stream::StreamProducerInfo;
using stream::StreamType;

namespace {

// Parsed anew by generateAudioCodecOptions, so the text must stay valid JSON or json::parse
// throws. The mono set caps the playback rate at 16000 and the average bitrate at 32000; the
// stereo set names neither.
const char kMonoOptions[] = R"({"opusStereo":false,"opusDtx":true,"opusFec":true,"opusMaxPlaybackRate":16000,)"
                            R"("opusMaxAverageBitrate":32000})";
const char kStereoOptions[] = R"({"opusStereo":true,"opusDtx":true,"opusFec":true})";

// What the facade's appData says, read once on the caller's thread.
bool integerMember(const json& object, const char* key, int64_t* out) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  // Floats, booleans and texts do not count: {"stereo":1.0} and {"stereo":"1"} both read as
  // absent. On false the caller's variable is left untouched.
  if (it == object.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

// Each event is a flat list of texts whose first item is the event number; callers build it in
// place as a braced list.
void rtcEvent(std::vector<std::string> items) { callGlobalEventReportCallback("rtcEvent", 0, items); }

webrtc::RtpEncodingParameters layer(int fps, double scale, bool active) {
  webrtc::RtpEncodingParameters e;
  e.max_framerate = fps;
  // A scale of 0 means "leave it unset"; the multi-layer encodings use that, while the two-layer
  // set names 4.0 and 1.0.
  if (scale > 0) e.scale_resolution_down_by = scale;
  e.active = active;
  return e;
}

// The first four values of a comma-separated list read like atoi; fewer than four give the built-in set.
std::vector<int> layerFrameRates(const std::string& list) {
  std::vector<std::string> items = list.empty() ? std::vector<std::string>() : signal::splitString(list, ",");
  // A short list is dropped whole, not padded: "5,10,15" gives 10, 12, 15, 20 and none of its own
  // values.
  if (items.size() < 4) return {10, 12, 15, 20};
  std::vector<int> fps;
  // Values after the fourth are ignored, so "8,9,10,11,12" gives 8, 9, 10, 11. A piece that is no
  // number becomes 0, and that 0 goes into max_framerate as it is.
  for (size_t i = 0; i < 4; ++i) fps.push_back(std::atoi(items[i].c_str()));
  return fps;
}

}  // namespace

// ---- Codec options and encodings

json RoomClient::generateAudioCodecOptions(const json& appData) {
  // Stereo needs a non-zero integer, so -2 selects it as well as 1. An absent, zero or wrongly
  // typed member, or appData that is no object, falls back to mono.
  int64_t stereo = 0;
  if (integerMember(appData, "stereo", &stereo) && stereo != 0) {
    RTC_LOG(LS_INFO) << "RoomClient::publishStream: 48000";
    return json::parse(kStereoOptions);
  }
  RTC_LOG(LS_INFO) << "RoomClient::publishStream: 16000";
  return json::parse(kMonoOptions);
}

json RoomClient::generateVideoCodecOptions(const json& appData) {
  // The facade always names the resolution of a video track; without one the bitrates stay as configured.
  const std::string resolution = textMember(appData, "resolution");
  std::string codec = textMember(appData, "preferCodec");
  // An absent or empty preferCodec becomes H264. publishStream has by then written H265 into the
  // document where it applies.
  if (codec.empty()) codec = "H264";
  const ZRtcGlobalConfig* tuning = ::ZRtcGlobalConfig::Instance();
  int64_t start = tuning->video_goog_start_bitrate;
  int64_t max = tuning->video_goog_max_bitrate;
  int64_t min = tuning->video_goog_min_bitrate;
  // The comparison is with the text "1080"; the number 1080 does not raise anything.
  if (resolution == "1080") {
    // The cast cuts the fraction off: a start of 1001 becomes 1501 from 1501.5, and a maximum of 3
    // becomes 4 from 4.5.
    start = static_cast<int64_t>(start * 1.5);
    max = static_cast<int64_t>(max * 1.5);
    min = static_cast<int64_t>(min * 1.5);
  }
  json options = {{"videoGoogleStartBitrate", start},
                  {"videoGoogleMaxBitrate", max},
                  {"videoGoogleMinBitrate", min},
                  {"preferCodec", codec}};
  RTC_LOG(LS_INFO) << "videoCodecOptions:" << dumpJson(options);
  return options;
}

// The choices are tried in order: a screen beats the codec, the H.265 flag beats the
// configuration, and the configured frame rates come last. A layer's position in the vector
// matters, because the active one is picked by index.
std::vector<webrtc::RtpEncodingParameters> RoomClient::createVideoEncodings(bool isScreen) {
  if (isScreen) return {webrtc::RtpEncodingParameters()};
  // The lower layer has a quarter of the width and height at 15 fps and is active; the full-size
  // one at 20 fps starts inactive.
  const std::vector<webrtc::RtpEncodingParameters> twoLayers = {layer(15, 4.0, true), layer(20, 1.0, false)};
  if (is_h265_encoder_enable_) return twoLayers;
  // Only the exact text "true" opens the four-layer road; an empty or otherwise spelled value
  // gives two layers.
  if (config("enable_multi_layers") != "true") return twoLayers;
  const std::vector<int> fps = layerFrameRates(config("cam_multi_stream_fps_list"));
  std::vector<webrtc::RtpEncodingParameters> layers;
  // Of the four layers just the second starts active, so with 8, 9, 10, 11 it is the one at 9 fps.
  // No layer gets a scale.
  for (size_t i = 0; i < fps.size(); ++i) layers.push_back(layer(fps[i], 0, i == 1));
  if (is_h264_encoder_svc_enable_) {
    // Temporal layers are set on every encoding, the inactive ones too, so a layer switched on
    // later already carries them.
    for (auto& e : layers) e.num_temporal_layers = video_temporal_layer_;
    RTC_LOG(LS_INFO) << "VideoEncod is_h264_encoder_svc_enable_ true";
    rtcEvent({"320013", "H264-svc", "", "1004"});
  } else {
    RTC_LOG(LS_INFO) << "VideoEncod is_h264_encoder_svc_enable_ false";
  }
  return layers;
}

// ---- Publishing

int RoomClient::publishStream(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                              std::vector<webrtc::RtpEncodingParameters>* encodings, std::string appData) {
  if (!track) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream: no track";
    return -1;
  }
  const std::string kind = track->kind();
  json document = appData.empty() ? json::object() : parseOutside(appData);
  // Text that does not parse ends up here as well as valid JSON of another type such as "[1]".
  // Both are refused at once, before a task is posted, so no room response follows.
  if (!document.is_object()) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream: appData is not a JSON object";
    return -1;
  }
  // The label is the kind plus the device type if one is given: "audio0", "video1", or plain
  // "video". It names the trace and, below, decides on H.265.
  std::string label = kind;
  int64_t deviceType = 0;
  const bool hasDeviceType = integerMember(document, "deviceType", &deviceType);
  if (hasDeviceType) label += std::to_string(deviceType);
  // Needs an explicit deviceType of 1: a video without a deviceType has the label "video" and
  // keeps its own preferCodec.
  if (is_h265_encoder_enable_ && label == "video1") {
    RTC_LOG(LS_INFO) << "is_h265_encoder_enable preferCodec:" << "H265";
    document["preferCodec"] = "H265";
    rtcEvent({"320015", "H265", "", "1004"});
  }
  const std::string trace = "publish-" + label;
  ZRTC_TRACE_POINT(trace, 101, "publishStream");
  std::vector<webrtc::RtpEncodingParameters> given;
  // The encodings are copied here because the task runs after this call has returned, when the
  // caller's vector may be gone. Those passed with an audio track are ignored.
  if (encodings && kind == "video") {
    given = *encodings;
    // Set whenever the caller passed a vector, even if publishStream_w later puts its own
    // encodings in place of it.
    if (configTrue("enable_mid_video_stream")) document["enableMidStream"] = 1;
  }
  // Everything is captured by value; the track's scoped_refptr keeps it alive until the task has
  // run.
  post("publishStream", [this, track, given, document, label, kind] {
    publishStream_w(track, given, document, label, kind);
  });
  // 1 says that the task was posted. The outcome comes later as a room response, or in some
  // refusals only as a trace point.
  return 1;
}

// Runs on the room thread. Produce calls back into onProduce while it runs, and that adds the
// record for the producer id; only then can the code after Produce find the record and put the
// producer into it.
void RoomClient::publishStream_w(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                                 std::vector<webrtc::RtpEncodingParameters> given, const json& appData,
                                 const std::string& label, const std::string& kind) {
  const std::string trace = "publish-" + label;
  ZRTC_TRACE_POINT(trace, 102, "publishStream on work_thread");
  if (!roomManager_->isOnline()) {
    ZRTC_TRACE_POINT(trace, 103, "PublishStream in wrong room status!");
    roomResponse(-1201, signal::ZRTC_Signal_Produce, "PublishStream in wrong room status!");
    return;
  }
  bool published = false;
  // Data records are left out of this walk. Tracks are compared by id and not by pointer, so a new
  // track object with the id of a published one is refused too. A record that holds no producer
  // cannot match.
  roomManager_->forEachProducerUnType(StreamType::kData, [&](StreamProducerInfo* info) {
    sfuclient::Producer* p = info->producerWrapper_ ? info->producerWrapper_->producer.get() : nullptr;
    if (p && p->GetTrack() && p->GetTrack()->id() == track->id()) published = true;
  });
  if (published) {
    RTC_LOG(LS_ERROR) << label << " has alread published!!!";
    ZRTC_TRACE_POINT(trace, 104, " has alread published!!!");
    roomResponse(-1202, signal::ZRTC_Signal_Produce, "stream has alread published!!!");
    return;
  }
  // This refusal and the next two leave a trace point but send no room response, so the listener
  // hears nothing of them.
  if (isCloseBySignalServer) {
    ZRTC_TRACE_POINT(trace, 105, "isCloseBySignalServer == true");
    return;
  }
  if (!device_ || !device_->IsLoaded()) {
    ZRTC_TRACE_POINT(trace, 106, "device_ == null or IsLoaded == false");
    return;
  }
  if (!sendTransport_) {
    ZRTC_TRACE_POINT(trace, 111, "device_ == null or IsLoaded == false");
    return;
  }

  // Owns what Produce returns until it is moved into the record; any return before that destroys
  // the producer.
  std::unique_ptr<sfuclient::Producer> producer;
  if (kind == "audio" && device_->CanProduce("audio")) {
    ZRTC_TRACE_POINT(trace, 107, "PublishStream audio Begin!");
    const json options = generateAudioCodecOptions(appData);
    track->set_enabled(true);
    // Detection is set up before Produce and needs both the callback and the controller. Without a
    // factory the controller is given a null audio processing module.
    if (howlingDetectCallback_ && howlingController_) {
      howlingController_->setCallback(factory_ ? factory_->GetAudioProcessing() : nullptr, howlingDetectCallback_);
      howlingController_->Enable(true);
    }
    producer.reset(sendTransport_->Produce(this, track.get(), nullptr, &options, appData));
  } else if (kind == "video" && device_->CanProduce("video")) {
    ZRTC_TRACE_POINT(trace, 107, "PublishStream video Begin!");
    const json options = generateVideoCodecOptions(appData);
    track->set_enabled(true);
    int64_t deviceType = 1;
    if (!integerMember(appData, "deviceType", &deviceType)) deviceType = 1;
    // Exactly one encoding from the caller is used as it is. None, or two and more, gives the
    // built-in set, so two given encodings turn into four under the default configuration. Device
    // type 3 selects the screen's single encoding.
    const std::vector<webrtc::RtpEncodingParameters> encodings =
        given.size() == 1 ? given : createVideoEncodings(deviceType == 3);
    producer.reset(sendTransport_->Produce(this, track.get(), &encodings, &options, appData));
    if (producer) producer->EnableEncoderObserver(true);
  } else {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream: the device cannot produce " << kind;
    return;
  }
  // An empty producer id from onProduce ends here. When the server refused, onProduce has already
  // sent the report, so a second one is not made.
  if (!producer) {
    ZRTC_TRACE_POINT(trace, 108, "producer == null PublishStream " + kind + " faled!");
    return;
  }
  ZRTC_TRACE_POINT(trace, 109, "PublishStream " + kind + " Success!");
  if (kind == "video") rtcEvent({"320017", producer->GetMimeType(), label, "1004"});

  bool registered = false;
  // Copied now because the producer is moved away below and the id is still needed for the log
  // lines.
  const std::string producerId = producer->GetId();
  roomManager_->containProducerByProducerId(producerId, [&](StreamProducerInfo* info) {
    if (!info->producerWrapper_) return;
    // From here the record owns the producer and the local pointer is null. If the record has no
    // wrapper, the early return above leaves the ownership here and the producer is closed at the
    // end.
    info->producerWrapper_->producer = std::move(producer);
    registered = true;
    if (info->streamId.empty()) {
      // Kept so the server can still close it; without a stream id there is nothing to announce.
      RTC_LOG(LS_ERROR) << "RoomClient::publishStream: the produce answer named no stream: " << producerId;
      return;
    }
    // Inside streamInfos the peer id is the record's text, "42", while the peerId of the report
    // itself comes from userInfo_ as a number, 42. The receiver sees both forms.
    json stream = {{"kind", kind == "audio" ? "audio" : "video"},
                   {"peerId", info->peerId},
                   {"streamId", info->streamId},
                   {"streamName", ""}};
    json report = {{"streamInfos", json::array({stream})}};
    // The user's three fields go in together or not at all, depending on whether the user id is
    // known.
    if (!userInfo_.userId.empty()) {
      report["userId"] = userInfo_.userId;
      report["nickName"] = userInfo_.nickName;
      report["peerId"] = userInfo_.peerId;
    }
    const std::string text = dumpJson(report);
    ZRTC_TRACE_POINT(trace, 110, "publishStream ZRTC_Client_StreamPublished: " + text);
    roomResponse(1, signal::ZRTC_Client_StreamPublished, text);
    // The counterpart is stopMonitor in unPublishStreams.
    if (kind == "audio") ZRtcGlobalEventMonitor::Instance()->audioCapture.startMonitor();
  });
  // Without a record nothing could find this producer again to close it, so it is closed at once.
  if (!registered && producer) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream: no record for producer " << producerId << ", closed";
    producer->Close();
  }
}

// Called from within Produce, on the way to the producer. The id it returns is the one
// publishStream_w later looks the record up by; an empty one means that nothing was produced.
std::string RoomClient::onProduce(sfuclient::SendTransport* transport, const std::string& kind,
                                  const json& rtpParameters, const json& appData) {
  RTC_LOG(LS_INFO) << "RoomClient::OnProduce()" << " kind:" << kind << " appData:" << dumpJson(appData)
                   << " rtpParameters:" << dumpJson(rtpParameters);
  const bool audio = kind == "audio";
  const std::string streamName = transport->GetId() + (audio ? "audio" : "video");
  // Audio is sent with the fixed resolution "1", whatever its appData says.
  const std::string resolution = audio ? "1" : textMember(appData, "resolution");
  int64_t highPriority = 0;
  if (!integerMember(appData, "highPriority", &highPriority)) highPriority = 0;
  const std::string customStreamType = textMember(appData, "customStreamType", "0");
  // An absent deviceType is 0 here and 1 in publishStream_w. Neither is 3, so both places agree
  // that the stream is not a screen.
  int64_t deviceType = 0;
  if (!integerMember(appData, "deviceType", &deviceType)) deviceType = 0;
  const std::string body = signal::getProduce(transport->GetId(), kind, static_cast<long>(deviceType), resolution,
                                              streamName, rtpParameters, static_cast<long>(highPriority), customStreamType, appData);
  std::string producerId;
  // The request is synchronous: one of the two handlers has run by the time it returns. That is
  // why they may capture locals by reference and fill producerId.
  signal_manager_->RequestSync(
      "ZRTC:Signal:Produce", body,
      [&](const std::string& data) {
        RTC_LOG(LS_INFO) << "onProduce promise response:" << data;
        const json answer = parseOutside(data);
        const std::string streamId = textMember(answer, "streamId");
        producerId = textMember(answer, "producerId");
        // A producer id alone still gets a record: the server may close the producer by it later.
        if (producerId.empty()) return;
        // The record starts with a wrapper that has no producer yet; publishStream_w fills it in
        // once Produce returns.
        roomManager_->addProducer(new StreamProducerInfo(
            StreamProducerInfo::KindOfMedia(kind), std::to_string(userInfo_.peerId), streamId,
            std::make_unique<stream::ProducerWrapper>(streamId), producerId, deviceType == 3));
      },
      [&](const std::string&, const int& code, const std::string& message) {
        RTC_LOG(LS_ERROR) << "onProduce error: " << code << " " << message;
        // -1401 and -1521 are passed on under their own numbers. Any other code becomes -1203 for
        // audio or -1204 for video, with the server's code kept in the text: -1500 gives "publish
        // audio stream error:-1500".
        if (code == -1401) {
          roomResponse(-1401, signal::ZRTC_Signal_Produce, "onProduce error");
        } else if (code == -1521) {
          roomResponse(-1521, signal::ZRTC_Signal_Produce, dumpJson({{"deviceType", deviceType}, {"kind", kind}}));
        } else if (kind == "audio") {
          roomResponse(-1203, signal::ZRTC_Signal_Produce, "publish  audio stream error:" + std::to_string(code));
        } else if (kind == "video") {
          roomResponse(-1204, signal::ZRTC_Signal_Produce, "publish  video stream error" + std::to_string(code));
        }
      });
  return producerId;
}

std::string RoomClient::SendTransportListener::OnProduce(sfuclient::SendTransport* transport, const std::string& kind,
                                                         json rtpParameters, const json& appData) {
  return client_->onProduce(transport, kind, rtpParameters, appData);
}

// ---- Unpublishing and encode parameters

int RoomClient::unPublishStreams(std::string text) {
  RTC_LOG(LS_INFO) << "RoomClient::unPublishStreams: " << text;
  post("unPublishStreams", [this, text] {
    std::vector<std::string> ids;
    // A text without a usable list ends the task here: nothing is closed and the listener is not
    // called.
    if (!streamIdsOf(text, "RoomClient::unPublishStreams", &ids)) return;
    for (const std::string& streamId : ids) {
      const std::vector<std::string> pieces = signal::splitString(streamId, ".");
      // Goes by the id alone, before the record is looked up: the third dot-separated piece must
      // be "1" and there must be at least four pieces. "1001.42.2.1.9" has "2" there and leaves
      // the monitor running.
      if (pieces.size() > 3 && pieces[2] == "1") ZRtcGlobalEventMonitor::Instance()->audioCapture.stopMonitor();
      // The handler is run for a record that was found, so an unknown id sends no request. The
      // server's answer is not waited for.
      roomManager_->removeProducerByStreamId(streamId, [this](StreamProducerInfo* info) {
        signal_manager_->Request("ZRTC:Signal:CloseProduce", signal::getProduceId(info->getProducerId()), nullptr,
                                 nullptr);
      });
      // Told for each id in the list, known or not, with an empty kind.
      if (listener_) listener_->OnProducerClosed("", streamId);
    }
  });
  return 1;
}

void RoomClient::setVideoEncodeParams(const std::string& streamId,
                                      std::vector<webrtc::RtpEncodingParameters>* encodings) {
  if (!encodings) {
    RTC_LOG(LS_ERROR) << "RoomClient::setVideoEncodeParams: no encodings";
    return;
  }
  // The task outlives this call, so it takes a copy and not the caller's pointer.
  std::vector<webrtc::RtpEncodingParameters> copy = *encodings;
  post("setVideoEncodeParams", [this, streamId, copy] {
    roomManager_->forEachProducerByType(StreamType::kVideo, [&](StreamProducerInfo* info) {
      // A stream id that matches no video record, or one whose producer is not there yet, is
      // passed over without a report.
      if (info->streamId != streamId || !info->producerWrapper_ || !info->producerWrapper_->producer) return;
      info->producerWrapper_->producer->SetEncodeParams(copy);
    });
  });
}

// ---- The producers' feedback (engine threads): the stream id is found on the room thread.

void RoomClient::OnKeyFrameRequested(sfuclient::Producer* producer) {
  if (!producer) return;
  // Only the id crosses to the room thread. The producer may be unpublished before the task runs;
  // the lookup then finds no record and the request is dropped, where a kept pointer would dangle.
  const std::string producerId = producer->GetId();
  RTC_LOG(LS_INFO) << "OnKeyFrameRequested New:" << producerId;
  post("OnKeyFrameRequested", [this, producerId] {
    StreamProducerInfo* info = roomManager_->containProducerByProducerId(producerId, nullptr);
    if (info && listener_) listener_->OnKeyFrameRequested(info->streamId);
  });
}

void RoomClient::OnTargetBitrateUpdated(sfuclient::Producer* producer, unsigned int bitrate) {
  if (!producer) return;
  const std::string producerId = producer->GetId();
  RTC_LOG(LS_INFO) << "OnTargetBitrateUpdated New:" << producerId << " " << bitrate;
  post("OnTargetBitrateUpdated", [this, producerId, bitrate] {
    // With no handler given, the lookup just returns the record, or null once the producer has
    // been removed.
    StreamProducerInfo* info = roomManager_->containProducerByProducerId(producerId, nullptr);
    if (info && listener_) listener_->OnTargetBitrateUpdated(info->streamId, bitrate);
  });
}

// ---- The server's control of this client's producers

namespace {

// The notification itself, as a JSON text value, for a report of one that lacks its keys.
std::string missingKeysReport(const std::string& text) { return dumpJson({{"errorMsg", text}}); }

}  // namespace

void RoomClient::__OnResponseCloseProducer(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_CloseProducer:" << text;
  const json note = parseOutside(text);
  const std::string producerId = textMember(note, "producerId");
  const std::string streamId = textMember(note, "streamId");
  // Both keys must be there and be texts, but they may be empty: a producer recorded without a
  // stream id is closed with "streamId":"". hasMember comes first because operator[] on a const
  // object must not be used with a missing key.
  if (!hasMember(note, "producerId") || !hasMember(note, "streamId") || !note["producerId"].is_string() ||
      !note["streamId"].is_string()) {
    roomResponse(-1702, signal::ZRTC_Client_CloseProducer, missingKeysReport(text));
    return;
  }
  const std::string fromPeer = textMember(note, "fromPeerId");
  // The report is made inside the handler, so an unknown producer id is passed over in silence.
  // The stream id reported is the one from the notification.
  roomManager_->removeProducerByProducerId(producerId, [&](StreamProducerInfo*) {
    roomResponse(-1702, signal::ZRTC_Client_CloseProducer,
                 signal::getCloseProducerResponse("server close producer", streamId, fromPeer));
  });
}

void RoomClient::__OnResponseCloseProducerBySsrc(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_CloseProducerBySsrc:" << text;
  const json note = parseOutside(text);
  const json* ssrcs = arrayMember(note, "ssrcs");
  if (!hasMember(note, "transportId") || !ssrcs) {
    roomResponse(-1702, signal::ZRTC_Client_CloseProducerBySsrc, missingKeysReport(text));
    return;
  }
  std::vector<uint32_t> wanted;
  for (const json& s : *ssrcs) {
    // Negative numbers, texts and values above 32 bits are skipped one by one; the rest of the
    // list still counts.
    if (s.is_number_unsigned() && s.get<uint64_t>() <= 0xffffffffu) wanted.push_back(s.get<uint32_t>());
  }
  // The ids are gathered first and removed afterwards, so that the records do not change while
  // they are being walked.
  std::vector<std::string> streamIds;
  roomManager_->forEachProducerUnType(StreamType::kData, [&](StreamProducerInfo* info) {
    sfuclient::Producer* p = info->producerWrapper_ ? info->producerWrapper_->producer.get() : nullptr;
    webrtc::RtpSenderInterface* sender = p ? p->GetRtpSender() : nullptr;
    if (!sender) return;
    const uint32_t ssrc = sender->ssrc();
    if (std::find(wanted.begin(), wanted.end(), ssrc) != wanted.end()) streamIds.push_back(info->streamId);
  });
  for (const std::string& id : streamIds) roomManager_->removeProducerByStreamId(id, nullptr);
  // Sent even if no producer matched; the list of streams is then empty.
  roomResponse(-1702, signal::ZRTC_Client_CloseProducerBySsrc,
               signal::getCloseProducerBySsrcResponse("server close producer by ssrc", streamIds));
}

void RoomClient::__OnResponseUpdateSdkCapabilities(const std::string& text) {
  RTC_LOG(LS_INFO) << "OnSignalResponse::ZRTC_Client_UpdateSdkCapabilities:" << text;
  const json note = parseOutside(text);
  // Text that is not JSON, or lacks the key, leaves the present set as it was.
  if (hasMember(note, "sdkCapabilities")) sdkCapabilities_->setRemoteCapabilities(note["sdkCapabilities"]);
}

// ---- Tests

void RoomClient::setEncoderFlagsForTesting(bool h265, bool h264Svc) {
  // Both flags are read when a publish call or createVideoEncodings runs, so set them after making
  // the client and before publishing.
  is_h265_encoder_enable_ = h265;
  is_h264_encoder_svc_enable_ = h264Svc;
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
