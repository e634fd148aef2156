/*
 * Sends one HTTPS request per call and hands the outcome, failures included, back as a value.
 * performHttpCall checks the scheme and method, sets up a new client with time-outs and TLS
 * limits, builds the request, and gathers the reply through a receiver that stops at a byte limit.
 * The gathered bytes then pass through decodeContent, which picks the gzip/zlib or the Brotli
 * decoder, and the result is filled in last. State shared between threads sits in the
 * HttpCallCancel handle, whose mutex guards a duplicate of the call's socket and the cancel flag.
 */
#include "client/http/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <strings.h>
#include <zlib.h>

#include <exception>

#include "client/http/http_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_global_callback.h"

namespace zrtc {
namespace client {
namespace http {

namespace {

struct Timeouts {
  int connect_ms;
  int read_ms;
  int write_ms;
};

// Starting values in milliseconds, which performHttpCall may then override. Variant 2 waits up to
// 300 s for a connection and 300 s for a read; the other two get 30 s and 5 s. The return after
// the switch also covers a value outside the enum.
Timeouts variantTimeouts(HttpVariant v) {
  switch (v) {
    case HttpVariant::kV2:
      return {300000, 300000, 5000};
    case HttpVariant::kV1:
    case HttpVariant::kV0:
      break;
  }
  return {30000, 5000, 5000};
}

// Splits milliseconds into the seconds and microseconds that the library's setters take: 1500
// becomes 1 and 500000. The setter arrives as a member pointer, so the three time-outs share one
// conversion.
void setTimeout(httplib::Client& cli, void (httplib::Client::*set)(time_t, time_t), int ms) {
  (cli.*set)(ms / 1000, (ms % 1000) * 1000);
}

std::string schemeOf(const std::string& base) {
  size_t p = base.find("://");
  return p == std::string::npos ? std::string() : base.substr(0, p);
}

using Inflate = DecodeResult;

// gzip or zlib stream (auto-detected); the whole stream must be present, and the output stays within `limit`.
Inflate inflateAll(const std::string& in, size_t limit, std::string* out) {
  z_stream zs{};
  // 15 is the largest window size, and adding 32 makes zlib detect a gzip or zlib header itself,
  // so one routine serves both "gzip" and "deflate".
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return Inflate::kBroken;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  Inflate result = Inflate::kBroken;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    // Corrupt data ends here, and so does a call that can make no progress, as with empty input;
    // the result stays kBroken.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buf, sizeof(buf) - zs.avail_out);
    // Tested after each chunk of at most 16384 bytes, so a small input that expands hugely is
    // stopped early. On kTooLarge `out` can hold up to one chunk more than `limit`.
    if (out->size() > limit) {
      result = Inflate::kTooLarge;
      break;
    }
    if (rc == Z_STREAM_END) {
      result = Inflate::kOk;
      break;
    }
    // A full output buffer with no input left is not yet the end, because zlib may still hold
    // output; the loop then goes round again.
    if (zs.avail_in == 0 && zs.avail_out != 0) break;  // input ended before the stream did
  }
  inflateEnd(&zs);
  return result;
}

// The decoder gets the whole input at once and advances avail_in and next_in itself, so a request
// for more input means that the stream is truncated.
Inflate brotliAll(const std::string& in, size_t limit, std::string* out) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return Inflate::kBroken;
  size_t avail_in = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  Inflate result = Inflate::kBroken;
  while (true) {
    uint8_t buf[16384];
    size_t avail_out = sizeof(buf);
    uint8_t* next_out = buf;
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result code is examined, because the call that reports success can also
    // deliver the last bytes.
    out->append(reinterpret_cast<char*>(buf), sizeof(buf) - avail_out);
    if (out->size() > limit) {
      result = Inflate::kTooLarge;
      break;
    }
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left over after the end of the stream make the reply broken.
      result = avail_in == 0 ? Inflate::kOk : Inflate::kBroken;
      break;
    }
    if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;  // error, or input ended early
  }
  BrotliDecoderDestroyInstance(st);
  return result;
}

}  // namespace

// `out` is cleared before `body` is read, so the two must be different strings. After a result
// other than kOk, `out` may hold part of a body and must be discarded. An unrecognised coding is
// copied unchanged but still has to fit the limit.
DecodeResult decodeContent(const std::string& encoding, const std::string& body, size_t limit, std::string* out) {
  std::string e = encoding;
  for (auto& c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  out->clear();
  if (e == "gzip" || e == "deflate") return inflateAll(body, limit, out);
  if (e == "br") return brotliAll(body, limit, out);
  if (body.size() > limit) return DecodeResult::kTooLarge;
  *out = body;
  return DecodeResult::kOk;
}

HttpVariant httpVariantFromSelector(const std::string& selector) {
  if (selector == "v2") return HttpVariant::kV2;
  if (selector == "v1") return HttpVariant::kV1;
  return HttpVariant::kV0;
}

// Makes "accept-encoding" and "Accept-Encoding" the same key in HttpHeaders, so a lookup finds a
// header however it was spelled.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// The index is the numeric value of httplib::Error, which performHttpCall casts to int, so the
// table must keep that enum's order. Code 7 gives "Canceled"; -1 and 14 fall outside the 14 names
// and give "Invalid".
std::string httpErrorName(int code) {
  static const char* const kNames[] = {"Success",
                                       "Unknown",
                                       "Connection",
                                       "BindIPAddress",
                                       "Read",
                                       "Write",
                                       "ExceedRedirectCount",
                                       "Canceled",
                                       "SSLConnection",
                                       "SSLLoadingCerts",
                                       "SSLServerVerification",
                                       "UnsupportedMultipartBoundaryChars",
                                       "Compression",
                                       "ConnectionTimeout"};
  if (code < 0 || code >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "Invalid";
  return kNames[code];
}

std::string urlEncode(const std::string& value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that a byte above 127 gives a table index from 0 to 15 after the shift.
  // Text in UTF-8 is encoded byte by byte; "/" (0x2F) becomes "%2F".
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xf]);
    }
  }
  return out;
}

std::string buildQuery(const HttpParams& params) {
  std::string query;
  for (const auto& kv : params) {
    // The string is empty just before the first pair, which therefore gets "?". The parameters a=1
    // and b="x y" give "?a=1&b=x%20y".
    query += query.empty() ? "?" : "&";
    query += urlEncode(kv.first) + "=" + urlEncode(kv.second);
  }
  return query;
}

bool gzipCompress(const std::string& data, std::string* out) {
  z_stream zs{};
  // Adding 16 to the window size of 15 selects a gzip header and trailer instead of the zlib ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->clear();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    // All input is already supplied, so Z_FINISH is right from the first call. Z_OK means only
    // that the buffer filled up, and the loop continues until Z_STREAM_END. Empty data still
    // produces a complete gzip member.
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) break;
    out->append(buf, sizeof(buf) - zs.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// `where` is a set of bits and the first matching branch wins. It only logs, and does not
// influence the handshake.
void onSslInfoCallback(const SSL* ssl, int where, int ret) {
  const char* role = (where & SSL_ST_CONNECT) ? "SSL_client" : (where & SSL_ST_ACCEPT) ? "SSL_server" : "undefined";
  if (where & SSL_CB_LOOP) {
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << role << ": " << SSL_state_string_long(ssl);
  } else if (where & SSL_CB_ALERT) {
    // For an alert, `ret` carries the level in its high byte and the description in its low byte:
    // 0x0228 is level 2, "fatal", with description 40.
    int level = (ret >> 8) & 0xff;
    const char* word = level == 1 ? "warning" : level == 2 ? "fatal" : "undefined";
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << ((where & SSL_CB_READ) ? "read" : "write") << ": SSL3 alert " << word
                     << ": " << SSL_alert_desc_string_long(ret);
  } else if (where & SSL_CB_EXIT) {
    // A positive value means that the step succeeded, and it is not logged.
    if (ret == 0) {
      RTC_LOG(LS_INFO) << "on_ssl_callback: " << role << ": failed in " << SSL_state_string_long(ssl);
    } else if (ret < 0) {
      RTC_LOG(LS_INFO) << "on_ssl_callback: " << role << ": error in " << SSL_state_string_long(ssl);
    }
  } else if (where & SSL_CB_HANDSHAKE_START) {
    RTC_LOG(LS_INFO) << "on_ssl_callback: "
                     << ": handshake start";
  } else if (where & SSL_CB_HANDSHAKE_DONE) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    RTC_LOG(LS_INFO) << "on_ssl_callback: "
                     << ": handshake done, negotiated tls version:" << SSL_get_version(ssl)
                     << " cipher suite:" << (cipher ? SSL_CIPHER_get_name(cipher) : "");
  }
}

// Tracks the sockets of one call for its cancel handle, and drops them when the call ends.
struct HttpCallCancelScope {
  explicit HttpCallCancelScope(HttpCallCancel* c) : cancel(c) {
    if (!cancel) return;
    std::lock_guard<std::mutex> lock(cancel->mutex_);
    // A snapshot taken under the lock, so performHttpCall can give up before it opens a
    // connection.
    cancelled = cancel->cancelled_;
  }
  ~HttpCallCancelScope() {
    if (!cancel) return;
    std::lock_guard<std::mutex> lock(cancel->mutex_);
    // Closes only the duplicate; the library owns and closes the original. Setting -1 under the
    // lock keeps a late cancel() from touching a descriptor number that may since have been
    // reused.
    if (cancel->socket_ >= 0) close(cancel->socket_);
    cancel->socket_ = -1;
  }
  // Called by the library for each new socket, before it connects.
  static void onSocket(HttpCallCancel* cancel, int sock) {
    std::lock_guard<std::mutex> lock(cancel->mutex_);
    // One call may open more than one socket, and only the newest is tracked, so the previous
    // duplicate is closed first.
    if (cancel->socket_ >= 0) close(cancel->socket_);
    cancel->socket_ = dup(sock);
    if (cancel->cancelled_) ::shutdown(sock, SHUT_RD);
  }
  HttpCallCancel* cancel;
  bool cancelled = false;
};

void HttpCallCancel::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when there is no socket yet, so a call that starts later sees it. Nothing resets the
  // flag, which is why a handle cannot be used for a second call.
  cancelled_ = true;
  // Shutting down the reading side (through a duplicate descriptor, so a reused number is never hit) ends
  // a wait for the TLS handshake or the reply at once. The library's own stop() would wait for a handshake
  // to finish, and shutting down the writing side would raise SIGPIPE in the TLS layer.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RD);
}

HttpResult performHttpCall(const HttpCall& call) {
  HttpResult result;
  const std::string scheme = schemeOf(call.base);
  // Every call carries a token, a signature or a log: never over plain http, loopback included (the local
  // test service speaks https too).
  if (scheme == "http") {
    RTC_LOG(LS_ERROR) << "http client: plain http endpoint refused, credentials travel only over https: "
                      << call.base;
    result.error = "PlainHttpRefused";
    return result;
  }
  // The library raises on any other scheme; such an endpoint is an ordinary failure here.
  if (scheme != "https") {
    result.error = "Invalid";
    return result;
  }
  // The comparison is case-sensitive: "get" is refused before any connection is made.
  if (call.method != "GET" && call.method != "POST" && call.method != "DELETE") {
    result.error = "Invalid";
    return result;
  }
  try {
    httplib::Client cli(call.base);
    if (!cli.is_valid()) {
      result.error = "SSLLoadingCerts";
      return result;
    }
    Timeouts t = variantTimeouts(call.variant);
    // Precedence runs from the variant's value to the call's own seconds, where 0 keeps the
    // variant's value, and then to the testing hook, which gets pointers to the final numbers.
    if (call.connect_timeout_s > 0) t.connect_ms = call.connect_timeout_s * 1000;
    if (call.read_timeout_s > 0) t.read_ms = call.read_timeout_s * 1000;
    if (call.write_timeout_s > 0) t.write_ms = call.write_timeout_s * 1000;
    getTimeoutsForTesting(&t.connect_ms, &t.read_ms, &t.write_ms);
    setTimeout(cli, &httplib::Client::set_connection_timeout, t.connect_ms);
    setTimeout(cli, &httplib::Client::set_read_timeout, t.read_ms);
    setTimeout(cli, &httplib::Client::set_write_timeout, t.write_ms);
    cli.set_keep_alive(false);
    // A 302 reaches the caller as an ordinary response with status 302.
    cli.set_follow_location(false);
    // Replies are decompressed here, so a truncated or corrupt stream is an error and not a short body.
    cli.set_decompress(false);
    if (scheme == "https") {
      cli.enable_server_certificate_verification(true);
      SSL_CTX* ctx = cli.ssl_context();
      if (!ctx) {
        result.error = "SSLLoadingCerts";
        return result;
      }
      // The system store is trusted through the library's default paths; a configured CA file is
      // trusted in addition.
      const std::string ca = getHttpCaCertFile();
      if (!ca.empty() && X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), ca.c_str()) != 1) {
        // OpenSSL queues errors per thread; entries left behind could be mistaken for the failure
        // of a later TLS operation on this thread.
        ERR_clear_error();
        RTC_LOG(LS_ERROR) << "http client: CA file cannot be loaded: " << ca;
        result.error = "SSLLoadingCerts";
        return result;
      }
      // TLS 1.2 at least, whatever the variant or setting.
      if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        result.error = "SSLConnection";
        return result;
      }
      // Variant 0 ignores both settings. For the others, only the exact text "true" switches them
      // on.
      if (call.variant != HttpVariant::kV0) {
        if (getGlobalConfigValue("enable_httplib_tls13") == "true") SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
        if (getGlobalConfigValue("enable_httplib_debug") == "true") SSL_CTX_set_info_callback(ctx, onSslInfoCallback);
      }
    }

    httplib::Request req;
    req.method = call.method;
    req.path = call.path.empty() ? "/" : call.path;
    for (const auto& h : call.headers) req.headers.emplace(h.first, h.second);
    if (call.gzip_body) {
      if (!gzipCompress(call.body, &req.body)) {
        result.error = "Compression";
        return result;
      }
      req.headers.emplace("Content-Encoding", "gzip");
    } else {
      req.body = call.body;
    }
    // The header map keeps duplicates, so this adds to a Content-Type already in call.headers
    // instead of replacing it; callers should use one of the two places.
    if (!call.content_type.empty()) req.headers.emplace("Content-Type", call.content_type);
    // Offers just codings that decodeContent can undo. A caller's own Accept-Encoding takes
    // precedence.
    if (req.headers.find("Accept-Encoding") == req.headers.end()) req.headers.emplace("Accept-Encoding", "gzip, br");

    // The reply is collected here so an oversized body ends the request instead of filling memory; the
    // limit applies after decompression.
    const size_t limit = call.max_reply_bytes ? call.max_reply_bytes : getMaxApiReplyBytes();
    std::string body;
    bool too_large = false;
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      // Counts the bytes as received, before decoding; a body of exactly `limit` bytes is
      // accepted. With a limit of 1000, 400 compressed bytes pass here, and decodeContent refuses
      // them if they expand to 5000.
      if (body.size() + n > limit) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    };
    httplib::Response res;
    httplib::Error err = httplib::Error::Success;
    if (call.cancel) {
      HttpCallCancel* c = call.cancel.get();
      cli.set_socket_options([c](socket_t sock) { HttpCallCancelScope::onSocket(c, static_cast<int>(sock)); });
    }
    // Must exist before send() creates a socket and live until it returns. Being declared after
    // the client, it is destroyed first.
    HttpCallCancelScope cancel_scope(call.cancel.get());
    if (cancel_scope.cancelled) {
      result.error = "Canceled";
      return result;
    }
    bool ok = cli.send(req, res, err);
    if (!ok) {
      if (too_large) RTC_LOG(LS_WARNING) << "http client: reply body over " << limit << " bytes, dropped";
      // A failed send that left the error at Success is reported as "Unknown", so a failure never
      // carries the name "Success".
      result.error = httpErrorName(static_cast<int>(err == httplib::Error::Success ? httplib::Error::Unknown : err));
      return result;
    }
    const std::string encoding = res.get_header_value("Content-Encoding");
    if (!encoding.empty()) {
      std::string plain;
      DecodeResult rc = decodeContent(encoding, body, limit, &plain);
      if (rc != DecodeResult::kOk) {
        RTC_LOG(LS_WARNING) << "http client: " << encoding << " reply "
                            << (rc == Inflate::kTooLarge ? "over the size limit" : "does not decompress");
        // "Canceled" is also the library's error when the receiver refuses data, so both ways of
        // exceeding the limit look alike to the caller.
        result.error = rc == DecodeResult::kTooLarge ? "Canceled" : "Compression";
        return result;
      }
      body.swap(plain);
    }
    // The status is set only after decoding has succeeded, so the earlier failures leave it at -1
    // and hasResponse() false. A 404 or 500 still counts as "Success" here.
    result.status = res.status;
    result.body = std::move(body);
    result.error = "Success";
    // Copied as received: Content-Encoding and Content-Length describe the transferred body, not
    // the decoded result.body.
    for (const auto& h : res.headers) result.headers.emplace(h.first, h.second);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "http client exception: " << e.what();
    // The exception may have come after some fields were filled in, so the result is reset to
    // status -1.
    result = HttpResult();
    result.error = "Unknown";
  } catch (...) {
    RTC_LOG(LS_ERROR) << "http client unknown exception";
    result = HttpResult();
    result.error = "Unknown";
  }
  return result;
}

}  // namespace http
}  // namespace client
}  // namespace zrtc
