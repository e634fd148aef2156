// Test fixtures of the handler suites: a recording transport, the media server's JSON parameters, a loopback
// factory shared by every handler of a test, and subclasses that open the handlers' state to the tests.
#ifndef SFUCLIENT_HANDLERTESTSUPPORT_H_
#define SFUCLIENT_HANDLERTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Handler.h"
#include "Logger.h"
#include "ortc.h"
#include "pc/test/peer_connection_test_util.h"
#include "rtc_base/logging.h"
#include "sdpcodec/sdpcodec.h"

namespace sfuclient {
namespace testing_support {

using nlohmann::json;

// Stores what a handler reports so that tests can check it afterwards. Events may come from engine
// threads, so each callback takes the mutex; a test that reads a field directly while a handler is
// alive should lock it too.
class RecordingTransport : public Handler::PrivateListener {
 public:
  bool OnConnect(json& dtlsParameters, json& srtpParameters) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++connects;
    dtls = dtlsParameters;
    srtp = srtpParameters;
    // Runs after the parameters are stored and before connectAnswer is read, so the hook can
    // inspect them or change the answer. The mutex is held and not recursive: a hook that calls
    // States() or locks it again would deadlock.
    if (onConnect) onConnect();
    return connectAnswer;
  }
  void OnConnectionStateChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  void OnSelectAdapterChange(rtc::AdapterInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the name is kept, and for adapter lists below only their length.
    adapters.push_back(info.name);
  }
  void OnAdapterInfo(std::vector<rtc::NetWorkInfo> list) override {
    std::lock_guard<std::mutex> lock(mutex);
    adapterLists.push_back(list.size());
  }
  void OnMediaNetWorkChange(bool flag) override {
    std::lock_guard<std::mutex> lock(mutex);
    mediaNetwork.push_back(flag);
  }
  std::vector<webrtc::PeerConnectionInterface::IceConnectionState> States() {
    // Returns a copy made under the lock, so the caller can walk it while new states arrive.
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }

  std::mutex mutex;
  int connects = 0;
  json dtls;
  json srtp;
  // Becomes the return value of OnConnect; set it to false to play a transport that did not
  // connect.
  bool connectAnswer = true;
  std::function<void()> onConnect;
  std::vector<webrtc::PeerConnectionInterface::IceConnectionState> states;
  std::vector<std::string> adapters;
  std::vector<size_t> adapterLists;
  std::vector<bool> mediaNetwork;
};

// Every line of the engine's log while it lives.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture() {
    // The level is shared by the whole process, so it is saved before being changed. Nested
    // captures must end in reverse order: if the outer one ended first, the inner one would later
    // restore LOG_DEBUG, the level it found.
    previousLevel = Logger::GetLogLevel();
    Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
    rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE);
  }
  ~LogCapture() override {
    // Detach first, so that no message reaches the sink once its members start to be destroyed.
    rtc::LogMessage::RemoveLogToStream(this);
    Logger::SetLogLevel(previousLevel);
  }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  bool Contains(const std::string& text) {
    // Searches a copy, so logging is not blocked meanwhile. The text must lie within a single
    // message; an empty text matches as soon as one message exists.
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  Logger::LogLevel previousLevel;
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The media server's side of a transport: an ICE-lite endpoint on loopback.
inline json ServerIce() {
  return {{"usernameFragment", "srvufrag0123"}, {"password", "srvpassword0123456789abc"}, {"iceLite", true}};
}
inline json ServerCandidates() {
  // An array with a single host candidate.
  return json::parse(R"([{"foundation": "udpcandidate", "ip": "127.0.0.1", "port": 40000,
      "priority": 1076302079, "protocol": "udp", "type": "host"}])");
}
inline json ServerDtls() {
  // The role starts as "auto"; when local DTLS parameters are found, Handler::SetupTransport
  // passes a definite role to the remote SDP.
  return json::parse(R"({"role": "auto", "fingerprints": [{"algorithm": "sha-256", "value":
      "5F:7A:C3:21:9B:0D:44:E8:12:6C:AB:39:F0:8E:57:D1:2A:B4:66:C9:03:7F:E2:18:9D:45:BB:70:C6:1E:83:F5"}]})");
}
// OS and MIS equal the client's own Handler::SctpNumStreams.
inline json ServerSctp() { return {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}}; }

// Adds no behaviour: it inherits the constructors and makes protected members public, so tests
// exercise the real SendHandler. A protected member that a test needs has to be listed here.
class SendHandlerForTest : public SendHandler {
 public:
  using SendHandler::SendHandler;
  using Handler::hasDataChannelMediaSection;
  using Handler::mapMidTransceiver;
  using Handler::nextSendSctpStreamId;
  using Handler::pc;
  using Handler::remoteSdp;
  using Handler::transportReady;
};

class RecvHandlerForTest : public RecvHandler {
 public:
  using RecvHandler::RecvHandler;
  using Handler::hasDataChannelMediaSection;
  using Handler::mapMidTransceiver;
  using Handler::nextSendSctpStreamId;
  using Handler::pc;
  using Handler::remoteSdp;
  using Handler::transportReady;
};

// Leaves the data channel members protected, unlike the two classes above.
class StreamHandlerForTest : public StreamHandler {
 public:
  using StreamHandler::StreamHandler;
  using Handler::mapMidTransceiver;
  using Handler::pc;
  using Handler::remoteSdp;
  using Handler::transportReady;
};

// One loopback factory per test; the options hand it to every handler.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = webrtc::test::CreateLoopbackFactory();
    // Ends SetUp on failure, before the options are filled in.
    ASSERT_TRUE(factory);
    options.factory = factory.get();
    options.waitTimeoutMs = 10000;
  }
  // Runs after the test body, so handlers local to the body are already destroyed. One stored as a
  // fixture member would still be alive when this reference is dropped.
  void TearDown() override { factory = nullptr; }

  // Router capabilities equal to the engine's own, as a server offering everything the client has, but
  // preferring Opus as media servers do.
  json ExtendedCaps() {
    json local = Handler::GetNativeRtpCapabilities(&options);
    // A deep copy, so reordering the remote codecs leaves the local ones as they are.
    json remote = local;
    json& codecs = remote["codecs"];
    for (size_t i = 0; i < codecs.size(); ++i) {
      if (codecs[i]["mimeType"] == "audio/opus") {
        // Copied out first, because erase shifts the later elements and the entry would be lost.
        // With codecs [A, opus, B] the result is [opus, A, B]; the others keep their order, and a
        // list without Opus stays unchanged.
        json opus = codecs[i];
        codecs.erase(codecs.begin() + static_cast<long>(i));
        codecs.insert(codecs.begin(), opus);
        break;
      }
    }
    return ortc::getExtendedRtpCapabilities(local, remote);
  }

  rtc::scoped_refptr<webrtc::AudioTrackInterface> AudioTrack(const std::string& id = "mic") {
    // The temporary source reference lasts until the end of this statement; after that the track
    // keeps its source alive. Each call creates a new source, so tracks do not share one.
    return factory->CreateAudioTrack(id, factory->CreateAudioSource(cricket::AudioOptions()).get());
  }
  rtc::scoped_refptr<webrtc::VideoTrackInterface> VideoTrack(const std::string& id = "cam") {
    return factory->CreateVideoTrack(id, factory->CreateVideoSource(false).get());
  }

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  PeerConnection::Options options;
  RecordingTransport transport;
};

// The media sections of an SDP text, parsed.
inline json Media(const std::string& sdp) { return sdpcodec::parse(sdp).value("media", json::array()); }

}  // namespace testing_support
}  // namespace sfuclient

#endif  // SFUCLIENT_HANDLERTESTSUPPORT_H_
