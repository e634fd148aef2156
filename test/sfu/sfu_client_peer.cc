// The room client's side of a media-server session, behind JSON lines: a device, a send and a receive
// transport, a data producer and an audio producer, a consumer and a data consumer. Commands arrive on
// standard input; events and the listener's requests to the server go to standard output, and the answers
// to those requests (connect, produce, produceData) are read back from standard input on the same thread.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "Logger.h"
#include <cstdio>
#include "api/audio_options.h"
#include "pc/test/peer_connection_test_util.h"
#include "pc/audio_track.h"
#include "rtc_base/logging.h"
#include "sfuclient.h"

namespace {

using json = nlohmann::json;
using namespace sfuclient;

// Runs a command loop that lets another process drive one client session step by step. Run reads
// an object per line, acts on the device or a transport, and emits an event with the outcome. When
// a transport needs the server in the middle of such a step, Room emits a request through Ask and
// takes the next input line as its answer, so the driver must reply before it sends another
// command. This mutex keeps output lines whole when callbacks and the loop emit at the same time.
std::mutex outLock;

void Emit(const json& event) {
  std::lock_guard<std::mutex> guard(outLock);
  // dump() escapes line breaks inside strings, so one event is always one line, and endl flushes
  // it so that a driver waiting on a pipe sees it at once.
  std::cout << event.dump() << std::endl;
}

// The next command; an empty object at end of input.
json ReadCommand() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json parsed = json::parse(line, nullptr, false);
    // Valid JSON that is not an object, such as [1], is reported like broken text, and reading
    // goes on with the next line.
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    Emit({{"ev", "error"}, {"what", "unreadable command"}});
  }
  // The empty object makes Run quit, through its default for "cmd", and makes Ask report no
  // answer.
  return json::object();
}

// The answer the server stand-in gives to one request.
json Ask(json request) {
  Emit(request);
  json reply = ReadCommand();
  // Whatever line comes next is used up here. If it is not a reply, the callers fall back to their
  // defaults: false for connect, an empty id for produce and produceData.
  return reply.value("cmd", "") == "reply" ? reply : json::object();
}

class Room : public SendTransport::Listener,
             public Producer::Listener,
             public Consumer::Listener,
             public DataProducer::Listener,
             public DataConsumer::Listener {
 public:
  // The callback blocks until the driver answers, and a reply without "ok" counts as a refusal.
  bool OnConnect(Transport* transport, const json& dtlsParameters, const json& srtpParameters) override {
    json reply = Ask({{"ev", "connect"},
                      {"transportId", transport->GetId()},
                      {"dtlsParameters", dtlsParameters},
                      {"srtpParameters", srtpParameters}});
    return reply.value("ok", false);
  }
  void OnConnectionStateChange(Transport* transport, const std::string& state) override {
    Emit({{"ev", "state"}, {"transportId", transport->GetId()}, {"state", state}});
  }
  void OnSelectAdapterChange(Transport*, rtc::AdapterInfo) override {}
  void OnAdapterInfo(Transport*, const std::vector<rtc::NetWorkInfo>&) override {}
  void OnMediaNetWorkChange(Transport*, bool) override {}
  std::string OnProduce(SendTransport*, const std::string& kind, json rtpParameters, const json&) override {
    return Ask({{"ev", "produce"}, {"kind", kind}, {"rtpParameters", rtpParameters}}).value("id", "");
  }
  std::string OnProduceData(SendTransport*, const json& sctpStreamParameters, const std::string& label,
                            const std::string& protocol, const json&) override {
    return Ask({{"ev", "produceData"},
                {"sctpStreamParameters", sctpStreamParameters},
                {"label", label},
                {"protocol", protocol}})
        .value("id", "");
  }

  void OnTransportClose(Producer* p) override { Emit({{"ev", "producerTransportClose"}, {"id", p->GetId()}}); }
  void OnSceneChanged(Producer*, int, bool) override {}
  void OnKeyFrameRequested(Producer*) override {}
  void OnTargetBitrateUpdated(Producer*, unsigned int) override {}

  void OnTransportClose(Consumer* c) override { Emit({{"ev", "consumerTransportClose"}, {"id", c->GetId()}}); }
  void OnFirstPacketReceived(Consumer*) override {}
  void OnFirstFrameDecoded(Consumer*) override {}
  void OnSEIMessageReceived(Consumer*, const std::string&) override {}

  void OnOpen(DataProducer* d) override { Emit({{"ev", "dataProducerOpen"}, {"id", d->GetId()}}); }
  void OnClose(DataProducer* d) override { Emit({{"ev", "dataProducerClose"}, {"id", d->GetId()}}); }
  void OnBufferedAmountChange(DataProducer*, uint64_t) override {}
  void OnTransportClose(DataProducer* d) override { Emit({{"ev", "dataProducerTransportClose"}, {"id", d->GetId()}}); }

  void OnConnecting(DataConsumer*) override {}
  void OnOpen(DataConsumer* d) override { Emit({{"ev", "dataConsumerOpen"}, {"id", d->GetId()}}); }
  void OnClosing(DataConsumer*) override {}
  void OnClose(DataConsumer* d) override { Emit({{"ev", "dataConsumerClose"}, {"id", d->GetId()}}); }
  void OnMessage(DataConsumer* d, const webrtc::DataBuffer& buffer) override {
    // Built from pointer and length, since a message need not end in a zero byte.
    Emit({{"ev", "message"}, {"id", d->GetId()}, {"text", std::string(buffer.data.cdata<char>(), buffer.size())}});
  }
  void OnTransportClose(DataConsumer* d) override { Emit({{"ev", "dataConsumerTransportClose"}, {"id", d->GetId()}}); }
};

// One transport's server parameters from a command.
struct ServerParameters {
  // Keys that a command leaves out become an empty id or null JSON, so a transport without SCTP
  // needs no special form.
  explicit ServerParameters(const json& c)
      : id(c.value("id", "")),
        ice(c.value("iceParameters", json())),
        candidates(c.value("iceCandidates", json())),
        dtls(c.value("dtlsParameters", json())),
        sctp(c.value("sctpParameters", json())) {}
  std::string id;
  json ice, candidates, dtls, sctp;
};

int Run() {
  // Comes before any other use of the library and is paired with Cleanup at the end.
  Initialize();
  // The engine's and the library's log on standard error, for debugging a failed run.
  if (std::getenv("BRISVEL_SFU_TOOL_LOG")) {
    // A sink of our own: the engine's configuration decides whether the system log echoes.
    struct StderrSink : rtc::LogSink {
      void OnLogMessage(const std::string& message) override { std::fputs(message.c_str(), stderr); }
    };
    // Static because the log keeps a pointer to the sink and it is not removed again, so it must
    // outlive this function's other locals.
    static StderrSink sink;
    rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
    Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
    Logger::SetDefaultHandler();
  }
  // Declared before the transports and everything made from them, so their listener is destroyed
  // after them. The factory and the options come early for the same reason.
  Room room;
  // Gathers on loopback, where the media-server stand-in listens (the default factory skips loopback).
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = webrtc::test::CreateLoopbackFactory();
  PeerConnection::Options options;
  options.factory = factory.get();
  Device device;
  std::unique_ptr<SendTransport> sendTransport;
  std::unique_ptr<RecvTransport> recvTransport;
  std::unique_ptr<DataProducer> dataProducer;
  std::unique_ptr<Producer> producer;
  std::unique_ptr<Consumer> consumer;
  std::unique_ptr<DataConsumer> dataConsumer;
  rtc::scoped_refptr<webrtc::AudioTrack> mic =
      webrtc::AudioTrack::Create("mic", webrtc::LocalAudioSource::Create(cricket::AudioOptions()));

  Emit({{"ev", "ready"}});
  while (true) {
    json c = ReadCommand();
    // A command without "cmd" ends the loop just as "quit" does, which also covers the end of
    // input.
    const std::string cmd = c.value("cmd", "quit");
    try {
      if (cmd == "quit") {
        break;
      } else if (cmd == "load") {
        device.Load(c.value("routerRtpCapabilities", json::object()), &options, true);
        // The driver gets the capabilities back because the server's side of the session has to be
        // set up to match them.
        Emit({{"ev", "loaded"},
              {"rtpCapabilities", device.GetRtpCapabilities()},
              {"sctpCapabilities", device.GetSctpCapabilities()},
              {"canProduceAudio", device.CanProduce("audio")}});
      } else if (cmd == "createSendTransport") {
        ServerParameters p(c);
        // A repeated command replaces the earlier transport.
        sendTransport.reset(
            device.CreateSendTransport(&room, p.id, p.ice, p.candidates, p.dtls, json(), p.sctp, &options));
        Emit({{"ev", "created"}, {"id", sendTransport->GetId()}});
      } else if (cmd == "createRecvTransport") {
        ServerParameters p(c);
        recvTransport.reset(
            device.CreateRecvTransport(&room, p.id, p.ice, p.candidates, p.dtls, json(), p.sctp, &options));
        Emit({{"ev", "created"}, {"id", recvTransport->GetId()}});
      } else if (cmd == "produceData" && sendTransport) {
        // The driver sees the "produceData" request first and must answer it; the "dataProducer"
        // event follows once the call returns. The id in it is the one from that answer.
        dataProducer.reset(sendTransport->ProduceData(&room, c.value("label", "chat"), "", true, 0, 0, json::object()));
        Emit({{"ev", "dataProducer"},
              {"ok", dataProducer != nullptr},
              {"id", dataProducer ? dataProducer->GetId() : ""},
              {"sctpStreamParameters", dataProducer ? dataProducer->GetSctpStreamParameters() : json()}});
      } else if (cmd == "produceAudio" && sendTransport) {
        // Uses the one mic track made at the start, with no encodings or codec options given.
        producer.reset(sendTransport->Produce(&room, mic.get(), nullptr, nullptr, json::object()));
        Emit({{"ev", "producer"},
              {"ok", producer != nullptr},
              {"id", producer ? producer->GetId() : ""},
              {"localId", producer ? producer->GetLocalId() : ""}});
      } else if (cmd == "send" && dataProducer) {
        // "ok" is only what Send returned; arrival shows as a "message" event on the receiving
        // side.
        bool ok = dataProducer->Send(webrtc::DataBuffer(c.value("text", "")));
        Emit({{"ev", "sent"}, {"ok", ok}});
      } else if (cmd == "consume" && recvTransport) {
        // A local copy, because Consume takes the parameters by non-const pointer.
        json rtp = c.value("rtpParameters", json::object());
        consumer.reset(recvTransport->Consume(&room, c.value("id", ""), c.value("streamId", ""),
                                              c.value("producerId", ""), c.value("kind", ""), &rtp, json::object()));
        Emit({{"ev", "consumer"},
              {"ok", consumer != nullptr},
              {"id", consumer ? consumer->GetId() : ""},
              {"kind", consumer ? consumer->GetKind() : ""}});
      } else if (cmd == "consumeData" && recvTransport) {
        dataConsumer.reset(recvTransport->ConsumeData(&room, c.value("id", ""), c.value("producerId", ""),
                                                      c.value("label", "chat"), "", json::object()));
        Emit({{"ev", "dataConsumer"},
              {"ok", dataConsumer != nullptr},
              {"id", dataConsumer ? dataConsumer->GetId() : ""},
              {"sctpStreamParameters", dataConsumer ? dataConsumer->GetSctpStreamParameters() : json()}});
      } else {
        // Commands whose transport or data producer does not exist yet also end here: "send"
        // before a successful "produceData" gives this error and changes nothing.
        Emit({{"ev", "error"}, {"what", "unknown or out-of-order command " + cmd}});
      }
    } catch (const std::exception& e) {
      // An exception from the library or from reading a field fails only this command; the loop
      // goes on with the objects it has.
      Emit({{"ev", "error"}, {"cmd", cmd}, {"what", e.what()}});
    }
  }

  // Leaving as the room client does: close the transports, then let the objects and transports go.
  if (sendTransport) sendTransport->Close();
  if (recvTransport) recvTransport->Close();
  // Producers and consumers are released before the transports they were made from.
  dataProducer.reset();
  producer.reset();
  consumer.reset();
  dataConsumer.reset();
  sendTransport.reset();
  recvTransport.reset();
  Cleanup();
  // The last line of an ordinary run, by which a driver can tell it from a crash.
  Emit({{"ev", "bye"}});
  return 0;
}

}  // namespace

int main() { return Run(); }
