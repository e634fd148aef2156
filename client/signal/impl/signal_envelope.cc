/*
 * Compresses and expands signalling text, and builds and reads the JSON envelope around it. The
 * two public stream functions empty the output and pass it to a gzip or Brotli helper, which
 * appends one fixed-size chunk at a time. The expanding helpers also check the size limit before
 * each append. Envelope reading never rejects a message as a whole: members that do not fit keep
 * their defaults, and the caller decides what that means. Nothing is shared between calls.
 */
#include "client/signal/impl/signal_envelope.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <limits>

namespace zrtc {
namespace client {
namespace signal {

namespace {

bool Gzip(const std::string& text, std::string* out) {
  z_stream zs{};
  // 31 is the 15-bit window plus 16, which asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  unsigned char chunk[kSignalCompressChunk];
  int ret = Z_OK;
  // Runs at least once, so an empty text still reaches deflate with Z_FINISH and gives a complete,
  // empty gzip stream.
  do {
    // zlib counts input in 32-bit units; large inputs go in slices, the last with Z_FINISH.
    const size_t slice = left < std::numeric_limits<uInt>::max() ? left : std::numeric_limits<uInt>::max();
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = static_cast<uInt>(slice);
    next += slice;
    left -= slice;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled chunk may mean that more output is waiting, so deflate is called until
    // it leaves room. Only then is the slice fully consumed and next_in free to be replaced. For
    // example, 40000 bytes of output arrive as 16384, 16384 and 7232.
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof(chunk);
      ret = deflate(&zs, flush);
      if (ret == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        return false;
      }
      out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return ret == Z_STREAM_END;
}

bool Inflate(const std::string& bytes, std::string* out, size_t max_size) {
  z_stream zs{};
  // 15-bit window; 32 adds recognition of both the gzip and the zlib wrapper.
  if (inflateInit2(&zs, 47) != Z_OK) return false;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  unsigned char chunk[kSignalCompressChunk];
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      // Input ran out before the end of the stream, because it was cut short or was empty to begin
      // with. ret is not Z_STREAM_END, so the result is false.
      if (left == 0) break;
      const size_t slice = left < std::numeric_limits<uInt>::max() ? left : std::numeric_limits<uInt>::max();
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = static_cast<uInt>(slice);
      next += slice;
      left -= slice;
    }
    zs.next_out = chunk;
    zs.avail_out = sizeof(chunk);
    ret = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that this call could make no progress; it does not mean damaged data,
    // so it does not end the loop here.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) break;
    // Tested before the append, so out never grows past max_size, while a text of exactly that
    // size passes. With a limit of 20000, a first full chunk of 16384 fits; a second would make
    // 32768, so out is emptied and ret set to an error.
    if (out->size() + (sizeof(chunk) - zs.avail_out) > max_size) {
      out->clear();
      ret = Z_MEM_ERROR;
      break;
    }
    out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - zs.avail_out);
    if (ret == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;
  }
  inflateEnd(&zs);
  return ret == Z_STREAM_END;
}

bool BrotliCompress(const std::string& text, std::string* out) {
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!enc) return false;
  size_t avail_in = text.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t chunk[kSignalCompressChunk];
  bool ok = true;
  while (true) {
    size_t avail_out = sizeof(chunk);
    uint8_t* next_out = chunk;
    // The whole text is offered at once with FINISH, as the length is a size_t and needs no
    // slicing. The encoder advances avail_in and next_in itself, and the same operation is
    // repeated until it has finished and has no output left.
    if (!BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                     nullptr)) {
      ok = false;
      break;
    }
    out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - avail_out);
    if (BrotliEncoderIsFinished(enc) && !BrotliEncoderHasMoreOutput(enc)) break;
  }
  BrotliEncoderDestroyInstance(enc);
  return ok;
}

bool BrotliDecompress(const std::string& bytes, std::string* out, size_t max_size) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec) return false;
  size_t avail_in = bytes.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  uint8_t chunk[kSignalCompressChunk];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Only a full output chunk is a reason to go on. All input was supplied at the start, so a
  // decoder asking for more has met a truncated stream, and the result is false.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof(chunk);
    uint8_t* next_out = chunk;
    r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (out->size() + (sizeof(chunk) - avail_out) > max_size) {
      out->clear();
      r = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
    out->append(reinterpret_cast<char*>(chunk), sizeof(chunk) - avail_out);
  }
  BrotliDecoderDestroyInstance(dec);
  return r == BROTLI_DECODER_RESULT_SUCCESS;
}

}  // namespace

bool SignalCompress(const std::string& text, bool brotli, std::string* out) {
  out->clear();
  return brotli ? BrotliCompress(text, out) : Gzip(text, out);
}

// The helpers append, and they count the limit from the current size of out, so old content would
// both corrupt the result and use up the allowance.
bool SignalDecompress(const std::string& bytes, bool brotli, std::string* out, size_t max_size) {
  out->clear();
  return brotli ? BrotliDecompress(bytes, out, max_size) : Inflate(bytes, out, max_size);
}

std::string SignalDump(const nlohmann::json& value) {
  // -1 keeps the text on one line, and false leaves non-ASCII characters as UTF-8 instead of
  // escaping them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SignalTimeoutReply(const std::string& msgId) {
  // Shaped like an ordinary reply, so the code that reads a status can handle a timeout too.
  return SignalDump({{"status", -1}, {"msg", "timeout"}, {"requestId", msgId}});
}

nlohmann::json SignalRequestEnvelope(const std::string& msgId, const std::string& name, const nlohmann::json& body,
                                     int64_t utcMillis) {
  return {{"msgId", msgId}, {"msgType", 1}, {"eventName", name}, {"eventData", body}, {"timeStamp", utcMillis}};
}

SignalEnvelopeFields SignalReadEnvelope(const nlohmann::json& envelope) {
  SignalEnvelopeFields f;
  if (!envelope.is_object()) return f;
  auto it = envelope.find("msgType");
  // Unsigned is tested first because is_number_integer is also true for unsigned values. A number
  // above the int range, such as 5000000000, leaves type at -1 instead of being cut down.
  if (it != envelope.end() && it->is_number_unsigned()) {
    const uint64_t t = it->get<uint64_t>();
    if (t <= static_cast<uint64_t>(std::numeric_limits<int>::max())) f.type = static_cast<int>(t);
  } else if (it != envelope.end() && it->is_number_integer()) {
    // Non-negative numbers in parsed text are stored as unsigned, so what arrives here from the
    // parser is negative and needs only the lower bound.
    const int64_t t = it->get<int64_t>();
    if (t >= std::numeric_limits<int>::min()) f.type = static_cast<int>(t);
  }
  it = envelope.find("msgId");
  if (it != envelope.end() && it->is_string()) f.msgId = it->get<std::string>();
  it = envelope.find("eventName");
  if (it != envelope.end() && it->is_string()) f.eventName = it->get<std::string>();
  it = envelope.find("eventData");
  if (it != envelope.end() && it->is_object()) f.eventData = *it;
  return f;
}

}  // namespace signal
}  // namespace client
}  // namespace zrtc
