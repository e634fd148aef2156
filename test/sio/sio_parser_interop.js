// The npm socket.io-parser on the other side of our codec.
//   node sio_parser_interop.js encode          prints one JSON line per packet: {text, bins:[hex], packet}
//   node sio_parser_interop.js decode FILE     FILE holds lines {text, bins:[hex]}; prints the decoded packets
const fs = require('fs');
const path = require('path');
const parser = require(path.join(__dirname, '..', 'peers', 'node_modules', 'socket.io-parser'));

const plain = (v) => {
  if (Buffer.isBuffer(v) || v instanceof ArrayBuffer || ArrayBuffer.isView(v)) return { $bin: Buffer.from(v).toString('hex') };
  if (Array.isArray(v)) return v.map(plain);
  if (v && typeof v === 'object') { const o = {}; for (const k of Object.keys(v)) o[k] = plain(v[k]); return o; }
  return v;
};
const view = (p) => ({ type: p.type, nsp: p.nsp, id: p.id === undefined ? -1 : p.id, data: p.data === undefined ? null : plain(p.data) });

if (process.argv[2] === 'encode') {
  const T = parser.PacketType;
  const packets = [
    { type: T.CONNECT, nsp: '/client' },
    { type: T.CONNECT, nsp: '/client', data: { sid: 'abc' } },
    { type: T.DISCONNECT, nsp: '/client' },
    { type: T.EVENT, nsp: '/client', id: 7, data: ['ZRTC:Client:Join', { requestId: 'r1', n: 1, f: 2.5, ok: true, z: null }] },
    { type: T.EVENT, nsp: '/', data: ['hello', 'w\u00f6rld', [1, [2, [3]]]] },
    { type: T.ACK, nsp: '/client', id: 12, data: [{ status: 1, data: { a: 'b' }, msg: '' }] },
    { type: T.EVENT, nsp: '/client', id: 8, data: ['up', Buffer.from([1, 2, 3]), { k: Buffer.from('xy') }] },
    { type: T.ACK, nsp: '/', id: 0, data: [Buffer.from([255])] },
    { type: T.CONNECT_ERROR, nsp: '/client', data: { message: 'Invalid namespace' } },
  ];
  const enc = new parser.Encoder();
  for (const p of packets) {
    const parts = enc.encode(p);
    console.log(JSON.stringify({ text: parts[0], bins: parts.slice(1).map((b) => Buffer.from(b).toString('hex')), packet: view(p) }));
  }
} else {
  const lines = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter(Boolean);
  for (const line of lines) {
    const { text, bins } = JSON.parse(line);
    const dec = new parser.Decoder();
    let out = null;
    dec.on('decoded', (p) => { out = view(p); });
    try {
      dec.add(text);
      for (const b of bins) dec.add(Buffer.from(b, 'hex'));
    } catch (e) { out = { error: String(e.message) }; }
    console.log(JSON.stringify(out));
  }
}
