/*
 * Packs a text body, posts it and unpacks the answer. executeEncryptedRequest drives the helpers
 * in a fixed order: gzip, key decoding, IV derivation, AES, Base64, then httpPost, and for a 2xx
 * answer Base64 and AES in reverse with the same key and IV. The byte helpers signal failure by an
 * empty vector, so the driver tests for emptiness and either stops, goes on with the earlier data
 * or passes the answer through. Decrypted bytes are returned as they are; gzipDecompress has no
 * part in this path.
 */
#include "src/main/cpp/common/pavo/bvl_pavo_http_client.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <exception>
#include <memory>

#include "client/http/http_client.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace BVLPAVO {

namespace {

constexpr int kTimeoutSeconds = 30;
constexpr size_t kZlibChunk = 1024;
// One constant serves for both key and IV, because an AES-128 key and an AES block are each 16
// bytes long.
constexpr size_t kKeyBytes = 16;

// Folds ASCII letters only and does not depend on the locale, so "Content-Type" equals
// "content-type".
bool sameHeaderName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Header names are case-insensitive on the wire, so a caller's "content-type" is replaced too.
void setHeader(BVLPavoHttpClient::Headers* headers, const std::string& name, const std::string& value) {
  // The map itself is case-sensitive and may hold several spellings of one name, so the scan runs
  // to the end instead of stopping at the first match. erase() returns the next position, which is
  // why that branch does not advance the iterator.
  for (auto it = headers->begin(); it != headers->end();) {
    if (sameHeaderName(it->first, name))
      it = headers->erase(it);
    else
      ++it;
  }
  (*headers)[name] = value;
}

// Lets unique_ptr release the context on each early return in the AES functions.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

std::string BVLPavoHttpClient::base64Encode(const Bytes& data) {
  std::string out;
  if (!data.empty()) rtc::Base64::EncodeFromArray(data.data(), data.size(), &out);
  return out;
}

BVLPavoHttpClient::Bytes BVLPavoHttpClient::base64Decode(const std::string& text) {
  Bytes out;
  if (text.empty() || text.size() % 4 != 0) return out;
  const size_t first_pad = text.find('=');
  // Padding may start at the last or second last position. In "aGk=" the first "=" is at 3, and 3
  // < 2 is false, so it passes; in "a===" it is at 1 and the text is refused. The size is at least
  // 4 here, so the subtraction cannot wrap.
  if (first_pad != std::string::npos && first_pad < text.size() - 2) return out;
  // Strict alphabet and padding; the unused low bits of the last character are not checked.
  size_t used = 0;
  const int flags = rtc::Base64::DO_PARSE_STRICT | rtc::Base64::DO_PAD_YES | rtc::Base64::DO_TERM_ANY;
  // Comparing used with the length makes a decode that stops early a fault as well. Bytes written
  // before the fault are cleared, because callers take a non-empty result as success.
  if (!rtc::Base64::DecodeFromArray(text.data(), text.size(), flags, &out, &used) || used != text.size()) {
    out.clear();
  }
  return out;
}

BVLPavoHttpClient::Bytes BVLPavoHttpClient::gzipCompress(const Bytes& data) {
  Bytes out;
  if (data.empty()) return out;
  z_stream zs{};
  // 31 is zlib's largest window, 15, plus 16 to ask for a gzip header and trailer instead of the
  // zlib ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    RTC_LOG(LS_ERROR) << "gzip compress init failed";
    return out;
  }
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  uint8_t chunk[kZlibChunk];
  // All input is supplied at once, so Z_FINISH is right from the first round. A completely filled
  // chunk means more output may be waiting: 2500 bytes leave as 1024, 1024 and 452, and the third
  // round, with space left over, ends the loop.
  do {
    zs.next_out = chunk;
    zs.avail_out = kZlibChunk;
    int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      RTC_LOG(LS_ERROR) << "gzip compress failed";
      return Bytes();
    }
    out.insert(out.end(), chunk, chunk + (kZlibChunk - zs.avail_out));
  } while (zs.avail_out == 0);
  deflateEnd(&zs);
  return out;
}

BVLPavoHttpClient::Bytes BVLPavoHttpClient::gzipDecompress(const Bytes& data) {
  Bytes out;
  // The size test must come first, as the two signature bytes are read straight after it.
  if (data.size() < 2 || data[0] != 0x1F || data[1] != 0x8B) {
    RTC_LOG(LS_ERROR) << "Not valid gzip data";
    return out;
  }
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) {
    RTC_LOG(LS_ERROR) << "gzip decompress init failed";
    return out;
  }
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  uint8_t chunk[kZlibChunk];
  int rc = Z_OK;
  do {
    zs.next_out = chunk;
    zs.avail_out = kZlibChunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // These codes cannot be recovered from, and bytes unpacked so far are dropped so that damaged
    // data does not pass for a result. The stream state has to be ended on this path too.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      inflateEnd(&zs);
      RTC_LOG(LS_ERROR) << "gzip decompress failed";
      return Bytes();
    }
    out.insert(out.end(), chunk, chunk + (kZlibChunk - zs.avail_out));
  } while (zs.avail_out == 0 && rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// The result is as long as the key, with byte i taken from key byte i alone. For example, 0x90 at
// index 3 is -112 as a signed byte; shifted right by 3 it is -14, stored as 0xF2.
BVLPavoHttpClient::Bytes BVLPavoHttpClient::getCBCIvSpec(const Bytes& key) {
  Bytes iv(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    // Arithmetic shift of the signed byte: the top bit is copied in from the left.
    const int value = static_cast<int8_t>(key[i]);
    // Keeps the shift below the width of a 32-bit int, since a larger one is undefined. For a
    // 16-byte key the remainder changes nothing.
    const int shift = static_cast<int>(i % 32);
    // Before C++20 the result of shifting a negative number right was left to the compiler.
    // Inverting, shifting the non-negative value and inverting back gives sign fill everywhere:
    // -112 becomes 111, then 13, then -14.
    const int shifted = value >= 0 ? (value >> shift) : ~((~value) >> shift);
    iv[i] = static_cast<uint8_t>(shifted & 0xFF);
  }
  return iv;
}

BVLPavoHttpClient::Bytes BVLPavoHttpClient::aesEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv) {
  // OpenSSL gets bare pointers and reads 16 bytes from each of key and iv, so their lengths must
  // be checked here.
  if (plain.empty() || key.size() != kKeyBytes || iv.size() != kKeyBytes) {
    RTC_LOG(LS_ERROR) << "Invalid AES encrypt parameters";
    return Bytes();
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create EVP_CIPHER_CTX";
    return Bytes();
  }
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    RTC_LOG(LS_ERROR) << "AES encrypt init failed";
    return Bytes();
  }
  // Padding adds 1 to 16 bytes, so 32 spare bytes are enough. For 20 bytes of input, the update
  // writes one block of 16, the final call writes another 16, and the buffer is cut to 32.
  Bytes out(plain.size() + 32);
  int len = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1) {
    RTC_LOG(LS_ERROR) << "AES encrypt update failed";
    return Bytes();
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    RTC_LOG(LS_ERROR) << "AES encrypt final failed";
    return Bytes();
  }
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

BVLPavoHttpClient::Bytes BVLPavoHttpClient::aesDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv) {
  if (cipher.empty() || key.size() != kKeyBytes || iv.size() != kKeyBytes) {
    RTC_LOG(LS_ERROR) << "Invalid AES decrypt parameters";
    return Bytes();
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create EVP_CIPHER_CTX";
    return Bytes();
  }
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    RTC_LOG(LS_ERROR) << "AES decrypt init failed";
    return Bytes();
  }
  // Sized above the input because a decrypt update may need room for an extra block; the true
  // length is known only after the final call.
  Bytes out(cipher.size() + 32);
  int len = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, cipher.data(), static_cast<int>(cipher.size())) != 1) {
    RTC_LOG(LS_ERROR) << "AES decrypt update failed";
    return Bytes();
  }
  // The final call checks the padding of the last block, which is where a wrong key or an
  // incomplete block usually shows. The bytes already written by the update are discarded with it.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1) {
    RTC_LOG(LS_WARNING) << "AES decrypt final failed (likely response not encrypted with same key/iv)";
    return Bytes();
  }
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

std::pair<int32_t, std::string> BVLPavoHttpClient::httpPost(const std::string& baseUrl, const std::string& path,
                                                            const Headers& headers, const std::string& body) {
  zrtc::client::http::HttpCall call;
  call.method = "POST";
  call.base = baseUrl;
  call.path = path;
  call.body = body;
  call.content_type = "application/json";
  call.connect_timeout_s = kTimeoutSeconds;
  call.read_timeout_s = kTimeoutSeconds;
  call.write_timeout_s = kTimeoutSeconds;
  // The content type travels as the body's type; a second header of that name would be a duplicate.
  for (const auto& h : headers) {
    if (!sameHeaderName(h.first, "Content-Type")) call.headers.emplace(h.first, h.second);
  }
  zrtc::client::http::HttpResult result = zrtc::client::http::performHttpCall(call);
  // An error status such as 404 is still a response and is returned with its body; only a call
  // without an answer gives status 0.
  if (!result.hasResponse()) {
    RTC_LOG(LS_ERROR) << "HTTP POST failed: " << result.error;
    return {0, std::string()};
  }
  return {result.status, result.body};
}

HttpResponse BVLPavoHttpClient::executeEncryptedRequest(const std::string& baseUrl, const std::string& path,
                                                        const Headers& headers, const std::string& body,
                                                        const std::string& secret) {
  // Exceptions are turned into a response with status 0 and the error text, so the caller has one
  // way to learn of a failure.
  try {
    RTC_LOG(LS_INFO) << "===== BVLPavoHttpClient encrypted request begin =====";
    RTC_LOG(LS_INFO) << "URL: " << baseUrl;
    RTC_LOG(LS_INFO) << "Path: " << path;
    RTC_LOG(LS_INFO) << "Secret length: " << secret.size();
    RTC_LOG(LS_INFO) << "Original body length: " << body.size();

    Bytes plain(body.begin(), body.end());
    RTC_LOG(LS_INFO) << "Step 1: Converted to byte array: " << plain.size() << " bytes";

    Bytes compressed = gzipCompress(plain);
    // An empty body also lands here. The fallback is then empty too, and aesEncrypt refuses it
    // below, so an empty body is not sent.
    if (compressed.empty()) {
      RTC_LOG(LS_ERROR) << "Gzip compression failed, using original data";
      compressed = plain;
    }
    RTC_LOG(LS_INFO) << "Step 2: Gzip compressed: " << compressed.size() << " bytes";

    const Bytes key = base64Decode(secret);
    // Covers both a text that failed to decode, which gives 0 bytes, and a well-formed key of the
    // wrong length.
    if (key.size() != kKeyBytes) {
      RTC_LOG(LS_ERROR) << "Invalid secret key, need 16 bytes Base64 encoded key";
      return {0, "Invalid secret key", false};
    }
    RTC_LOG(LS_INFO) << "Step 3: Decoded secret key: " << key.size() << " bytes";

    const Bytes iv = getCBCIvSpec(key);
    RTC_LOG(LS_INFO) << "Step 4: Derived IV: " << iv.size() << " bytes";

    const Bytes cipher = aesEncrypt(compressed, key, iv);
    if (cipher.empty()) {
      RTC_LOG(LS_ERROR) << "AES encryption failed";
      return {0, "AES encryption failed", false};
    }
    RTC_LOG(LS_INFO) << "Step 5: AES encrypted: " << cipher.size() << " bytes";

    const std::string encoded = base64Encode(cipher);
    RTC_LOG(LS_INFO) << "Step 6: Base64 encoded: " << encoded.size() << " bytes";

    // Works on a copy, as the caller's map is const. Values the caller set under these three names
    // are replaced.
    Headers sent = headers;
    setHeader(&sent, "Accept-Encoding", "gzip");
    setHeader(&sent, "Content-Encoding", "gzip");
    // httpPost leaves this entry out of the header list and sends the same value as the body's
    // type.
    setHeader(&sent, "Content-Type", "application/json");
    RTC_LOG(LS_INFO) << "Step 7: Headers prepared: " << sent.size();

    RTC_LOG(LS_INFO) << "Step 8: Sending HTTP POST";
    RTC_LOG(LS_INFO) << "Full URL: " << baseUrl << path;
    const std::pair<int32_t, std::string> answer = httpPost(baseUrl, path, sent, encoded);

    RTC_LOG(LS_INFO) << "Step 9: Processing HTTP response";
    RTC_LOG(LS_INFO) << "Status code: " << answer.first;
    RTC_LOG(LS_INFO) << "Response data length: " << answer.second.size();
    HttpResponse response;
    response.statusCode = answer.first;
    // Status 0 falls outside the range, so a call without an answer is a failure. From here on
    // success depends on the status alone, whatever happens to the body.
    response.success = answer.first >= 200 && answer.first <= 299;
    const std::string& reply = answer.second;
    if (reply.empty()) {
      // Nothing to decode.
    } else if (!response.success) {
      RTC_LOG(LS_INFO) << "Non-2xx response, skip AES decryption: " << reply;
      response.body = reply;
    } else {
      // A plain JSON answer is recognised by failing to decode: {"code":0} has 10 characters, not
      // a multiple of 4.
      const Bytes decoded = base64Decode(reply);
      if (decoded.empty()) {
        RTC_LOG(LS_INFO) << "Response is not Base64-encoded, passthrough plain text";
        response.body = reply;
      } else if (decoded.size() % 16 != 0) {
        // Short plain text can happen to be valid Base64: "true" decodes to 3 bytes. Cipher text
        // comes in whole 16-byte blocks, so such an answer is kept as it arrived.
        RTC_LOG(LS_INFO) << "Decoded length " << decoded.size() << " is not aligned to AES block size, passthrough";
        response.body = reply;
      } else {
        const Bytes opened = aesDecrypt(decoded, key, iv);
        if (opened.empty()) {
          RTC_LOG(LS_WARNING) << "AES decryption failed, using original response";
          // The undecoded text is returned and success stays true, so a caller cannot tell from
          // the flag whether the body was decrypted.
          response.body = reply;
        } else {
          response.body.assign(opened.begin(), opened.end());
        }
      }
    }
    RTC_LOG(LS_INFO) << "===== BVLPavoHttpClient encrypted request end =====";
    return response;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "Request processing exception: " << e.what();
    return {0, e.what(), false};
  } catch (...) {
    RTC_LOG(LS_ERROR) << "Request processing exception: unknown";
    return {0, "unknown exception", false};
  }
}

}  // namespace BVLPAVO
