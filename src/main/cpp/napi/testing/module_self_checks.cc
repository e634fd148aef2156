/*
 * Exposes four functions to JavaScript that exercise the compression code, a socket.io round trip
 * and a DTLS-SRTP handshake. The compression pair runs on the calling thread and returns its
 * result at once. The two network checks read their arguments on the JavaScript thread, then give
 * a lambda to RunAsync, which runs it on a detached thread and sends an AsyncOutcome back through
 * a threadsafe function. SettleOutcome settles the promise on the JavaScript thread, because napi
 * values cannot be made on the worker.
 */
#include "src/main/cpp/napi/testing/module_self_checks.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/signal/impl/signal_envelope.h"
#include "p2p/base/dtls_transport.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "sio_client.h"
#include "src/main/cpp/napi/napi_util.h"
#include "test/dtls/udp_ice_transport.h"

namespace brisvel_napi {
namespace testing {
namespace {

// The outcome of work done on a thread: a JSON-free result, either a text or an error.
struct AsyncOutcome {
  napi_deferred deferred = nullptr;
  bool ok = false;
  std::string text;
  std::vector<std::pair<std::string, std::string>> fields;  // an object result when non-empty
};

// Runs on the JavaScript thread as the threadsafe function's callback. It takes ownership of the
// outcome first, so the outcome is freed on each path, including the one where env is null because
// the environment is shutting down and no promise can be settled.
void SettleOutcome(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<AsyncOutcome> outcome(static_cast<AsyncOutcome*>(data));
  if (!env) return;
  napi_value value = nullptr;
  if (!outcome->ok) {
    napi_value message = StringValue(env, outcome->text);
    napi_create_error(env, nullptr, message, &value);
    napi_reject_deferred(env, outcome->deferred, value);
    return;
  }
  if (outcome->fields.empty()) {
    value = StringValue(env, outcome->text);
  } else {
    napi_create_object(env, &value);
    for (const auto& [name, text] : outcome->fields) napi_set_named_property(env, value, name.c_str(), StringValue(env, text));
  }
  napi_resolve_deferred(env, outcome->deferred, value);
}

// Runs `work` on a thread of its own; the promise settles with what it fills in.
napi_value RunAsync(napi_env env, const char* name, std::function<void(AsyncOutcome*)> work) {
  napi_value promise = nullptr;
  // Belongs to the worker until it is queued, then to SettleOutcome, so the worker must not touch
  // it after queuing it.
  auto* outcome = new AsyncOutcome();
  napi_create_promise(env, &outcome->deferred, &promise);
  napi_threadsafe_function fn = nullptr;
  // A queue size of 0 means no limit, so the worker's blocking call does not wait for room. The
  // thread count of 1 stands for that worker, whose release lets the function be destroyed.
  napi_create_threadsafe_function(env, nullptr, nullptr, StringValue(env, name), 0, 1, nullptr, nullptr, nullptr,
                                  SettleOutcome, &fn);
  std::thread([fn, outcome, work = std::move(work)] {
    work(outcome);
    napi_call_threadsafe_function(fn, outcome, napi_tsfn_blocking);
    napi_release_threadsafe_function(fn, napi_tsfn_release);
  }).detach();
  return promise;
}

napi_value Compress(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  std::string text;
  size_t length = 0;
  // The first call asks only for the byte length. The second needs one byte more for the
  // terminator it writes, which the resize then cuts: a 5-byte text uses a buffer of 6, then 5.
  napi_get_value_string_utf8(env, args.argv[0], nullptr, 0, &length);
  text.assign(length + 1, '\0');
  napi_get_value_string_utf8(env, args.argv[0], &text[0], text.size(), &length);
  text.resize(length);
  std::string out;
  if (!zrtc::client::signal::SignalCompress(text, BoolOf(env, args.argv[1]), &out)) return Undefined(env);
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  napi_create_arraybuffer(env, out.size(), &bytes, &buffer);
  if (!out.empty()) std::memcpy(bytes, out.data(), out.size());
  return buffer;
}

napi_value Decompress(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  BufferArg in = ArrayBufferOf(env, args.argv[0]);
  std::string out;
  const std::string bytes(static_cast<const char*>(in.data), in.length);
  if (!zrtc::client::signal::SignalDecompress(bytes, BoolOf(env, args.argv[1]), &out)) {
    // Null marks a failed decompression, which keeps it distinct from an empty text, a valid
    // result.
    napi_value null = nullptr;
    napi_get_null(env, &null);
    return null;
  }
  return StringValue(env, out);
}

napi_value WssEcho(napi_env env, napi_callback_info info) {
  CallArgs<5> args = ReadArgs<5>(env, info);
  const std::string url = StringOf(env, args.argv[0], 1024), ca = StringOf(env, args.argv[1], 1024),
                    nsp = StringOf(env, args.argv[2], 256), event = StringOf(env, args.argv[3], 256),
                    text = StringOf(env, args.argv[4], 4096);
  return RunAsync(env, "wssEcho", [=](AsyncOutcome* outcome) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    sio::client client;
    client.set_ca_file(ca);
    client.set_reconnect_attempts(0);
    sio::socket::ptr socket = client.socket(nsp);
    // The first result wins: once done is set, a later failure or ack changes nothing.
    auto finish = [&](bool ok, const std::string& result) {
      std::lock_guard<std::mutex> lock(m);
      if (done) return;
      done = true;
      outcome->ok = ok;
      outcome->text = result;
      cv.notify_all();
    };
    client.set_fail_listener([&](unsigned) { finish(false, "connection failed"); });
    client.set_socket_open_listener([&](const std::string& opened) {
      if (opened != nsp) return;
      socket->emit(event, sio::message::list(sio::string_message::create(text)), [&](const sio::message::list& ack) {
        if (ack.size() > 0 && ack[0] && ack[0]->get_flag() == sio::message::flag_string)
          finish(true, ack[0]->get_string());
        else
          finish(false, "ack without a text");
      });
    });
    client.connect(url);
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(15), [&] { return done; })) {
      // Setting done under the same lock keeps a late ack from overwriting the timeout.
      outcome->ok = false;
      outcome->text = "timed out";
      done = true;
    }
    // Closing waits for the network thread, which may be inside finish and waiting for this lock,
    // so the lock goes first. The listeners hold references to these locals, so the client must be
    // closed before they go out of scope.
    lock.unlock();
    client.sync_close();
  });
}

// Skips whatever is not a hex digit, so a colon-separated fingerprint works: AB:0C becomes the
// bytes 171 and 12. An odd count of digits is refused.
bool FromHex(const std::string& hex, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) out->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

napi_value DtlsSrtpClient(napi_env env, napi_callback_info info) {
  CallArgs<2> args = ReadArgs<2>(env, info);
  const int port = Int32Of(env, args.argv[0]);
  const std::string fingerprint = StringOf(env, args.argv[1], 256);
  return RunAsync(env, "dtlsSrtpClient", [=](AsyncOutcome* outcome) {
    std::vector<uint8_t> digest;
    if (!FromHex(fingerprint, &digest) || digest.size() != 32) {
      outcome->text = "bad fingerprint";
      return;
    }
    rtc::PhysicalSocketServer pss;
    rtc::Thread thread(&pss);
    // The transport needs a current rtc::Thread; wrapping makes this std::thread one, and
    // ProcessMessages below serves its messages and its sockets.
    thread.WrapCurrent();
    {
      // The inner scope destroys the DTLS transport, then the ICE transport it points to, while
      // the thread is still wrapped.
      auto ice = std::make_unique<cricket::UdpIceTransport>(&pss, rtc::SocketAddress("127.0.0.1", port));
      cricket::DtlsTransport dtls(ice.get(), std::vector<int>{rtc::kSrtpAes128CmSha1_80});
      dtls.SetLocalCertificate(rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("brisvel", rtc::KT_ECDSA)));
      dtls.SetDtlsRole(rtc::SSL_CLIENT);
      dtls.SetRemoteFingerprint("sha-256", digest.data(), digest.size());
      // The certificate, role and fingerprint are set first, since the DTLS transport starts its
      // handshake once the channel below it is writable.
      ice->SetWritable(true);
      const int64_t end = rtc::SystemTimeMillis() + 10000;
      auto settled = [&] {
        const cricket::DtlsTransportState s = dtls.dtls_state();
        return s == cricket::DTLS_TRANSPORT_CONNECTED || s == cricket::DTLS_TRANSPORT_FAILED ||
               s == cricket::DTLS_TRANSPORT_CLOSED;
      };
      while (!settled() && rtc::SystemTimeMillis() < end) thread.ProcessMessages(10);
      // AES-128 counter mode with SRTP needs a 16-byte key and a 14-byte salt for each direction:
      // 2 x (16 + 14) = 60.
      uint8_t key[60];
      int suite = 0;
      if (dtls.dtls_state() != cricket::DTLS_TRANSPORT_CONNECTED ||
          !dtls.ExportKeyingMaterial(rtc::kDtlsSrtpExporterLabel, nullptr, 0, false, key, sizeof(key)) ||
          !dtls.GetSrtpCryptoSuite(&suite)) {
        outcome->text = "handshake failed, state " + std::to_string(static_cast<int>(dtls.dtls_state()));
      } else {
        outcome->ok = true;
        outcome->fields = {{"keyingMaterial", ToHex(key, sizeof(key))},
                           {"srtpSuite", rtc::SrtpCryptoSuiteToName(suite)}};
      }
    }
    thread.UnwrapCurrent();
  });
}

}  // namespace

void DefineSelfChecks(napi_env env, napi_value target) {
  const std::pair<const char*, napi_callback> methods[] = {
      {"compress", Compress},
      {"decompress", Decompress},
      {"wssEcho", WssEcho},
      {"dtlsSrtpClient", DtlsSrtpClient},
  };
  for (const auto& [name, fn] : methods) {
    napi_value f = nullptr;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, fn, nullptr, &f);
    napi_set_named_property(env, target, name, f);
  }
}

}  // namespace testing
}  // namespace brisvel_napi
