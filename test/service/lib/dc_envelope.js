// The data-channel signalling envelope {msgId, msgType, eventName, eventData, timeStamp}: one per channel
// message, compressed as a whole (gzip, or Brotli when the client announced it) in binary messages. Text
// messages carry the envelope as it is.
'use strict';
const zlib = require('zlib');

const MsgType = Object.freeze({ notification: 1, ack: 2, echo: 3 });

// The encoder's default quality (11) spends about 5 ms on a 3 KB answer, which every request's round trip
// waited for; 5 makes nearly as small a stream in a few hundredths of that. The client decodes any quality.
const kBrotliQuality = 5;

function pack(text, brotli) {
  const raw = Buffer.from(text, 'utf8');
  return brotli ? zlib.brotliCompressSync(raw, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: kBrotliQuality } })
    : zlib.gzipSync(raw);
}

function unpack(buffer, brotli) {
  return (brotli ? zlib.brotliDecompressSync(buffer) : zlib.gunzipSync(buffer)).toString('utf8');
}

function encodeEnvelope(envelope, brotli) {
  return pack(JSON.stringify(envelope), brotli);
}

// {envelope, text} for a readable message, {error, text?} otherwise; never throws.
function decodeMessage(data, brotli) {
  let text;
  if (Buffer.isBuffer(data)) {
    try { text = unpack(data, brotli); } catch (e) { return { error: `undecodable: ${e.message}` }; }
  } else {
    text = String(data);
  }
  let envelope;
  try { envelope = JSON.parse(text); } catch (e) { return { error: 'not JSON', text }; }
  if (!envelope || typeof envelope !== 'object' || Array.isArray(envelope)) return { error: 'not an object', text };
  return { envelope, text };
}

module.exports = { MsgType, kBrotliQuality, pack, unpack, encodeEnvelope, decodeMessage };
