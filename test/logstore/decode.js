// Reads a daily file of the log store from its format alone:
//   chunk = 0x01, u32 big-endian N, N bytes AES-128-CBC (PKCS#7) of one gzip member, 0x00
//   gzip content = lines of JSON records {"c","f","l","n","i","m"}
// Usage: node decode.js <file> <key16> <iv16>
// Prints {"chunks": n, "records": [...], "trailing": bytes after the last whole chunk}; exits 1 on a chunk that
// does not decrypt, does not inflate, holds a line that is not JSON, or lacks its end byte.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const zlib = require('zlib');

function decode(buf, key, iv) {
  const records = [];
  let chunks = 0;
  let pos = 0;
  while (pos < buf.length) {
    if (buf[pos] !== 0x01) throw new Error(`no chunk start at ${pos}`);
    if (pos + 5 > buf.length) break;
    const n = buf.readUInt32BE(pos + 1);
    if (pos + 5 + n + 1 > buf.length) break;  // cut at the end (a crash mid-write)
    const sealed = buf.subarray(pos + 5, pos + 5 + n);
    if (buf[pos + 5 + n] !== 0x00) throw new Error(`no chunk end at ${pos + 5 + n}`);
    const decipher = crypto.createDecipheriv('aes-128-cbc', key, iv);
    const zipped = Buffer.concat([decipher.update(sealed), decipher.final()]);
    const text = zlib.gunzipSync(zipped).toString('utf8');
    if (!text.endsWith('\n')) throw new Error('chunk does not end with a whole record');
    for (const line of text.slice(0, -1).split('\n')) records.push(JSON.parse(line));
    chunks++;
    pos += 5 + n + 1;
  }
  return { chunks, records, trailing: buf.length - pos };
}

if (require.main === module) {
  const [file, key, iv] = process.argv.slice(2);
  try {
    const out = decode(fs.readFileSync(file), Buffer.from(key, 'latin1'), Buffer.from(iv, 'latin1'));
    process.stdout.write(JSON.stringify(out));
  } catch (e) {
    process.stderr.write(`decode failed: ${e.message}\n`);
    process.exit(1);
  }
}

module.exports = { decode };
