// Through the module's JavaScript API, two applications in one room on the local service: one stops
// publishing its tone or picture and starts again, and the other's subscription ends and comes back; one
// pauses all the video it receives and resumes it while the audio goes on, and the service pauses and resumes
// what one receives. And the platform road: one's stand-in microphone is heard in the other's stand-in speaker,
// and the other's voice, coming back into that microphone from its speaker, is cancelled.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startService } = require('../service/lib/service_process');
const { peerSkip } = require('./json_lines_peer');
const { wavFile } = require('../../demo/media');
const { inRoom, mediaBetween, call, after, audioFlows, peerOf, startUser, joined, leaves, ended, kRoom } =
  require('./napi_room_fixture');

const states = (user, from, ev, pred = () => true) =>
  user.events.slice(from).filter((e) => e.ev === ev && pred(e)).map((e) => e.args);

// No report of `from`'s audio reaches `user` after event index `since` (one already on its way may) while
// `clock` receives two more reports of the audio it gets from `clockFrom`: a second of audio.
async function audioStopped(user, from, since, clock, clockFrom) {
  await audioFlows(clock, clockFrom, clock.events.length, 2);
  const late = user.events.slice(since).filter((e) => e.ev === 'remoteAudioFrame' && e.user === from);
  assert.ok(late.length <= 1, `audio still arrives: ${JSON.stringify(late)}`);
}

const kinds = [
  { kind: 'audio', mute: (user, on) => call(user, 'muteLocalAudioStream', on, '$conn'),
    published: 'onAudioStreamPublishStateChanged', subscribed: 'onAudioSubscribeStateChanged',
    announced: (e) => e.ev === 'onUserMuteAudio' && e.args[1] === false, streamKind: '1' },
  { kind: 'video', mute: (user, on) => call(user, 'muteLocalVideoStream', on, 98, '$conn'),
    published: 'onVideoStreamPublishStateChanged', subscribed: 'onVideoSubscribeStateChanged',
    announced: (e) => e.ev === 'onUserMuteVideo' && e.args[2] === false, streamKind: '2' },
];

test('unpublishing closes the producer and the other\'s subscription; publishing again makes a new one, received',
  () =>
  inRoom(1, ['alice', 'bob'], async ([alice, bob], svc) => {
    await mediaBetween([alice, bob]);
    for (const k of kinds) {
      const mark = { alice: alice.events.length, bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await k.mute(alice, true), 0);
      await after(alice, mark.alice, (e) => e.ev === k.published && e.args.includes(3));
      // The video state names its source first.
      const own = (args) => (k.kind === 'video' ? args.slice(1, 3) : args.slice(0, 2));
      assert.deepStrictEqual(states(alice, mark.alice, k.published).map(own), [[2, 3]]);
      const closed = await after(svc, mark.svc, (e) => e.ev === 'producerClosed' &&
        e.stream.split('.')[2] === k.streamKind);
      assert.strictEqual(closed.why, 'closed by its client');
      await after(svc, mark.svc, (e) => e.ev === 'consumerClosed' && e.why === 'producer closed');
      // The other's subscription of it ends: unsubscribed, not muted by hand.
      const ended = await after(bob, mark.bob, (e) => e.ev === k.subscribed && e.args[0] === 'alice' &&
        e.args.includes(3));
      if (k.kind === 'audio') await audioStopped(bob, 'alice', bob.events.indexOf(ended) + 1, alice, 'bob');

      const again = { alice: alice.events.length, bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await k.mute(alice, false), 0);
      const produced = await after(svc, again.svc, (e) => e.ev === 'produced' && e.kind === k.kind);
      assert.notStrictEqual(produced.stream, closed.stream, 'a new producer');
      await after(alice, again.alice, (e) => e.ev === k.published && e.args.includes(2));
      assert.deepStrictEqual(states(alice, again.alice, k.published).map(own), [[3, 1], [1, 2]]);
      // Announced to the other, which asks for it again and gets it.
      await after(bob, again.bob, (e) => k.announced(e) && e.args[0] === 'alice');
      await after(bob, again.bob, (e) => e.ev === k.subscribed && e.args[0] === 'alice' && e.args.includes(2));
      const consumer = await after(svc, again.svc, (e) => e.ev === 'consumer' && e.peer === peerOf(svc, 'bob') &&
        e.stream === produced.stream);
      assert.strictEqual(consumer.transport, 'recv');
      if (k.kind === 'audio') await audioFlows(bob, 'alice', again.bob);
      else await after(bob, again.bob, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice');
    }
  }));

// muteAllRemoteVideoStreams is the module's pause of what it receives: every remote video subscription ends
// and comes back on resume, while the audio keeps flowing.
test('pausing all remote video ends the video subscriptions and resuming brings them back; audio flows on, and ' +
  'stops while the service pauses it', () =>
  inRoom(1, ['alice', 'bob'], async ([alice, bob], svc) => {
    await mediaBetween([alice, bob]);
    await after(bob, 0, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice');
    let mark = { bob: bob.events.length, svc: svc.events.length };
    assert.strictEqual(await call(bob, 'muteAllRemoteVideoStreams', true, ''), 0);
    await after(bob, mark.bob, (e) => e.ev === 'onVideoSubscribeStateChanged' && e.args[0] === 'alice' &&
      e.args[3] === 3);
    const closed = await after(svc, mark.svc, (e) => e.ev === 'consumerClosed' && e.why === 'unsubscribed');
    const streams = await svc.command({ cmd: 'streams' });
    const bobsConsumers = streams.rooms[0].consumers.filter((c) => String(c.peer) === closed.peer);
    assert.ok(bobsConsumers.every((c) => c.stream.split('.')[2] !== '2'), JSON.stringify(bobsConsumers));
    await audioFlows(bob, 'alice', bob.events.length);

    mark = { bob: bob.events.length, svc: svc.events.length };
    assert.strictEqual(await call(bob, 'muteAllRemoteVideoStreams', false, ''), 0);
    await after(bob, mark.bob, (e) => e.ev === 'onVideoSubscribeStateChanged' && e.args[0] === 'alice' &&
      e.args[3] === 2);
    const picture = await after(bob, mark.bob, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' &&
      e.args[0] === 'alice');
    assert.deepStrictEqual(picture.args.slice(1, 4), [0, 320, 180]);
    await after(svc, mark.svc, (e) => e.ev === 'consumer' && e.peer === closed.peer && e.stream.split('.')[2] === '2');
    await audioFlows(bob, 'alice', mark.bob);

    // The service pauses bob's consumer of her audio and resumes it: the tone stops reaching him (at most
    // a report on its way still has it) while his reaches her, then comes back, without an error.
    const audio = svc.events.find((e) => e.ev === 'consumer' && e.peer === closed.peer &&
      e.stream.split('.')[2] === '1');
    mark = { bob: bob.events.length };
    await svc.command({ cmd: 'pauseConsumer', consumer: audio.consumer });
    const paused = bob.events.length;
    await audioFlows(alice, 'bob', alice.events.length, 2);
    const tone = bob.events.slice(paused).filter((e) => e.ev === 'remoteAudioFrame' && e.user === 'alice' &&
      e.peak > 2000);
    assert.ok(tone.length <= 1, `the tone still arrives: ${JSON.stringify(tone)}`);
    await svc.command({ cmd: 'resumeConsumer', consumer: audio.consumer });
    await audioFlows(bob, 'alice', bob.events.length);
    assert.deepStrictEqual(bob.events.slice(mark.bob).filter((e) => /^on(Error|Warning|Connection)/.test(e.ev)), []);
    // Nothing of bob's changed for alice.
    const hers = alice.events.filter((e) => e.ev === 'onVideoSubscribeStateChanged').map((e) => e.args[3]);
    assert.deepStrictEqual(hers, [1, 2]);
  }));

// A 16-bit PCM WAV file of `samples`.
const wav = (samples, rate, channels) => wavFile([Buffer.from(new Int16Array(samples).buffer)], rate, channels);

// The first channel of a 16-bit PCM WAV file written by the stand-in: {rate, samples}.
function readWav(file) {
  const b = fs.readFileSync(file);
  const channels = b.readUInt16LE(22);
  const rate = b.readUInt32LE(24);
  const data = new Int16Array(b.buffer.slice(b.byteOffset + 44, b.byteOffset + b.length));
  const samples = new Int16Array(Math.floor(data.length / channels));
  for (let i = 0; i < samples.length; ++i) samples[i] = data[i * channels];
  return { rate, samples };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rms = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / Math.max(1, x.length));
const onPath = (tool) => (process.env.PATH || '').split(':').some((d) => d && fs.existsSync(path.join(d, tool)));

// The 10 ms blocks of `x` (48 kHz) that carry at least half the loudest block's level, joined.
function voicedBlocks(x, rate) {
  const block = rate / 100;
  const levels = [];
  for (let i = 0; i + block <= x.length; i += block) levels.push(rms(x.subarray(i, i + block)));
  const loudest = Math.max(0, ...levels);
  const voiced = [];
  levels.forEach((l, k) => { if (l > loudest / 2) voiced.push(...x.subarray(k * block, (k + 1) * block)); });
  return voiced;
}

// The platform road: no pushed audio, alice's stand-in microphone plays a WAV (a 1 kHz tone in syllables, three
// a second, which the noise suppressor takes for voice) and bob's stand-in speaker writes what it played. sox's
// rough frequency of the played syllables is the tone's within 3 % and their level the file's within 6 dB.
test('a WAV at one stand-in microphone is heard in the other stand-in speaker', { skip: peerSkip(onPath('sox') ? null : 'no sox') },
  async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvel-platform-audio-'));
    const rate = 48000, amplitude = 12000;
    const mic = Int16Array.from({ length: rate * 6 }, (_, i) => Math.round(amplitude *
      Math.max(0, Math.sin(2 * Math.PI * 3 * i / rate)) * Math.sin(2 * Math.PI * 1000 * i / rate)));
    fs.writeFileSync(path.join(dir, 'mic.wav'), wav(mic, rate, 1));
    const speaker = path.join(dir, 'speaker.wav');
    const svc = await startService(['--linger-ms', '300']);
    const users = [];
    try {
      const alice = startUser(svc, 'alice', 1, kRoom, { BRISVEL_ROOM_USER_PLATFORM_AUDIO: '1',
        BRISVEL_STUB_MIC_WAV: path.join(dir, 'mic.wav') });
      users.push(alice);
      await joined(alice);
      const bob = startUser(svc, 'bob', 1, kRoom, { BRISVEL_ROOM_USER_PLATFORM_AUDIO: '1',
        BRISVEL_STUB_SPEAKER_WAV: speaker });
      users.push(bob);
      await joined(bob);
      await bob.wait((e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice' && e.args[2] === 2, 30000);
      await new Promise((resolve) => setTimeout(resolve, 6000));
      // Leaving releases the speaker, which writes its file.
      await leaves(bob);
      users.pop();
      const played = readWav(speaker);
      assert.strictEqual(played.rate, rate);
      // The last 4 s: the processing has settled.
      const voiced = voicedBlocks(played.samples.subarray(Math.max(0, played.samples.length - 4 * rate)), rate);
      assert.ok(voiced.length > rate / 4, `bob's speaker played ${voiced.length} voiced samples`);
      const level = 20 * Math.log10(rms(voiced) / rms(voicedBlocks(mic, rate)));
      assert.ok(Math.abs(level) <= 6, `played ${level.toFixed(1)} dB against the file`);
      fs.writeFileSync(path.join(dir, 'voiced.wav'), wav(voiced, rate, 1));
      const sox = spawnSync('sox', [path.join(dir, 'voiced.wav'), '-n', 'stat'], { encoding: 'utf8' });
      const stat = `${sox.stdout}${sox.stderr}`;
      const frequency = Number((/Rough\s+frequency:\s+(\d+)/.exec(stat) || [])[1]);
      assert.ok(Math.abs(frequency - 1000) <= 30, `bob heard ${frequency} Hz\n${stat}`);
    } finally {
      await Promise.all(users.map(ended));
      await svc.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

// The power mean, in dB, of band `b` of the reports.
const meanDb = (reports, b) =>
  10 * Math.log10(reports.reduce((sum, r) => sum + 10 ** (r.db[b] / 10), 0) / Math.max(1, reports.length));

// The first `count` band reports bob prints of `user` after event index `from`.
async function bandReports(bob, user, from, count) {
  let seen = 0;
  await bob.wait((e) => e.ev === 'bands' && e.user === user && ++seen >= count, 15000, from);
  return bob.events.slice(from).filter((e) => e.ev === 'bands' && e.user === user).slice(0, count);
}

// The reports where the talker talks (band `b` within 3 dB of its loudest) and where she is silent (30 dB and
// more below); both must be there.
function talkAndSilence(reports, b) {
  const loudest = Math.max(...reports.map((r) => r.db[b]));
  const silent = reports.filter((r) => r.db[b] < loudest - 30);
  const talking = reports.filter((r) => r.db[b] >= loudest - 3);
  assert.ok(silent.length >= 2 && talking.length >= 1, `she talks and is silent: ${JSON.stringify(reports)}`);
  return { silent, talking };
}

// Echo in a call: bob pushes a 440 Hz tone; alice's stand-in speaker plays it and her stand-in microphone hears
// it again 40 ms later at half level (within what the canceller follows beyond the latency the device reports),
// with her own talk on top, 1 s of every 3: a 1 kHz tone in syllables, three a second (a steady tone is what
// the noise suppressor lowers as noise, voice is not). What bob receives from alice, with her processing
// on and then off in the same call: while she is silent his own tone is at least 20 dB weaker with it; while
// she talks her voice is within 3 dB.
test('the far end hears its own voice from the near end at least 20 dB weaker with the processing on', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvel-echo-'));
  const rate = 48000;
  const ramp = (i) => Math.min(1, i / (rate / 50), (rate - i) / (rate / 50));
  const mic = Int16Array.from({ length: rate * 6 }, (_, i) => Math.round(24000 *
    (i % (3 * rate) < rate ? ramp(i % (3 * rate)) * Math.abs(Math.sin(2 * Math.PI * 1.5 * i / rate)) : 0) *
    Math.sin(2 * Math.PI * 1000 * i / rate)));
  fs.writeFileSync(path.join(dir, 'mic.wav'), wav(mic, rate, 1));
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const alice = startUser(svc, 'alice', 1, kRoom, { BRISVEL_ROOM_USER_PLATFORM_AUDIO: '1',
      BRISVEL_STUB_MIC_WAV: path.join(dir, 'mic.wav'), BRISVEL_STUB_ECHO: '40,0.5' });
    users.push(alice);
    await joined(alice);
    const bob = startUser(svc, 'bob', 1, kRoom, { BRISVEL_ROOM_USER_BANDS: '440,1000' });
    users.push(bob);
    await joined(bob);
    await Promise.all([
      bob.wait((e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice' && e.args[2] === 2, 30000),
      alice.wait((e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'bob' && e.args[2] === 2, 30000)]);
    // 1 s for the processing to settle, then 4 s (eight reports of 0.5 s) measured: those where alice talks
    // and those where she is silent.
    const phase = async () => {
      await sleep(1000);
      const { silent, talking } = talkAndSilence(await bandReports(bob, 'alice', bob.events.length, 8), 1);
      return { echo: meanDb(silent, 0), talk: meanDb(talking, 1), doubleTalkEcho: meanDb(talking, 0) };
    };
    // The canceller has 3 s to converge first.
    await sleep(2000);
    const on = await phase();
    assert.strictEqual(await call(alice, 'audioProcessingForTesting', false), 0);
    const off = await phase();
    const figures = `echo ${off.echo.toFixed(1)} -> ${on.echo.toFixed(1)} dB (while she talks ` +
      `${off.doubleTalkEcho.toFixed(1)} -> ${on.doubleTalkEcho.toFixed(1)}), talk ${off.talk.toFixed(1)} -> ` +
      `${on.talk.toFixed(1)} dB`;
    t.diagnostic(figures);
    assert.ok(off.echo > -30, `bob's tone comes back from alice: ${figures}`);
    assert.ok(off.echo - on.echo >= 20, figures);
    assert.ok(Math.abs(on.talk - off.talk) <= 3, figures);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Pink noise (sixteen held random values, the k-th drawn anew every 2^k samples, and a fresh one each sample),
// scaled to `rmsDbfs`: the same every run.
function pinkNoise(length, rmsDbfs) {
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    return (seed >>> 0) / 2 ** 31 - 1;
  };
  const held = Array.from({ length: 16 }, random);
  const x = new Float64Array(length);
  let sum = held.reduce((s, v) => s + v, 0);
  for (let i = 0; i < length; ++i) {
    if (i > 0) {
      const k = Math.min(15, 31 - Math.clz32(i & -i));
      const v = random();
      sum += v - held[k];
      held[k] = v;
    }
    x[i] = sum + random();
  }
  const scale = 32768 * 10 ** (rmsDbfs / 20) / rms(x);
  return x.map((v) => v * scale);
}

// Noise and gain in a call: alice's stand-in microphone has a loud 1 kHz tone in syllables (three a second, as
// voice) over pink noise at -30 dBFS; carol's has voiced syllables (the harmonics of 200 Hz to 2 kHz) at
// -40 dBFS over a -65 dBFS hiss (in digital silence the gain control takes it all for noise). Alice mutes what
// she receives, so no echo control acts on her noise. What bob receives from each, with their processing on
// and then off in the same call: alice's noise, in 3-5 kHz away from the tone, is at least 10 dB lower with it;
// carol's voice, in its 1 kHz harmonic, is at least 3 dB louder with it.
test('the far end hears the near end\'s noise 10 dB lower and its quiet voice louder with the processing on',
  async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvel-noise-gain-'));
    const rate = 48000;
    const mic = (amplitude, harmonics, noiseDbfs) => {
      const noise = pinkNoise(rate * 6, noiseDbfs);
      return Array.from(noise, (n, i) => Math.round(n + amplitude *
        Math.max(0, Math.sin(2 * Math.PI * 3 * i / rate)) *
        harmonics.reduce((s, hz) => s + Math.sin(2 * Math.PI * hz * i / rate), 0)));
    };
    // Alice talks 1 s of every 3: the floor is measured where she is silent.
    const noisy = mic(28000, [1000], -30).map((v, i) => (i % (3 * rate) < rate ? v : Math.round(v - 28000 *
      Math.max(0, Math.sin(2 * Math.PI * 3 * i / rate)) * Math.sin(2 * Math.PI * 1000 * i / rate))));
    fs.writeFileSync(path.join(dir, 'noisy.wav'), wav(noisy, rate, 1));
    const voice = Array.from({ length: 10 }, (_, h) => 200 * (h + 1));
    // Ten harmonics of one amplitude: -40 dBFS together.
    const quiet = mic(32768 * 10 ** (-40 / 20) * Math.sqrt(2 / 10), voice, -65);
    fs.writeFileSync(path.join(dir, 'quiet.wav'), wav(quiet, rate, 1));
    const svc = await startService(['--linger-ms', '300']);
    const users = [];
    try {
      const alice = startUser(svc, 'alice', 1, kRoom, { BRISVEL_ROOM_USER_PLATFORM_AUDIO: '1',
        BRISVEL_STUB_MIC_WAV: path.join(dir, 'noisy.wav') });
      users.push(alice);
      const carol = startUser(svc, 'carol', 1, kRoom, { BRISVEL_ROOM_USER_PLATFORM_AUDIO: '1',
        BRISVEL_STUB_MIC_WAV: path.join(dir, 'quiet.wav') });
      users.push(carol);
      await Promise.all([joined(alice), joined(carol)]);
      const bob = startUser(svc, 'bob', 1, kRoom, { BRISVEL_ROOM_USER_BANDS: '1000,3000,4000,5000' });
      users.push(bob);
      await joined(bob);
      const subscribed = (user, from) => user.wait((e) => e.ev === 'onAudioSubscribeStateChanged' &&
        e.args[0] === from && e.args[2] === 2, 30000);
      await Promise.all([subscribed(bob, 'alice'), subscribed(bob, 'carol'), ...['bob', 'carol'].map(async (other) => {
        await subscribed(alice, other);
        assert.strictEqual(await call(alice, 'muteRemoteAudioStream', true, other, '$conn'), 0);
      })]);
      // 1 s to settle, then 4 s (eight reports of 0.5 s) of each measured: alice's noise bands, carol's voice.
      const phase = async () => {
        await sleep(1000);
        const from = bob.events.length;
        const [reports, quiet] = await Promise.all(['alice', 'carol'].map((user) => bandReports(bob, user, from, 8)));
        const { silent, talking } = talkAndSilence(reports, 0);
        const noise = 10 * Math.log10([1, 2, 3].reduce((s, b) => s + 10 ** (meanDb(silent, b) / 10), 0) / 3);
        return { noise, tone: meanDb(talking, 0), quiet: meanDb(quiet, 0) };
      };
      // The noise suppressor and the gain control have 3 s to settle first.
      await sleep(2000);
      const on = await phase();
      const unprocess = (user) => call(user, 'audioProcessingForTesting', false);
      assert.deepStrictEqual(await Promise.all([alice, carol].map(unprocess)), [0, 0]);
      const off = await phase();
      const figures = `alice's noise ${off.noise.toFixed(1)} -> ${on.noise.toFixed(1)} dB (her tone ` +
        `${off.tone.toFixed(1)} -> ${on.tone.toFixed(1)}), carol's quiet voice ${off.quiet.toFixed(1)} -> ` +
        `${on.quiet.toFixed(1)} dB`;
      t.diagnostic(figures);
      // Unprocessed, bob gets the files: alice's noise, and carol's voice near its -62 dBFS mean power at 1 kHz.
      assert.ok(off.noise > -70, `alice's noise reaches bob: ${figures}`);
      assert.ok(Math.abs(off.quiet + 62) <= 3, `carol's voice reaches bob as quiet as it is: ${figures}`);
      assert.ok(off.noise - on.noise >= 10, figures);
      assert.ok(on.quiet - off.quiet >= 3, figures);
    } finally {
      await Promise.all(users.map(ended));
      await svc.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
