// Our ICE transport channel (test/ice/ice_tool, controlling) against headless Chromium (controlled) on
// loopback. Only ICE runs on our side: the test shows Chromium's checks and ours succeeding on a nominated pair,
// and Chromium's first DTLS record arriving through our selected pair. Chromium runs in a loopback-only
// network namespace; without one (no unshare) the test is skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'ice', 'ice_tool');
const chromiumPath = '/usr/bin/chromium';

function startTool(args) {
  const proc = spawn(tool, args, { stdio: ['pipe', 'pipe', 'ignore'] });
  const events = [];
  const waiters = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    const ev = JSON.parse(line);
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.pred(ev)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(ev);
      }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return {
    events,
    send: (line) => proc.stdin.write(line + '\n'),
    wait(pred, ms = 10000) {
      const found = events.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('timed out; events: ' + JSON.stringify(events))), ms);
        waiters.push({ pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } });
      });
    },
    close() {
      proc.stdin.end('quit\n');
      return exited;
    },
  };
}

// Runs inside the namespace: our tool and Chromium, result as one JSON line on stdout.
async function peer() {
  const { chromium } = require('../peers/node_modules/playwright-core');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: chromiumPath, timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  });
  const t = startTool(['--controlling']);
  const result = {};
  try {
    await ctx.route('http://localhost/**', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
    const page = ctx.pages()[0];
    await page.goto('http://localhost/');
    const params = await t.wait((e) => e.ev === 'params');
    const cand = await t.wait((e) => e.ev === 'candidate' && e.type === 'local');
    const fingerprint = Array.from({ length: 32 }, (_, i) => (i * 7 + 1).toString(16).padStart(2, '0').toUpperCase()).join(':');
    const offer = [
      'v=0', 'o=- 4611731400430051336 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0',
      'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 0.0.0.0',
      `a=ice-ufrag:${params.ufrag}`, `a=ice-pwd:${params.pwd}`, `a=fingerprint:sha-256 ${fingerprint}`,
      'a=setup:actpass', 'a=mid:0', 'a=sctp-port:5000',
      `a=candidate:1 1 udp ${cand.priority} 127.0.0.1 ${cand.port} typ host`, 'a=end-of-candidates', '',
    ].join('\r\n');
    const answer = await page.evaluate(async (sdp) => {
      const pc = window.pc = new RTCPeerConnection();
      window.states = [];
      pc.oniceconnectionstatechange = () => window.states.push(pc.iceConnectionState);
      await pc.setRemoteDescription({ type: 'offer', sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      await new Promise((r) => {
        if (pc.iceGatheringState === 'complete') return r();
        pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r();
      });
      return pc.localDescription.sdp;
    }, offer);
    const ufrag = answer.match(/^a=ice-ufrag:(\S+)/m)[1];
    const pwd = answer.match(/^a=ice-pwd:(\S+)/m)[1];
    const cands = [...answer.matchAll(/^a=candidate:\S+ 1 udp (\d+) 127\.0\.0\.1 (\d+) typ host/gm)];
    result.chromiumCandidates = cands.length;
    t.send(`remote ${ufrag} ${pwd}`);
    for (const m of cands) t.send(`cand 127.0.0.1 ${m[2]} ${m[1]}`);
    const w = await t.wait((e) => e.ev === 'writable' && e.writable);
    result.remote = w.remote;
    result.chromiumPorts = cands.map((m) => `127.0.0.1:${m[2]}`);
    await t.wait((e) => e.ev === 'nominated');
    // Chromium (setup:active) starts DTLS over the pair: a handshake record (content type 22).
    const dtls = await t.wait((e) => e.ev === 'data' && e.text.charCodeAt(0) === 22);
    result.firstRecordType = dtls.text.charCodeAt(0);
    result.chromium = await page.evaluate(async () => {
      // Chromium's stats may mark the pair nominated a moment after the state turns connected: poll for both.
      let pair;
      for (let i = 0; i < 100; ++i) {
        const stats = [...(await pc.getStats()).values()];
        pair = stats.find((s) => s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded');
        if (pc.iceConnectionState === 'connected' && pair) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      return { state: pc.iceConnectionState, states: window.states, pair: !!pair,
               responsesReceived: pair ? pair.responsesReceived : 0, requestsReceived: pair ? pair.requestsReceived : 0 };
    });
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.toolExit = await t.close();
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.stdout.write(JSON.stringify(result) + '\n');
}

if (process.env.BRISVEL_ICE_CHROMIUM_PEER) {
  peer().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  const netns = spawnSync('unshare', ['-n', 'true']).status === 0;
  const haveChromium = fs.existsSync(chromiumPath);
  test('our controlling ICE channel and headless Chromium connect on loopback',
       { skip: peerSkip(!netns ? 'no network namespace (unshare -n)' : !haveChromium ? 'no chromium' : false) }, () => {
    const r = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, __filename], {
      env: { ...process.env, BRISVEL_ICE_CHROMIUM_PEER: '1', BRISVEL_BUILD_DIR: buildDir },
      encoding: 'utf8', timeout: 90000,
    });
    assert.strictEqual(r.status, 0, r.stderr);
    const result = JSON.parse(r.stdout.trim().split('\n').pop());
    assert.strictEqual(result.error, undefined, result.error);
    assert.ok(result.chromiumCandidates > 0);
    assert.ok(result.chromiumPorts.includes(result.remote), JSON.stringify(result));
    assert.strictEqual(result.firstRecordType, 22);
    assert.strictEqual(result.chromium.state, 'connected', JSON.stringify(result.chromium));
    assert.ok(result.chromium.pair, 'Chromium has a nominated, succeeded pair');
    assert.ok(result.chromium.responsesReceived > 0, 'Chromium got answers to its checks');
    assert.ok(result.chromium.requestsReceived > 0, 'Chromium got our checks');
    assert.strictEqual(result.toolExit, 0);
  });
}
