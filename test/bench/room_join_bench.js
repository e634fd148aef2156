// Join time and first remote frame time of two applications of the module on the local service, by both
// signalling roads, and the same picture sent between two Chromium peer connections on loopback as the
// reference (chromium_first_frame.js, in a loopback-only namespace), in one run. A repetition runs two node
// processes of test/node/napi_room_user.js in a new room: the first joins the empty room and publishes its pushed
// 320x180 picture; once it is published the second joins, asks for that picture when it is announced and
// reports its first frame decoded. A time is when the event's line reached this process: both ends of a span
// cross the same pipe. The module's log lines (its standard error) carry the engine's own clock; each process's
// lines are put on this process's clock by the smallest gap seen between a line's arrival and its stamp. From
// them, per repetition, the phases of the second user's join (the access SDP, ICE, DTLS, SCTP, the signalling
// requests and their answers) and of its first frame from the subscribe on (the consumer's notice and SDP, DTLS
// of the receiving transport, the first RTP packet, the key frame asked for and received, the decoder, the
// first frame decoded and delivered). Prints the phase tables, the summary with the goals, then one JSON line.
//   node test/bench/room_join_bench.js [REPETITIONS=5]      the module from $BRISVEL_BUILD_DIR (build/release)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { spawnJsonLines } = require('../service/lib/json_lines');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('../node/napi_harness');
const { runInLoopbackNamespace } = require('../node/pc_tool');

const kUserApp = path.join(__dirname, '..', 'node', 'napi_room_user.js');

// "[sss:mmm] [tid] (file:line): text": the engine's log stamp, milliseconds since the process started logging.
const kStamp = /^\S+ \[(\d+):(\d{3})\] \[\d+\] \(([^)]*)\): (.*)$/;

// One application in `room`; at(pred) resolves with the arrival time of its first event that pred accepts.
// log(): its stamped log lines as {t, place, text}, t on this process's clock.
function startUser(svc, room, userId, road) {
  const lines = [];
  let offset = Infinity;
  const show = Boolean(process.env.BRISVEL_ROOM_E2E_LOG);
  const onLogLine = (line) => {
    const now = performance.now();
    if (show) process.stderr.write(`${userId}: ${line}\n`);
    const m = kStamp.exec(line);
    if (!m) return;
    const stamp = Number(m[1]) * 1000 + Number(m[2]);
    offset = Math.min(offset, now - stamp);
    lines.push({ stamp, place: m[3], text: m[4] });
  };
  const user = spawnJsonLines(process.execPath,
    [kUserApp, modulePath, svc.origin, svc.caFile, room, userId, `token-${userId}`, String(road)],
    'BRISVEL_ROOM_E2E_LOG', { SSL_CERT_FILE: svc.caFile }, onLogLine);
  user.log = () => lines.map((l) => ({ t: l.stamp + offset, place: l.place, text: l.text }));
  // The reader of spawnJsonLines saw each chunk first: what it queued from this one arrived now.
  const times = [];
  user.proc.stdout.on('data', () => { while (times.length < user.events.length) times.push(performance.now()); });
  user.at = async (pred) => times[user.events.indexOf(await user.wait(pred, 30000))];
  return user;
}

// When the join was called and when onJoinRoomSuccess came; a refused call or an onError fails the run.
async function join(user) {
  const call = await user.wait((e) => e.ev === 'joinRoom', 30000);
  if (call.result !== 0) throw new Error(`joinRoom returned ${call.result}`);
  const outcome = (e) => e.ev === 'onJoinRoomSuccess' || e.ev === 'onError';
  const joined = await user.at(outcome);
  if (user.events.find(outcome).ev !== 'onJoinRoomSuccess') throw new Error(`join failed: ${JSON.stringify(user.events)}`);
  return { called: await user.at((e) => e === call), joined };
}

async function roomOnce(svc, road, room) {
  const users = [];
  try {
    const first = startUser(svc, room, 'first', road);
    users.push(first);
    const a = await join(first);
    await first.wait((e) => e.ev === 'onVideoStreamPublishStateChanged' && e.args[2] === 2, 30000);
    const second = startUser(svc, room, 'second', road);
    users.push(second);
    const b = await join(second);
    const subscribed = await second.at((e) => e.ev === 'muteRemoteVideoStream' && e.user === 'first');
    const frame = await second.at((e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'first');
    // The last lines of the first frame are still on their way.
    await new Promise((resolve) => setTimeout(resolve, 200));
    const phases = {
      join: joinPhases(second.log(), b.called, b.joined),
      frame: framePhases(second.log(), first.log(), subscribed, frame),
    };
    return { times: { joinEmpty: a.joined - a.called, join: b.joined - b.called, frameFromSubscribe: frame - subscribed,
      frameFromJoin: frame - b.called }, phases };
  } finally {
    for (const u of users) u.proc.kill('SIGKILL');
  }
}

// Phases of one window of a log: [label, ms from `origin`] in the order they happened; a phase whose line is
// missing is left out. The first line (from `from` on, before `until`) matching each pattern counts.
function phasesOf(log, origin, from, until, patterns) {
  const window = log.filter((l) => l.t >= from && l.t <= until);
  const out = [];
  for (const [label, re] of patterns) {
    const hit = window.find((l) => re.test(l.text));
    if (hit) out.push([label, hit.t - origin]);
  }
  return out;
}

// Each signalling request made in the window, and its answer (an asynchronous request's "Success", a blocking
// one's "response"), by name; a name asked twice is shown once, at its first asking.
function requestPhases(log, origin, from, until) {
  const out = [];
  const seen = new Set();
  const window = log.filter((l) => l.t >= from && l.t <= until);
  window.forEach((l, i) => {
    const m = /^SignalManager::Request(?:Sync| start) (\S+)/.exec(l.text);
    if (!m || seen.has(m[1])) return;
    seen.add(m[1]);
    const name = m[1].replace(/^ZRTC:Signal:/, '');
    out.push([`${name} asked`, l.t - origin]);
    const answer = window.slice(i + 1).find((a) => a.text.startsWith(`SignalManager::Request ${m[1]} Success`) ||
      a.text.includes(`RequestSync response: ${m[1]} `));
    if (answer) out.push([`${name} answered`, answer.t - origin]);
  });
  return out;
}

// Every DTLS handshake started in the window: its start, its end and the retransmissions between them, by role.
function dtlsPhases(log, origin, from, until) {
  const window = log.filter((l) => l.t >= from && l.t <= until);
  const out = [];
  const open = { client: [], server: [] };
  const count = { client: 0, server: 0 };
  let retransmits = 0;
  for (const l of window) {
    let m = /starting the DTLS handshake as (client|server)/.exec(l.text);
    if (m) {
      const n = ++count[m[1]];
      open[m[1]].push({ n, retransmits });
      out.push([`DTLS ${m[1]} #${n} started`, l.t - origin]);
      continue;
    }
    if (/DTLS retransmission timeout expired/.test(l.text)) ++retransmits;
    m = /keyed with \S+ as DTLS (client|server)/.exec(l.text);
    if (m && open[m[1]].length) {
      const h = open[m[1]].shift();
      out.push([`DTLS ${m[1]} #${h.n} done (${retransmits - h.retransmits} timer fires meanwhile)`, l.t - origin]);
    }
  }
  return out;
}

const sorted = (rows) => rows.sort((x, y) => x[1] - y[1]);

function joinPhases(log, called, joined) {
  return sorted([
    ...phasesOf(log, called, called - 50, joined, [
      ['roomclient joinRoom', /ZRTC_TRACE join-room .*code:101 /],
      ['access SDP asked (HTTPS)', /ZRTC_TRACE join-room .*code:105 /],
      ['access SDP answered', /ZRTC_TRACE join-room .*code:106 /],
      ['ICE first check sent', /starting to ping/],
      ['ICE gathering complete', /gathering complete/],
      ['ICE first check answered', /Recevie First Stun Response/],
      ['ICE pair selected', /New selected connection/],
      ['SCTP association up', /SCTP association up/],
      ['data channel open', /ZRTC_TRACE join-room .*code:110 /],
      ['connect answer handled', /ZRTC_TRACE join-room .*code:112 /],
      ['join answer handled', /ZRTC_TRACE join-room .*code:118 /],
    ]),
    ...dtlsPhases(log, called, called - 50, joined),
    ...requestPhases(log, called, called - 50, joined),
    ['onJoinRoomSuccess', joined - called],
  ]);
}

function framePhases(log, publisherLog, subscribed, frame) {
  const video = log.map((l) => /^ZRTC_TRACE (subscribe-\S+) .*code:100 msg:subscribeStreamsByInfo/.exec(l.text))
    .find(Boolean);
  const tag = video ? video[1].replace(/[.]/g, '[.]') : 'none';
  return sorted([
    ...phasesOf(log, subscribed, subscribed - 20, frame + 100, [
      ['video consumer notice arrived', /On ZRTC:Client:Consumers .*"kind":"video"/],
      ['video consumer notice handled', new RegExp(`^ZRTC_TRACE ${tag} .*code:104 `)],
      ['consumer SDP applied', new RegExp(`^ZRTC_TRACE ${tag} .*code:106 `)],
      ['first video RTP received', /\[FirstFrame\]\[Received\]\[Video\]: OnVideoFirstPacketReceived/],
      ['key frame asked for', /requesting keyframe|asking for a key frame/],
      ['first key-frame packet', /\[FirstFrame\]\[Received\]\[Video\]: OnVideoFirstKeyPacketReceived/],
      ['key frame complete', /\[FirstFrame\]\[Received\]\[Video\]: OnVideoFirstKeyFrameComplete/],
      ['decoder set-up begun', /^Configure enter/],
      ['decoder set-up done', /^Configure decoder:/],
      ['first frame to the decoder', /\[FirstFrame\]\[Received\]\[Video\]: OnVideoFirstFramePreDecode/],
      ['first frame decoded', /\[FirstFrame\]\[Received\]\[Video\]: OnVideoFirstFrameDecoded/],
    ]),
    ...phasesOf(publisherLog, subscribed, subscribed, frame, [['publisher told to make a key frame', /OnKeyFrameRequested/]]),
    ...dtlsPhases(log, subscribed, subscribed - 20, frame),
    ...requestPhases(log, subscribed, subscribed - 20, frame),
    ['first frame delivered (onFirstRemoteVideoFrameReceived)', frame - subscribed],
  ]);
}

// One table per road and window: a row per phase (in the order of the first repetition, then new ones), a
// column per repetition and the median.
function printPhases(title, perRepetition) {
  const labels = [];
  for (const rows of perRepetition) for (const [label] of rows) if (!labels.includes(label)) labels.push(label);
  const cell = (v) => (v === undefined ? '-' : String(Math.round(v)));
  const table = [[title, ...perRepetition.map((_, i) => `#${i + 1}`), 'median']];
  for (const label of labels) {
    const values = perRepetition.map((rows) => (rows.find(([l]) => l === label) || [])[1]);
    const present = values.filter((v) => v !== undefined);
    table.push([label, ...values.map(cell), present.length ? cell(summary(present).median) : '-']);
  }
  const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
  for (const row of table) console.log(row.map((v, c) => (c < 1 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  '));
  console.log('');
}

const summary = (samples) => {
  const s = [...samples].sort((a, b) => a - b);
  const mid = s.length >> 1;
  const median = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  const ms = (v) => Math.round(v * 10) / 10;
  return { median: ms(median), min: ms(s[0]), max: ms(s[s.length - 1]), samples: samples.map(ms) };
};

const kModuleRows = [['joinEmpty', 'join, empty room'], ['join', 'join, a publisher in the room'],
  ['frameFromSubscribe', 'first frame from subscribe'], ['frameFromJoin', 'first frame from join']];
const kGroups = [
  ['sdk_dc', 'module, data-channel road', kModuleRows],
  ['sdk_sio', 'module, socket.io road', kModuleRows],
  ['chromium', 'Chromium pair, loopback', [['connectedMs', 'offer to connected'], ['firstFrameMs', 'offer to first frame']]],
];

(async () => {
  const repetitions = Number(process.argv[2] || 5);
  if (!(repetitions >= 1)) throw new Error('usage: room_join_bench.js [REPETITIONS]');
  if (!fs.existsSync(modulePath)) throw new Error(`no module at ${modulePath}: build the brisvel_rtc_sdk target`);
  const samples = { sdk_dc: {}, sdk_sio: {} };
  const phases = { sdk_dc: { join: [], frame: [] }, sdk_sio: { join: [], frame: [] } };
  const svc = await startService(['--linger-ms', '300']);
  try {
    // The roads take turns, so a change in the machine's load falls on both.
    for (let i = 0; i < repetitions; ++i) {
      for (const [road, key] of [[1, 'sdk_dc'], [0, 'sdk_sio']]) {
        const once = await roomOnce(svc, road, `bench-${road}-${i}`);
        for (const [what, ms] of Object.entries(once.times)) (samples[key][what] ||= []).push(ms);
        phases[key].join.push(once.phases.join);
        phases[key].frame.push(once.phases.frame);
      }
    }
  } finally {
    await svc.close();
  }
  samples.chromium = runInLoopbackNamespace(path.join(__dirname, 'chromium_first_frame.js'),
    { BRISVEL_BENCH_REPETITIONS: String(repetitions) }, 60000 + repetitions * 10000);

  const results = { repetitions };
  const table = [['', 'measure (ms)', 'median', 'min', 'max']];
  for (const [key, title, rows] of kGroups) {
    results[key] = {};
    rows.forEach(([what, label], i) => {
      const r = results[key][what] = summary(samples[key][what]);
      table.push([i ? '' : title, label, r.median, r.min, r.max].map(String));
    });
  }
  for (const [key, title] of [['sdk_dc', 'data-channel road'], ['sdk_sio', 'socket.io road']]) {
    printPhases(`${title}: join, ms from the call`, phases[key].join);
    printPhases(`${title}: first frame, ms from the subscribe`, phases[key].frame);
  }
  const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
  for (const row of table) console.log(row.map((v, c) => (c < 2 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  '));
  console.log('');
  const connected = results.chromium.connectedMs.median, firstFrame = results.chromium.firstFrameMs.median;
  results.goals = [
    ['socket.io road join / Chromium offer to connected', results.sdk_sio.join.median / connected, 1.5],
    ['socket.io road first frame from subscribe / Chromium offer to first frame',
      results.sdk_sio.frameFromSubscribe.median / firstFrame, 2.5],
    ['data-channel road join / Chromium offer to connected', results.sdk_dc.join.median / connected, 3],
    ['data-channel road first frame from subscribe / Chromium offer to first frame',
      results.sdk_dc.frameFromSubscribe.median / firstFrame, 3],
  ].map(([what, ratio, goal]) => ({ what, ratio: Math.round(ratio * 100) / 100, goal, met: ratio <= goal }));
  for (const g of results.goals) console.log(`${g.what}: ${g.ratio.toFixed(2)} (goal <= ${g.goal}) ${g.met ? 'met' : 'not met'}`);
  results.phases = phases;
  console.log(JSON.stringify(results));
})().then(() => process.exit(0), (e) => { console.error(String((e && e.stack) || e)); process.exit(1); });
