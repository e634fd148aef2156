// A user of the local service made of the SDK's transport client and signalling manager, as a test's peer:
// it joins, publishes tracks and data, subscribes by every road and counts what it decodes.
#ifndef TEST_SERVICE_SERVICE_TEST_MEMBER_H_
#define TEST_SERVICE_SERVICE_TEST_MEMBER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "test/service/service_test_user.h"
#include "test/support/local_service.h"
#include "test/support/media_sources.h"

namespace brisvel_test {

// Lets a test drive one user of a running service and check what reaches it. Construction already
// starts the signalling connection; Join then loads the device, makes the send and receive
// transports and enters the room, so it must succeed before anything is produced or consumed.
// Producing calls back into OnProduce or OnProduceData, which ask the service and leave the stream
// id in last_stream_id_ for the caller. Media consumers end in Keep, which feeds video to one
// shared frame counter, while data messages gather under a mutex. WaitUntil polls for results that
// come later.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // The condition is tested before the clock, so one that turns true during the last sleep still
    // counts. With ms = 100 it is tested at about 0, 50 and 100 ms, and the first failed test past
    // the limit gives false.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Two simulcast layers at half and full size, with limits that let both send at the call's start estimate:
// what the service forwards is the point, not how the sender's rate grows.
inline std::vector<webrtc::RtpEncodingParameters> TwoSimulcastLayers() {
  std::vector<webrtc::RtpEncodingParameters> layers(2);
  // The smaller layer comes first: a 640x480 camera gives 320x240 in layers[0] and 640x480 in
  // layers[1].
  layers[0].scale_resolution_down_by = 2.0;
  layers[1].scale_resolution_down_by = 1.0;
  // The minimums add up to 110000 bps and the maximums to 260000 bps. Raising the minimums can
  // keep the larger layer from sending while the estimate is still low.
  layers[0].min_bitrate_bps = 30000;
  layers[0].max_bitrate_bps = 100000;
  layers[1].min_bitrate_bps = 80000;
  layers[1].max_bitrate_bps = 160000;
  return layers;
}

// A user's transports, producers and consumers, on the test thread; its listener answers the transports'
// negotiation with the user's signalling, as the room client does.
class Member : public QuietTransportListeners {
 public:
  // The User member connects while it is being constructed, and its notifications wait in a queue
  // until Join reads them. Only the names listed here, the connect and join answers, and the stats
  // and error entries are queued, so a test that waits for another notification must add its name.
  Member(LocalService* service, const std::string& name, const std::string& room,
         rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, sfuclient::PeerConnection::Options* options)
      : options_(options),
        user_(0, service->origin(), brisvel_test::ServiceQuery(0, name, room), factory,
              {"ZRTC:Client:StreamPublished", "ZRTC:Client:Consumers", "ZRTC:Client:DataConsumers",
               "ZRTC:Client:ConsumerSdp"}) {}
  ~Member() override {
    // The sinks are detached by hand because frames_ is declared after consumers_: implicit
    // destruction would end the counter while tracks could still deliver to it.
    for (auto& c : consumers_) {
      if (auto* video = VideoOf(c.get())) video->RemoveSink(&frames_);
    }
    // Producers and consumers go before the transports that made them, and the transports go while
    // user_, mutex_ and messages_ still exist for callbacks into this object.
    data_consumers_.clear();
    consumers_.clear();
    data_producers_.clear();
    producers_.clear();
    send_.reset();
    recv_.reset();
    stream_transports_.clear();
  }

  // Connect answer, device, both transports, join.
  bool Join() {
    json connect = user_.Note("ZRTC:Client:Connect");
    // Note gives null when no answer came in time, so the type is tested before the key is read.
    if (!connect.is_object() || connect["connectResult"] != true) return false;
    room_id_ = connect.value("sRoomId", "");
    json caps = user_.RequestSync("ZRTC:Signal:GetRtpCapabilities", {{"sdkVersion", "9.9.9"}});
    if (caps["ok"] != true) return false;
    // The device is loaded before the transports are requested, since the capabilities sent below
    // are read from it.
    device_.Load(caps["data"]["rtpCapabilities"], options_, true);
    json s = user_.RequestSync("ZRTC:Signal:CreateWebRtcTransport", {{"forceTcp", false}, {"producing", true},
                                                                       {"consuming", false}});
    json r = user_.RequestSync("ZRTC:Signal:CreateWebRtcTransport",
                               {{"forceTcp", false}, {"producing", false}, {"consuming", true},
                                {"sctpCapabilities", device_.GetSctpCapabilities()}});
    if (s["ok"] != true || r["ok"] != true) return false;
    const json& sd = s["data"];
    const json& rd = r["data"];
    // The member takes ownership of the returned pointer. OnConnect tells the user's main
    // transports from subscription transports by comparing with send_ and recv_.
    send_.reset(device_.CreateSendTransport(this, sd["id"], sd["iceParameters"], sd["iceCandidates"],
                                            sd["dtlsParameters"], json(), sd["sctpParameters"], options_));
    recv_.reset(device_.CreateRecvTransport(this, rd["id"], rd["iceParameters"], rd["iceCandidates"],
                                            rd["dtlsParameters"], json(), rd["sctpParameters"], options_));
    json joined = user_.Request("ZRTC:Signal:JoinRoom", {{"device", {{"deviceType", "linux"}}},
                                                          {"rtpCapabilities", device_.GetRtpCapabilities()},
                                                          {"sctpCapabilities", device_.GetSctpCapabilities()}});
    // The join answer is queued under its own name, so it is found here even if it arrived before
    // the request's reply.
    join_answer_ = user_.Note("ZRTC:Signal:JoinRoom");
    return send_ && recv_ && joined["ok"] == true && join_answer_.is_object();
  }

  // The stream id the service gave the producer of `track`; empty when producing failed.
  std::string Produce(webrtc::MediaStreamTrackInterface* track, const std::vector<webrtc::RtpEncodingParameters>* enc,
                      const json& codecOptions, const json& appData) {
    // Cleared first, so that a refused request cannot hand back the id of an earlier stream.
    last_stream_id_.clear();
    // OnProduce has to run before this call returns, because last_stream_id_ is read straight
    // afterwards.
    std::unique_ptr<sfuclient::Producer> p(send_->Produce(this, track, enc, &codecOptions, appData));
    if (!p) return "";
    producers_.push_back(std::move(p));
    return last_stream_id_;
  }

  // Works like Produce, with OnProduceData filling last_stream_id_. The channel may open later,
  // which DataProducerOpen reports.
  std::string ProduceData(const std::string& label) {
    last_stream_id_.clear();
    std::unique_ptr<sfuclient::DataProducer> p(send_->ProduceData(this, label, "udp", true, 0, 0, {{"label", label}}));
    if (!p) return "";
    data_producers_.push_back(std::move(p));
    return last_stream_id_;
  }

  // Consumes what a "ZRTC:Client:Consumers" push (or a room audio channel) describes and resumes it.
  sfuclient::Consumer* Consume(json push, bool resume = true) {
    json rtp = push["rtpParameters"];
    std::unique_ptr<sfuclient::Consumer> c(recv_->Consume(this, push["consumerId"], push["streamId"], push["producerId"],
                                                          push["kind"], &rtp, push["appData"]));
    return Keep(std::move(c), resume);
  }

  // Takes ownership and returns a plain pointer that stays valid until this member is destroyed;
  // growth of the vector moves only the owning pointers. A null consumer is passed on as null.
  sfuclient::Consumer* Keep(std::unique_ptr<sfuclient::Consumer> c, bool resume = true) {
    if (!c) return nullptr;
    // The sink is attached before the resume request, so frames that follow the resume are counted
    // from the first.
    if (auto* video = VideoOf(c.get())) video->AddOrUpdateSink(&frames_, rtc::VideoSinkWants());
    if (resume) user_.Request("ZRTC:Signal:ResumeConsumer", {{"consumerId", c->GetId()}});
    consumers_.push_back(std::move(c));
    return consumers_.back().get();
  }

  sfuclient::DataConsumer* ConsumeData(const json& push) {
    std::unique_ptr<sfuclient::DataConsumer> c(
        recv_->ConsumeData(this, push["consumerId"], push["producerId"], push["label"], push["protocol"], json::object()));
    if (!c) return nullptr;
    data_consumers_.push_back(std::move(c));
    return data_consumers_.back().get();
  }

  // A subscription's own transport: its DTLS side goes with the request, the server's offer comes back.
  sfuclient::Consumer* SubscribeBySdp(const std::string& stream_id, const std::string& tid) {
    // The new transport is tied to the receive transport's id, so Join must have made that one.
    std::shared_ptr<sfuclient::StreamTransport> t = device_.CreateStreamTransport(recv_->GetId(), this, options_);
    if (!t) return nullptr;
    stream_transports_.push_back(t);
    user_.Request("ZRTC:Signal:SubscribeStreamsBySdp",
                  {{"subInfos", {{{"streamId", stream_id}, {"spatialLayer", 0}, {"subModel", 1},
                                  {"dtlsParameters", t->GetLocalDtlsParameters()}, {"appData", {{"tid", tid}}}}}},
                   {"appData", {{"noResume", 1}}}});
    json note = user_.Note("ZRTC:Client:ConsumerSdp");
    // The first waiting offer is taken from the queue and must carry the caller's tid, which pairs
    // it with this request. A timeout or another tid gives null.
    if (!note.is_object() || note["appData"]["tid"] != tid) return nullptr;
    t->SetId(note["streamId"]);
    std::unique_ptr<sfuclient::Consumer> c(t->Consume(this, note["consumerId"], note["consumerId"], note["streamId"],
                                                      "video", note["sdp"], json::object()));
    return Keep(std::move(c));
  }

  // Sends on the newest data producer, so a ProduceData call must have succeeded before.
  void SendData(const std::string& text) {
    data_producers_.back()->Send(webrtc::DataBuffer(text));
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  bool DataProducerOpen() { return data_open_.load(); }

  // Withdraws the stream of the producer made `index`-th (from 0), as the service's publishers do.
  bool Unpublish(size_t index) {
    if (index >= producers_.size() || !producers_[index]) return false;
    json reply = user_.RequestSync("ZRTC:Signal:CloseProduce", {{"producerId", producers_[index]->GetId()}});
    // The slot is emptied but not erased, so later indexes keep their meaning: after Unpublish(0),
    // Sender(0) is null and Sender(1) is still the second producer. This happens even when the
    // service refuses the request.
    producers_[index].reset();
    return reply["ok"] == true;
  }
  webrtc::RtpSenderInterface* Sender(size_t index) {
    return index < producers_.size() && producers_[index] ? producers_[index]->GetRtpSender() : nullptr;
  }

  User& user() { return user_; }
  // The call's estimate starts low and a busy machine sheds load: the last producer keeps its camera's size
  // (its frame rate gives way instead), so what is decoded shows that the service forwards it unchanged.
  bool KeepSizeOfLastProducer() {
    if (producers_.empty() || !producers_.back()->GetRtpSender()) return false;
    webrtc::RtpSenderInterface* sender = producers_.back()->GetRtpSender();
    // WebRTC expects SetParameters to get back what GetParameters last returned, so the current
    // set is read, changed in one field and written back.
    webrtc::RtpParameters parameters = sender->GetParameters();
    parameters.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
    return sender->SetParameters(parameters).ok();
  }
  const json& join_answer() const { return join_answer_; }
  sfuclient::SendTransport* send_transport() const { return send_.get(); }
  sfuclient::RecvTransport* recv_transport() const { return recv_.get(); }
  const std::string& room_id() const { return room_id_; }
  FrameCounter& frames() { return frames_; }

  // The transport client's listeners.
  bool OnConnect(sfuclient::Transport* transport, const json& dtlsParameters, const json&) override {
    // A subscription's own transport sent its DTLS side with the subscription.
    if (transport != send_.get() && transport != recv_.get()) return true;
    return user_.RequestSync("ZRTC:Signal:ConnectWebRtcTransport",
                             {{"transportId", transport->GetId()}, {"dtlsParameters", dtlsParameters}})
        .value("ok", false);
  }
  std::string OnProduce(sfuclient::SendTransport* transport, const std::string& kind, json rtpParameters,
                        const json& appData) override {
    json reply = user_.RequestSync(
        "ZRTC:Signal:Produce", {{"transportId", transport->GetId()}, {"kind", kind},
                                {"deviceType", appData.value("deviceType", 0)},
                                {"resolution", kind == "audio" ? "1" : appData.value("resolution", "")},
                                {"streamName", transport->GetId() + kind}, {"rtpParameters", rtpParameters},
                                {"appData", appData}});
    if (reply["ok"] != true) return "";
    // Two ids come back: the stream id is kept for the test, while the producer id is returned to
    // the transport. An empty return tells it that the service refused.
    last_stream_id_ = reply["data"].value("streamId", "");
    return reply["data"].value("producerId", "");
  }
  std::string OnProduceData(sfuclient::SendTransport* transport, const json& sctpStreamParameters,
                            const std::string& label, const std::string& protocol, const json& appData) override {
    json reply = user_.RequestSync("ZRTC:Signal:DataProduce",
                                   {{"transportId", transport->GetId()}, {"label", label}, {"protocol", protocol},
                                    {"sctpStreamParameters", sctpStreamParameters}, {"appData", appData}});
    if (reply["ok"] != true) return "";
    last_stream_id_ = reply["data"].value("streamId", "");
    return reply["data"].value("producerId", "");
  }
  // One flag serves all data producers: the first to open sets it, and it stays set.
  void OnOpen(sfuclient::DataProducer*) override { data_open_ = true; }
  void OnMessage(sfuclient::DataConsumer*, const webrtc::DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is built from pointer and length, so zero bytes inside a message are kept.
    messages_.emplace_back(buffer.data.cdata<char>(), buffer.size());
  }

 private:
  static webrtc::VideoTrackInterface* VideoOf(sfuclient::Consumer* c) {
    auto* track = c->GetTrack();
    if (!track || track->kind() != webrtc::MediaStreamTrackInterface::kVideoKind) return nullptr;
    return static_cast<webrtc::VideoTrackInterface*>(track);
  }

  // Not owned: the options must outlive this object, since Join and SubscribeBySdp use them.
  sfuclient::PeerConnection::Options* options_;
  User user_;
  sfuclient::Device device_;
  std::unique_ptr<sfuclient::SendTransport> send_;
  std::unique_ptr<sfuclient::RecvTransport> recv_;
  std::vector<std::shared_ptr<sfuclient::StreamTransport>> stream_transports_;
  std::vector<std::unique_ptr<sfuclient::Producer>> producers_;
  std::vector<std::unique_ptr<sfuclient::DataProducer>> data_producers_;
  std::vector<std::unique_ptr<sfuclient::Consumer>> consumers_;
  std::vector<std::unique_ptr<sfuclient::DataConsumer>> data_consumers_;
  FrameCounter frames_;
  // Guards messages_, which OnMessage fills and Messages copies out for the test.
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::atomic<bool> data_open_{false};
  json join_answer_;
  std::string room_id_;
  std::string last_stream_id_;
};

}  // namespace brisvel_test

#endif  // TEST_SERVICE_SERVICE_TEST_MEMBER_H_
