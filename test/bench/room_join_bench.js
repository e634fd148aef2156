// Join time and first remote frame time of two applications of the module on the local service, by both
// signalling roads, and the same picture sent between two Chromium peer connections on loopback as the
// reference (chromium_first_frame.js, in a loopback-only namespace), in one run. A repetition runs two node
// processes of test/node/napi_room_user.js in a new room: the first joins the empty room and publishes its pushed
// 320x180 picture; once it is published the second joins, asks for that picture when it is announced and
// reports its first frame decoded. A time is when the event's line reached this process: both ends of a span
// cross the same pipe. Prints a table, then one JSON line of the results.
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

// One application in `room`; at(pred) resolves with the arrival time of its first event that pred accepts.
function startUser(svc, room, userId, road) {
  const user = spawnJsonLines(process.execPath,
    [kUserApp, modulePath, svc.origin, svc.caFile, room, userId, `token-${userId}`, String(road)],
    'BRISVEL_ROOM_E2E_LOG', { SSL_CERT_FILE: svc.caFile });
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
    return { joinEmpty: a.joined - a.called, join: b.joined - b.called, frameFromSubscribe: frame - subscribed,
      frameFromJoin: frame - b.called };
  } finally {
    for (const u of users) u.proc.kill('SIGKILL');
  }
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
  const svc = await startService(['--linger-ms', '300']);
  try {
    for (const [road, key] of [[1, 'sdk_dc'], [0, 'sdk_sio']]) {
      for (let i = 0; i < repetitions; ++i) {
        const once = await roomOnce(svc, road, `bench-${road}-${i}`);
        for (const [what, ms] of Object.entries(once)) (samples[key][what] ||= []).push(ms);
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
  const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
  for (const row of table) console.log(row.map((v, c) => (c < 2 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  '));
  console.log(JSON.stringify(results));
})().then(() => process.exit(0), (e) => { console.error(String((e && e.stack) || e)); process.exit(1); });
