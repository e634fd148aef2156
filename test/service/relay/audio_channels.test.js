'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { routerRtpCapabilities } = require('../capabilities');
const { acceptProducerParameters, Uri } = require('./parameters');
const { ProducerRelay } = require('./producer_relay');
const { OutStream } = require('./out_stream');
const { AudioChannels } = require('./audio_channels');

const caps = routerRtpCapabilities();
const kLevel = 3;

function setup(count) {
  let t = 1000;
  const now = () => t;
  const channels = new AudioChannels({ count, now });
  const speakers = new Map();
  const speak = (name, level) => {
    if (!speakers.has(name)) {
      const accepted = acceptProducerParameters('audio', { codecs: [{ mimeType: 'audio/opus', payloadType: 111,
        clockRate: 48000, channels: 2, parameters: {} }], encodings: [{ ssrc: 100 + speakers.size }],
      headerExtensions: [{ uri: Uri.audioLevel, id: kLevel }] }, caps);
      const relay = new ProducerRelay({ id: name, accepted, sendRtcp: () => {}, now });
      channels.addProducer(relay, name);
      speakers.set(name, { relay, seq: 0 });
    }
    const s = speakers.get(name);
    s.seq += 1;
    s.relay.receive({ header: { ssrc: s.relay.streams[0].ssrc, payloadType: 111, sequenceNumber: s.seq, timestamp: s.seq * 960,
      extensions: [{ id: kLevel, payload: Buffer.from([level]) }] }, payload: Buffer.from(name) });
  };
  const listen = (peer) => {
    const heard = [];
    const outs = [0, 1, 2].slice(0, count).map((k) => new OutStream({ ssrc: 10 + k, payloadType: 100, clockRate: 48000,
      extensionIds: () => new Map(), send: (header, payload) => heard.push([k, payload.toString()]), now, random: () => 0 }));
    channels.addListener(peer, outs);
    return heard;
  };
  return { channels, speak, listen, advance: (ms) => { t += ms; }, speakers };
}

test('the loudest of the others on the channels, each speaker on one channel, the listener never hearing itself', () => {
  const { speak, listen, advance } = setup(2);
  const bob = listen('bob');
  const ann = listen('ann');
  for (let i = 0; i < 40; i += 1) {
    speak('ann', 10);  // loud (dBov)
    speak('cal', 40);
    speak('dan', 90);  // quiet
    speak('bob', 5);   // the loudest, but bob's own
    advance(20);
  }
  const heardBy = (heard) => new Set(heard.slice(-10).map(([, who]) => who));
  assert.deepStrictEqual([...heardBy(bob)].sort(), ['ann', 'cal']);
  assert.deepStrictEqual([...heardBy(ann)].sort(), ['bob', 'cal']);
  // Each speaker keeps to one channel.
  const channelOf = new Map();
  for (const [k, who] of bob) {
    if (channelOf.has(who)) assert.strictEqual(channelOf.get(who), k, who);
    channelOf.set(who, k);
  }
});

test('a speaker keeps its channel while among the loudest; one who goes quiet gives its channel up', () => {
  const { speak, listen, advance } = setup(2);
  const bob = listen('bob');
  const round = (levels) => {
    for (let i = 0; i < 30; i += 1) {
      for (const [who, level] of Object.entries(levels)) speak(who, level);
      advance(20);
    }
  };
  round({ ann: 10, cal: 40, dan: 100 });
  const annChannel = bob.filter(([, w]) => w === 'ann')[0][0];
  const calChannel = bob.filter(([, w]) => w === 'cal')[0][0];
  const from = bob.length;
  // Dan grows louder than cal; ann stays loudest and on her channel; dan takes cal's.
  round({ ann: 10, cal: 80, dan: 20 });
  const later = bob.slice(from + 40);
  assert.ok(later.filter(([, w]) => w === 'ann').every(([k]) => k === annChannel));
  assert.ok(later.some(([k, w]) => w === 'dan' && k === calChannel));
  assert.ok(!later.some(([, w]) => w === 'cal'));
});

test('a paused or withdrawn producer leaves the channels', () => {
  const { channels, speak, listen, advance, speakers } = setup(1);
  const bob = listen('bob');
  speak('ann', 10);
  speak('cal', 50);
  assert.deepStrictEqual(bob.map(([, w]) => w), ['ann']);
  speakers.get('ann').relay.paused = true;
  advance(400);
  speak('ann', 10);
  speak('cal', 50);
  assert.deepStrictEqual(bob.map(([, w]) => w), ['ann', 'cal']);
  assert.deepStrictEqual(channels.snapshot(), { undefined: ['cal'] });
  speakers.get('cal').relay.close();
  assert.deepStrictEqual(channels.snapshot(), { undefined: [null] });
});
