// The demo's scenario end to end (demo/run.js over the built module and the local service): both sides
// join, publish and subscribe; each one's received audio is the other's tone (sox measures it), its received
// pictures carry the other's frame counter in order, its last picture decodes from the PNG with the pattern
// in it (ffmpeg reads it back), and the room message, the custom signal and SEI arrive with their texts.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { peerSkip } = require('./json_lines_peer');
const { modulePath } = require('./napi_harness');
const media = require('../../demo/media');

const onPath = (tool) => (process.env.PATH || '').split(':').some((d) => d && fs.existsSync(path.join(d, tool)));
const missing = peerSkip(!fs.existsSync(modulePath) ? 'module not built' : !onPath('sox') ? 'no sox'
  : !onPath('ffmpeg') ? 'no ffmpeg' : null);

function runDemo(out) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(__dirname, '..', '..', 'demo', 'run.js'), '--out', out,
      '--seconds', '4', '--quiet'], { env: { ...process.env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 55000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

test('the demo: two applications exchange media, a message, a custom signal and SEI', { skip: missing, timeout: 60000 }, async () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-'));
  const run = await runDemo(out);
  assert.strictEqual(run.code, 0, run.output);
  assert.match(run.output, /Demo passed/);
  const summary = JSON.parse(fs.readFileSync(path.join(out, 'summary.json'), 'utf8'));
  const tones = { alice: 440, bob: 660 };
  for (const [user, other] of [['alice', 'bob'], ['bob', 'alice']]) {
    const r = summary.sides[user].result;
    const where = `${user}: ${run.output}`;
    assert.ok(r.joined && r.audioPublished && r.videoPublished && r.audioSubscribed && r.videoSubscribed && r.left, where);

    // The other's tone, within 3 %.
    // sox prints its statistics on standard error.
    const sox = spawnSync('sox', [r.files.wav, '-n', 'stat'], { encoding: 'utf8' });
    const stat = `${sox.stdout}${sox.stderr}`;
    const frequency = Number((/Rough\s+frequency:\s+(\d+)/.exec(stat) || [])[1]);
    assert.ok(Math.abs(frequency - tones[other]) <= tones[other] * 0.03, `${user} heard ${frequency} Hz\n${stat}`);

    // Pictures carry the sender's counter, strictly increasing (a loaded machine may lose some).
    assert.ok(r.counters.length >= 24, `${user} read ${r.counters.length} counters`);
    for (let i = 1; i < r.counters.length; ++i) assert.ok(r.counters[i] > r.counters[i - 1], `${user}: ${r.counters.join()}`);
    assert.ok(r.counters[r.counters.length - 1] < summary.sides[other].result.sentFrames);

    // The PNG is the last picture: its size, and the counter read from its pixels.
    const { width, height, counter } = r.lastFrame;
    const rgba = execFileSync('ffmpeg', ['-v', 'error', '-i', r.files.png, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
      { maxBuffer: 64 << 20 });
    assert.strictEqual(rgba.length, width * height * 4);
    const luma = (x, y) => {
      const o = (y * width + x) * 4;
      return 16 + (65.481 * rgba[o] + 128.553 * rgba[o + 1] + 24.966 * rgba[o + 2]) / 255;
    };
    assert.notStrictEqual(counter, null, `${user}: the last picture has no readable counter`);
    assert.strictEqual(media.readCounter(luma, width, height), counter);

    // The messages, with their texts and sender.
    assert.deepStrictEqual(r.roomMessages, [{ user: other, eventName: 'demo-chat', data: `hello room from ${other}` }]);
    assert.deepStrictEqual(r.customMessages, [{ user: other, eventName: 'demo-signal', data: `ping ${user} from ${other}` }]);
    assert.deepStrictEqual(r.seiMessages, [{ user: other, message: `sei from ${other}` }]);
  }
});
