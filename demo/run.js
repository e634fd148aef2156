// The demo: starts the local service, runs two applications of the module (demo/app.js, a process each)
// in one room, lets them exchange media, a room message, a custom signal and SEI, prints what happens and a
// summary, and exits non-zero when any step failed. What each side received goes to the output folder.
//   node demo/run.js [--out DIR] [--seconds N] [--road dc|sio] [--quiet]
// The module is $BRISVEL_BUILD_DIR/napi/brisvel_rtc_sdk.node (build/release by default).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawnJsonLines } = require('../test/service/lib/json_lines');
const { startService } = require('../test/service/lib/service_process');
const { modulePath } = require('../test/node/napi_harness');

function options(argv) {
  const o = { out: '', seconds: 5, road: 'dc', quiet: false };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--out') o.out = argv[++i];
    else if (a === '--seconds') o.seconds = Number(argv[++i]);
    else if (a === '--road') o.road = argv[++i];
    else if (a === '--quiet') o.quiet = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!(o.seconds > 0 && o.seconds <= 30)) throw new Error('--seconds takes 1 to 30');
  if (o.road !== 'dc' && o.road !== 'sio') throw new Error('--road takes dc or sio');
  if (!o.out) {
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    o.out = path.join(__dirname, '..', 'build', 'demo', stamp);
  }
  o.out = path.resolve(o.out);
  return o;
}

const kRoom = 'demo-room';
const kSides = [{ user: 'alice', other: 'bob', tone: 440 }, { user: 'bob', other: 'alice', tone: 660 }];

// A readable line for an application's JSON line.
function describe(e) {
  if (e.ev === 'event') return `${e.name}(${e.args.map((a) => JSON.stringify(a)).join(', ')})`;
  if (e.ev === 'call') return `${e.name} -> ${JSON.stringify(e.result)}`;
  if (e.ev === 'stats') {
    return `stats: audio ${e.audioFrames} frames (${e.audioSeconds.toFixed(2)} s), video ${e.videoFrames} frames` +
      `${e.lastFrame ? ` (last ${e.lastFrame}, counter ${e.lastCounter})` : ''}, messages ${e.messages}, sent ${e.sentFrames} pictures`;
  }
  if (e.ev === 'result') return `left; received ${e.audioFrames} audio frames, ${e.videoFrames} pictures`;
  return JSON.stringify(e);
}

// Waits until `pred()` holds, checking on every line an application prints; rejects after `ms`, or when an
// application ends before it holds.
function until(apps, pred, ms, what) {
  return new Promise((resolve, reject) => {
    let settled = false;
    const settle = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      apps.forEach((a, i) => a.lines.off('line', listeners[i]));
      if (error) reject(error); else resolve();
    };
    const check = () => {
      if (settled) return true;
      try {
        if (pred()) settle();
      } catch (e) { settle(e); }
      return settled;
    };
    const timer = setTimeout(() => settle(new Error(`timed out after ${ms / 1000} s waiting for ${what}`)), ms);
    const listeners = apps.map((a) => { const l = () => setImmediate(check); a.lines.on('line', l); return l; });
    // Its last lines are read before its end counts; an application ends by itself once it has reported.
    apps.forEach((a) => a.exited.then((x) => setImmediate(() => {
      if (!check() && !a.events.some((e) => e.ev === 'result')) settle(new Error(`${a.name} ended early (${JSON.stringify(x)})`));
    })));
    check();
  });
}

const has = (app, pred) => app.events.some(pred);
const latestStats = (app) => app.events.filter((e) => e.ev === 'stats').pop();
const ev = (name, test = () => true) => (e) => e.ev === 'event' && e.name === name && test(e.args);

// What one side received, judged: [label, ok, detail].
function judge(result, side) {
  const other = side.other;
  const pick = (list, want) => (list || []).some((m) => m.user === other && want(m));
  const counters = result.counters || [];
  const inOrder = counters.every((c, i) => i === 0 || c > counters[i - 1]);
  const audioSeconds = result.sampleRate ? result.audioSamples / result.sampleRate : 0;
  return [
    ['joined', result.joined, ''],
    ['published audio and video', result.audioPublished && result.videoPublished, ''],
    [`subscribed to ${other}'s audio and video`, result.audioSubscribed && result.videoSubscribed, ''],
    ['audio received', result.audibleFrames >= 100,
      `${result.audioFrames} frames, ${audioSeconds.toFixed(2)} s at ${result.sampleRate} Hz, ${result.audibleFrames} with sound`],
    ['video received, frame counters in order', counters.length >= 10 && inOrder,
      `${result.videoFrames} pictures, ${counters.length} counters read ` +
      `(${counters.length ? `${counters[0]}..${counters[counters.length - 1]}` : 'none'}), ${result.outOfOrder} out of order` +
      `${result.lastFrame ? `, last ${result.lastFrame.width}x${result.lastFrame.height}` : ''}`],
    ['room message delivered', pick(result.roomMessages, (m) => m.eventName === 'demo-chat' && m.data === `hello room from ${other}`), ''],
    ['custom signal delivered', pick(result.customMessages,
      (m) => m.eventName === 'demo-signal' && m.data === `ping ${side.user} from ${other}`), ''],
    ['SEI delivered', pick(result.seiMessages, (m) => m.message === `sei from ${other}`), ''],
    ['files written', Boolean(result.files && result.files.wav && result.files.png),
      result.files ? Object.values(result.files).map((f) => path.basename(f)).join(', ') : ''],
    ['left', result.left, ''],
  ];
}

async function main() {
  const o = options(process.argv.slice(2));
  fs.mkdirSync(o.out, { recursive: true });
  const log = (text) => process.stdout.write(`${text}\n`);
  log(`Output folder: ${o.out}`);
  if (!fs.existsSync(modulePath)) throw new Error(`no module at ${modulePath}: build the target brisvel_rtc_sdk first`);

  const svc = await startService([]);
  log(`Local service at ${svc.origin}`);
  const apps = [];
  const stopAll = () => { for (const a of apps) a.proc.kill('SIGKILL'); };
  process.on('SIGINT', () => { stopAll(); svc.proc.kill('SIGKILL'); process.exit(130); });
  try {
    for (const side of kSides) {
      const app = spawnJsonLines(process.execPath, [path.join(__dirname, 'app.js'), modulePath, svc.origin, side.user,
        side.other, kRoom, String(side.tone), o.out, o.road === 'dc' ? '1' : '0'], 'BRISVEL_DEMO_LOG',
      { SSL_CERT_FILE: svc.caFile, BRISVEL_HILOG_STDERR: process.env.BRISVEL_HILOG_STDERR || '0' });
      app.name = side.user;
      app.side = side;
      app.lines = readline.createInterface({ input: app.proc.stdout });
      app.lines.on('line', (line) => {
        let e;
        try { e = JSON.parse(line); } catch { return; }
        if (!o.quiet || e.ev !== 'stats') log(`[${side.user}] ${describe(e)}`);
      });
      apps.push(app);
    }
    const stage = async (what, pred, ms) => {
      log(`---- waiting: ${what}`);
      await until(apps, pred, ms, what);
    };
    const refused = (e) => e.ev === 'call' && ['setSDKConfig', 'joinRoom'].includes(e.name) && e.result !== 0;
    const failed = (a) => a.events.find(refused) || a.events.find(ev('onError'));
    await stage('both join', () => {
      for (const a of apps) if (failed(a)) throw new Error(`${a.name}: ${describe(failed(a))}`);
      return apps.every((a) => has(a, ev('onJoinRoomSuccess')));
    }, 30000);
    await stage('both publish, subscribe and receive media', () => apps.every((a) => {
      const stats = latestStats(a);
      return has(a, ev('onAudioStreamPublishStateChanged', (x) => x[1] === 2)) &&
        has(a, ev('onVideoStreamPublishStateChanged', (x) => x[2] === 2)) &&
        has(a, ev('onAudioSubscribeStateChanged', (x) => x[2] === 2)) &&
        has(a, ev('onVideoSubscribeStateChanged', (x) => x[3] === 2)) &&
        stats && stats.audioFrames > 0 && stats.videoFrames > 0;
    }), 30000);
    for (const a of apps) a.send({ cmd: 'messages' });
    const delivered = (a) => ['onCustomRoomMessage', 'onCustomMessage', 'onSEIMessageReceived'].every((n) => has(a, ev(n)));
    await stage('a room message, a custom signal and SEI each way', () => apps.every(delivered), 15000)
      .catch((e) => log(`!!!! ${e.message}`));
    for (const a of apps) a.send({ cmd: 'stopSei' });
    const from = Date.now();
    const enough = () => Date.now() - from >= o.seconds * 1000 &&
      apps.every((a) => latestStats(a) && latestStats(a).audioSeconds >= o.seconds);
    await stage(`${o.seconds} s more of media`, enough, o.seconds * 1000 + 20000).catch((e) => log(`!!!! ${e.message}`));
    for (const a of apps) a.send({ cmd: 'leave' });
    await stage('both leave', () => apps.every((a) => has(a, (e) => e.ev === 'result')), 20000);
  } catch (e) {
    log(`!!!! ${e.message}`);
  } finally {
    stopAll();
    await svc.close().catch((e) => log(`!!!! ${e.message}`));
  }

  const summary = { outDir: o.out, sides: {} };
  let ok = true;
  log('\n==== summary');
  for (const a of apps) {
    const result = a.events.find((e) => e.ev === 'result') || { user: a.name };
    const steps = judge(result, a.side);
    const judged = steps.map(([label, pass, detail]) => ({ label, ok: Boolean(pass), detail }));
    summary.sides[a.name] = { tone: a.side.tone, steps: judged, result };
    log(`${a.name} (sends a ${a.side.tone} Hz tone):`);
    for (const [label, pass, detail] of steps) {
      ok = ok && Boolean(pass);
      log(`  ${pass ? 'ok  ' : 'FAIL'} ${label}${detail ? `: ${detail}` : ''}`);
    }
  }
  fs.writeFileSync(path.join(o.out, 'summary.json'), JSON.stringify(summary, null, 2));
  log(`${ok ? 'Demo passed' : 'Demo FAILED'}; files in ${o.out}`);
  return ok ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(2);
});
