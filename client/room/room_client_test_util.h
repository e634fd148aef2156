// Test helpers of the room client: a scripted signalling client in place of the network one (the real
// signalling manager still runs above it), a listener that records every report, and a fixture tying them
// to a fresh room client.
#ifndef CLIENT_ROOM_ROOM_CLIENT_TEST_UTIL_H_
#define CLIENT_ROOM_ROOM_CLIENT_TEST_UTIL_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/room/room_client.h"
#include "client/signal/signal_client.h"
#include "client/signal/signal_manager_new.h"
#include "client/stream/transport_test_util.h"
#include "rtc_base/fake_clock.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace zrtc {
namespace testing_util {

// The server's side of one request: a status-1 reply with `data`, or a failure with an SDK code.
struct ScriptedReply {
  // A default-constructed reply is a success with data `{}`, which answer() returns while no
  // responder is set, so a test scripts only the requests it cares about.
  bool ok = true;
  std::string data = "{}";
  int code = -1500;
  // The escaped quotes are part of the text: the error callback gets a JSON string literal, not a
  // bare word.
  std::string message = "\"refused\"";
  // A blocking request first waits this long for the manager's interrupt (events "interrupted" or "waited").
  int waitMs = 0;
  // Both factories fill the members in declaration order and leave waitMs at 0; a member inserted
  // between the existing ones would shift these values. A test that wants a wait sets waitMs on
  // the returned reply.
  static ScriptedReply Data(const nlohmann::json& data) { return {true, data.dump(), 0, ""}; }
  static ScriptedReply Fail(int code) { return {false, "", code, "\"refused\""}; }
};

// What the scripted clients of one test share: every call they saw and the test's answers.
class SignalScript {
 public:
  // One request as the client received it. If the text did not parse, `body` is nlohmann's
  // discarded value, so check is_object() before reading members; `sync` tells RequestSync from
  // Request.
  struct Call {
    std::string name;
    nlohmann::json body;
    bool sync = false;
  };
  using Responder = std::function<ScriptedReply(const std::string& name, const nlohmann::json& body)>;

  // Takes effect from the next request on; a request already in answer() keeps the responder it
  // copied. An empty function brings the default replies back.
  void setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
  }
  // The getters return copies, so a test can walk the result while other threads go on recording.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Filters the copy made by calls() and must not lock mutex_ itself: the mutex is not recursive
  // and calls() takes it.
  std::vector<Call> callsNamed(const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
  }
  // The connect of the latest client: its host and parameters.
  std::string host() {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
  }
  std::map<std::string, std::string> query() {
    std::lock_guard<std::mutex> lock(mutex_);
    return query_;
  }
  int connects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_;
  }
  // Forgets the calls and events seen so far.
  void clear() {
    // Only calls and events go. The responder, the sinks, the registered names, the last host and
    // query and the connect count stay, so compare connects() with an earlier reading rather than
    // with zero.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    events_.clear();
  }

  // Calls into the latest client's sinks, as its network thread would.
  void push(const std::string& name, const std::string& data) {
    // The sink is copied under the lock and run after it is released. What it triggers may send a
    // request or log an event on this script, and that would deadlock on mutex_ if it were still
    // held. stats() and error() follow the same pattern.
    client::signal::SignalClient::ResponseSink sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = response_;
    }
    // Before OnResponse, or after the client's Clear(), there is no sink and the push is dropped
    // silently. The sink runs on the thread of the test that calls push().
    if (sink) sink(name, data);
  }
  void stats(client::signal::SignalStats stat, const std::string& text) {
    client::signal::SignalClient::StatsSink sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = stats_;
    }
    if (sink) sink(stat, text);
  }
  void error(const std::string& name, int code, const std::string& text) {
    client::signal::SignalClient::ErrorCallback sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = error_;
    }
    if (sink) sink(name, code, text);
  }

  // Used by the scripted client.
  ScriptedReply answer(const std::string& name, const std::string& body, bool sync) {
    // Parsing without exceptions keeps a malformed body from throwing here; it is recorded as a
    // discarded value instead.
    Call call{name, nlohmann::json::parse(body, nullptr, false), sync};
    Responder responder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the responder runs, so a responder that looks at calls() already finds the
      // request it is answering, as the last one if no other thread sends.
      calls_.push_back(call);
      responder = responder_;
    }
    // Runs outside the lock, which lets a responder use push(), calls() or event() on the same
    // script.
    return responder ? responder(name, call.body) : ScriptedReply();
  }
  void event(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // Host, query, count and the "connect" event change under one lock, so a test that sees the
  // event also reads the parameters that belong to it.
  void connected(const std::string& host, const std::map<std::string, std::string>& query) {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = host;
    query_ = query;
    ++connects_;
    events_.push_back("connect");
  }
  // A null pointer leaves that sink as it is, so each OnXxx of the client can install its own
  // without touching the other two. A pointer to an empty function does replace the sink.
  void sinks(client::signal::SignalClient::ResponseSink* r, client::signal::SignalClient::StatsSink* s,
             client::signal::SignalClient::ErrorCallback* e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r) response_ = *r;
    if (s) stats_ = *s;
    if (e) error_ = *e;
  }
  void clearSinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = nullptr;
    stats_ = nullptr;
    error_ = nullptr;
  }
  void registerName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.push_back(name);
  }

  // IsConnected() returns this whatever Connect and DisConnect did; a test that wants a dead link
  // sets it to false by hand.
  bool linkConnected = true;

 private:
  std::mutex mutex_;
  Responder responder_;
  std::vector<Call> calls_;
  std::vector<std::string> events_;
  std::vector<std::string> registered_;
  std::string host_;
  std::map<std::string, std::string> query_;
  int connects_ = 0;
  client::signal::SignalClient::ResponseSink response_;
  client::signal::SignalClient::StatsSink stats_;
  client::signal::SignalClient::ErrorCallback error_;
};

// Holds no state of its own beyond the script pointer, so successive clients of one test write
// into one continuous log. The script is not owned and must outlive every client, whose destructor
// still logs to it.
class ScriptedSignalClient : public client::signal::SignalClient {
 public:
  explicit ScriptedSignalClient(SignalScript* script) : script_(script) {}
  ~ScriptedSignalClient() override { script_->event("deleted"); }

  // Opens nothing and reports nothing back: a test that needs an incoming message after the
  // connect sends it with push(). The three unnamed strings are not recorded.
  void Connect(const std::string& url, const std::map<std::string, std::string>& query, const std::string&,
               const std::string&, const std::string&) override {
    script_->connected(url, query);
  }
  void DisConnect() override { script_->event("disconnect"); }
  void OnResponse(const ResponseSink& sink) override {
    // sinks() takes non-const pointers, hence the local copy; the script then copies the function
    // again, so the pointer need not live past the call.
    ResponseSink s = sink;
    script_->sinks(&s, nullptr, nullptr);
  }
  void Request(const std::string& name, const std::string& body, const SuccessCallback& ok,
               const ErrorCallback& err) override {
    // The callback runs on the caller's thread before Request returns, unlike a network client's
    // later answer. waitMs is ignored here; only RequestSync waits.
    ScriptedReply reply = script_->answer(name, body, false);
    if (reply.ok) {
      if (ok) ok(reply.data);
    } else if (err) {
      err(name, reply.code, reply.message);
    }
  }
  void RequestSync(const std::string& name, const std::string& body, const SuccessCallback& ok,
                   const ErrorCallback& err) override {
    ScriptedReply reply = script_->answer(name, body, true);
    // The call is already in the script when the wait starts, so a test can watch calls() and then
    // interrupt. With waitMs 500 and an interrupt after 50 ms the event is "interrupted"; without
    // one it is "waited" after 500 ms. In both cases the scripted reply is still delivered below.
    if (reply.waitMs > 0) script_->event(event_.Wait(reply.waitMs) ? "interrupted" : "waited");
    if (reply.ok) {
      if (ok) ok(reply.data);
    } else if (err) {
      err(name, reply.code, reply.message);
    }
  }
  void OnStats(const StatsSink& sink) override {
    StatsSink s = sink;
    script_->sinks(nullptr, &s, nullptr);
  }
  void OnError(const ErrorCallback& sink) override {
    ErrorCallback e = sink;
    script_->sinks(nullptr, nullptr, &e);
  }
  void RegisterResponse(const std::string&, const std::string& name) override { script_->registerName(name); }
  void Clear() override {
    // The sinks live in the script, not in the client, so an older client has to be cleared before
    // a newer one installs its own; the other order would wipe the new sinks.
    script_->event("clear");
    script_->clearSinks();
  }
  void SetTimeOut(long ms) override { script_->event("timeout " + std::to_string(ms)); }
  bool IsConnected() override { return script_->linkConnected; }
  client::signal::SignalNetWorkStats UpdateNewWorkInfo(const std::vector<client::signal::ZRTCNetWorkInfo>& infos,
                                                       float limit) override {
    // The first selected record decides and later ones are not looked at. A lower score is better
    // and the limit itself counts as weak: with limit 300, a score of 299 is good and 300 is weak.
    // With no selected record the result is unknown.
    for (const auto& info : infos)
      if (info.isSelect) return info.score < limit ? client::signal::kSignalNetGood : client::signal::kSignalNetWeak;
    return client::signal::kSignalNetUnknown;
  }
  void SetOnline(bool online) override { script_->event(online ? "online" : "offline"); }

 private:
  SignalScript* const script_;
};

// Every report of the room client, in order; waits are bounded so a missing report fails the test.
class RecordingListener : public client::room::RoomClient::Listener {
 public:
  struct Response {
    int code;
    int type;
    std::string json;
  };
  // A consumer reported new (with its track's kind) or closed (with the kind name given).
  struct ConsumerReport {
    std::string kind;
    std::string peerId;
    std::string streamId;
    bool producerPaused;
  };

  std::string OnStartConnection() override {
    record([&] { startConnections++; });
    return bindAddress;
  }
  void OnNetworkState(const std::vector<client::room::ZRTCNetWorkInfo>& infos) override {
    record([&] { networkLists.push_back(infos); });
  }
  void OnNetworkState(const std::string& state) override { record([&] { networkStates.push_back(state); }); }
  void OnSignalWorkWeak() override { record([&] { weakSignals++; }); }
  void OnRoomResponse(int code, int type, std::string json) override {
    record([&] { responses.push_back({code, type, json}); });
  }
  void OnNewConsumer(webrtc::MediaStreamTrackInterface* track, std::string peerId, std::string streamId,
                     bool producerPaused) override {
    // The track is asked before the lock is taken, so no call into the engine happens under
    // `mutex`. A null track is recorded with an empty kind.
    const std::string kind = track ? track->kind() : std::string();
    record([&] { newConsumers.push_back({kind, peerId, streamId, producerPaused}); });
  }
  void OnNewDataConsumer(std::string, std::string) override {}
  void OnDataMessage(std::string, std::string, unsigned char*, unsigned long, bool) override {}
  void OnProducerClosed(std::string, std::string) override {}
  void OnConsumerClosed(std::string kind, std::string peerId, std::string streamId) override {
    // A close carries no pause state, so the last field is a filler and says nothing about the
    // producer.
    record([&] { closedConsumers.push_back({kind, peerId, streamId, false}); });
  }
  void OnDataConsumerClosed(std::string, std::string) override {}
  void OnSelectAdapterChange(rtc::AdapterInfo info) override { record([&] { adapters.push_back(info); }); }
  void OnKeyFrameRequested(std::string) override {}
  void OnTargetBitrateUpdated(std::string, unsigned int) override {}
  void OnMediaNetWorkChange(bool changed) override { record([&] { mediaChanges.push_back(changed); }); }
  void OnSEIMessageReceived(const std::string&, const std::string&) override {}
  void OnChangeVideoEncoderFromH265toH264() override { record([&] { h265Fallbacks++; }); }

  // True once a response of this type arrived (within `ms` of real time: the room thread's own pace).
  bool waitFor(int type, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    // Responses that arrived before the call count too; to wait for a fresh one of the same type,
    // call clear() first. The wait uses the standard library's clock, so an rtc fake clock neither
    // shortens nor freezes it. The predicate runs with `mutex` held and so must not call
    // snapshot().
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const Response& r : responses)
        if (r.type == type) return true;
      return false;
    });
  }
  std::vector<ConsumerReport> newConsumersSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return newConsumers;
  }
  std::vector<ConsumerReport> closedConsumersSnapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return closedConsumers;
  }
  std::vector<Response> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return responses;
  }
  std::vector<std::pair<int, int>> codes() {
    std::vector<std::pair<int, int>> out;
    // The pairs are (code, type), in order of arrival.
    for (const Response& r : snapshot()) out.emplace_back(r.code, r.type);
    return out;
  }
  void clear() {
    // mediaChanges, the three counters and bindAddress survive a clear.
    std::lock_guard<std::mutex> lock(mutex);
    responses.clear();
    newConsumers.clear();
    closedConsumers.clear();
    networkStates.clear();
    networkLists.clear();
    adapters.clear();
  }

  // The fields below are public, but engine threads append to them: hold this mutex when reading
  // one directly, or use a snapshot method.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Response> responses;
  std::vector<ConsumerReport> newConsumers;
  std::vector<ConsumerReport> closedConsumers;
  std::vector<std::string> networkStates;
  std::vector<std::vector<client::room::ZRTCNetWorkInfo>> networkLists;
  std::vector<rtc::AdapterInfo> adapters;
  std::vector<bool> mediaChanges;
  int startConnections = 0;
  int weakSignals = 0;
  int h265Fallbacks = 0;
  std::string bindAddress;

 private:
  template <typename F>
  void record(F f) {
    {
      // Every recording override goes through here. The lambda runs under the lock, so it must
      // only store; the notification comes after the unlock so that a woken waitFor() can take the
      // mutex at once.
      std::lock_guard<std::mutex> lock(mutex);
      f();
    }
    cv.notify_all();
  }
};

// Fake time for a part of a test while the engine's threads run: rtc::ScopedFakeClock (which installs a time
// that outlives it, for the threads still reading it as the scope ends), starting at the time it replaces, so
// timers already armed stay ahead.
class LastingFakeClock : public rtc::ScopedFakeClock {
 public:
  // The argument is evaluated before the base class constructor installs the fake clock, so it
  // reads the time being replaced. Reading it in the constructor's body would return the fake
  // clock's own time.
  LastingFakeClock() : LastingFakeClock(rtc::TimeMicros()) {}

 private:
  explicit LastingFakeClock(int64_t startUs) { SetTimeUs(startUs); }
};

// The room client's event reports, in order.
class ReportRecorder {
 public:
  struct Report {
    std::string event;
    std::vector<std::string> items;
  };
  client::room::RoomClient::ReportSink sink() {
    // The sink holds a bare `this`, so the recorder has to outlive the client it is attached to.
    // The user info is dropped and the items are copied.
    return [this](const std::string& event, const client::UserInfo&, std::vector<std::string>& items) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({event, items});
    };
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }
  std::vector<Report> named(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Report> out;
    for (const Report& r : reports_)
      if (r.event == event) out.push_back(r);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Report> reports_;
};

// The server's ordinary answers of a join; a test replaces the ones it is about.
inline ScriptedReply DefaultReply(const std::string& name, const nlohmann::json& body) {
  // answer() does not use these replies on its own; a test installs this function as the
  // responder, or calls it from its own responder for the names it does not script.
  if (name == "ZRTC:Signal:GetRtpCapabilities") return ScriptedReply::Data({{"rtpCapabilities", RouterCaps()}});
  // A body without `producing` is treated as a receive request and gets "rt1". The differing ids
  // let a test tell the two transports apart in later requests.
  if (name == "ZRTC:Signal:CreateWebRtcTransport")
    return ScriptedReply::Data(ServerTransportDescription(body.value("producing", false) ? "st1" : "rt1"));
  return ScriptedReply::Data(nlohmann::json::object());
}

// A room client whose signalling goes to `script`, with the recorders attached.
inline std::shared_ptr<client::room::RoomClient> MakeScriptedRoomClient(SignalScript* script,
                                                                        RecordingListener* listener,
                                                                        ReportRecorder* reports) {
  auto client = std::make_shared<client::room::RoomClient>();
  // The factory has to be in place before the client first connects. It serves every signalling
  // client the manager makes, whatever the type, and all of them share one script.
  client->signalManagerForTesting()->SetClientFactoryForTesting([script](const client::signal::SignalType&) {
    return std::unique_ptr<client::signal::SignalClient>(new ScriptedSignalClient(script));
  });
  // The script, listener and reports are passed as raw pointers and not owned; declare them before
  // the client in a test so that they are destroyed after it.
  client->setListener(listener);
  if (reports) client->setEventReportSinkForTesting(reports->sink());
  return client;
}

}  // namespace testing_util
}  // namespace zrtc

#endif  // CLIENT_ROOM_ROOM_CLIENT_TEST_UTIL_H_
