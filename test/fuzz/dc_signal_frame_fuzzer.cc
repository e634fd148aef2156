// Frames of the data-channel signalling link come from the service: decoding them (gzip or Brotli), reading
// the envelope and turning an acknowledgement into the request's callbacks may never crash, and what the
// link re-serialises must stay valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "client/signal/impl/signal_client_udp.h"
#include "client/signal/impl/signal_envelope.h"
#include "rtc_base/logging.h"

namespace signal = zrtc::client::signal;

namespace {

// Answers every request at once with the fuzzed reply text.
class ReplyTransport : public signal::SignalClientInterface {
 public:
  std::string reply;
  void set_open_listener(const con_listener&) override {}
  void set_fail_listener(const con_listener&) override {}
  void set_close_listener(const close_listener&) override {}
  void clear_con_listeners() override {}
  void connect(const std::string&, const std::map<std::string, std::string>&, const std::string&,
               const std::string&) override {}
  void close() override {}
  bool opened() override { return true; }
  void on_error(const error_listener&) override {}
  void set_event_timeout(long) override {}
  void on(const std::string&, const data_listener&) override {}
  std::string get_sessionid() override { return ""; }
  void set_bind_ip(const std::string&) override {}
  std::string get_bind_ip() override { return ""; }
  int get_current_network_stats(const std::vector<signal::ZRTCNetWorkInfo>&, float) override { return 2; }
  void emit(const std::string&, const std::string&, const data_listener& ack) override { ack(reply); }
  void set_online(bool) override {}
};

void mustParse(const std::string& text) {
  if (nlohmann::json::parse(text, nullptr, false).is_discarded()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (bool brotli : {false, true}) {
    std::string text;
    signal::SignalDecompress(bytes, brotli, &text);
    for (const std::string* t : {&text, &bytes}) {
      nlohmann::json envelope = nlohmann::json::parse(*t, nullptr, false);
      if (envelope.is_discarded()) continue;
      signal::SignalEnvelopeFields f = signal::SignalReadEnvelope(envelope);
      mustParse(signal::SignalDump(f.eventData));
      mustParse(signal::SignalDump(envelope));
    }
  }
  // The input as a reply document on both request paths.
  auto transport = std::make_unique<ReplyTransport>();
  transport->reply = bytes;
  signal::SignalClientUdp client(std::move(transport));
  int outcomes = 0;
  auto ok = [&](const std::string& d) {
    ++outcomes;
    if (d != "") mustParse(d);
  };
  auto err = [&](const std::string&, const int&, const std::string&) { ++outcomes; };
  client.Request("N", "{}", ok, err);
  client.RequestSync("N", "{}", ok, err);
  // With both callbacks set, each path ends in exactly one of them.
  if (outcomes != 2) abort();
  return 0;
}
