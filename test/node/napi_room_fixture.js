// What the room suites of the module share: applications of the module (napi_room_user.js), each in a node
// process of its own, joined to one room on a local service, and the waits their scenarios are made of.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnJsonLines } = require('../service/lib/json_lines');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');

const kRoom = 'room-e2e';

const startUser = (svc, userId, road, room = kRoom, env = {}) => spawnJsonLines(process.execPath,
  [path.join(__dirname, 'napi_room_user.js'), modulePath, svc.origin, svc.caFile, room, userId, `token-${userId}`,
    String(road)], 'BRISVEL_ROOM_E2E_LOG', { SSL_CERT_FILE: svc.caFile, ...env });

// The join of a started user (from event index `from` on) ends in onJoinRoomSuccess.
async function joined(user, from = 0) {
  assert.strictEqual((await user.wait((e) => e.ev === 'setSDKConfig')).result, 0);
  assert.strictEqual((await user.wait((e) => e.ev === 'joinRoom', 20000, from)).result, 0);
  const outcome = await user.wait((e) => e.ev === 'onJoinRoomSuccess' || e.ev === 'onError', 30000, from);
  assert.strictEqual(outcome.ev, 'onJoinRoomSuccess', `join failed: ${JSON.stringify(outcome)}`);
}

// A user that leaves hears onLeaveRoom and its process ends by itself: nothing of the module holds it.
async function leaves(user) {
  user.send({ cmd: 'leave' });
  assert.strictEqual((await user.wait((e) => e.ev === 'leaveRoom')).result, 0);
  await user.wait((e) => e.ev === 'onLeaveRoom', 30000);
  user.proc.stdin.end();
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), 20000); });
  const exit = await Promise.race([user.exited, late]);
  clearTimeout(timer);
  assert.deepStrictEqual(exit, { code: 0, signal: null });
}

// Ends a user's process, whatever it is doing, and removes its folder.
async function ended(user) {
  user.proc.kill('SIGKILL');
  await user.exited;
  const started = user.events.find((e) => e.ev === 'started');
  if (started) fs.rmSync(started.dir, { recursive: true, force: true });
}

let nextTag = 1;
// Calls the module's function `fn` in the user's process ("$conn": its connection); resolves with the result.
async function call(user, fn, ...args) {
  const tag = nextTag++;
  const reply = user.wait((e) => e.ev === 'called' && e.tag === tag);
  user.send({ cmd: 'call', fn, args, tag });
  return (await reply).result;
}

// The next event (after index `from`) that `pred` accepts.
const after = (user, from, pred, ms = 30000) => user.wait(pred, ms, from);

// Resolves once `count` reports of `from`'s audio (50 frames each) arrived at `user` after event index `since`,
// with the tone in them; resolves with the last report.
async function audioFlows(user, from, since = user.events.length, count = 3) {
  let seen = 0;
  const report = await user.wait((e) => e.ev === 'remoteAudioFrame' && e.user === from && e.peak > 2000 &&
    ++seen >= count, 30000, since);
  return report;
}

// How many of `from`'s audio frames `user` has received so far.
function framesOf(user, from) {
  const reports = user.events.filter((e) => e.ev === 'remoteAudioFrame' && e.user === from);
  return reports.length ? reports[reports.length - 1].n : 0;
}

// The users joined one after the other (each announced to the ones before), their processes with `env` added;
// body(users, svc) runs with them; everything is ended afterwards.
async function inRoom(road, names, body, serviceArgs = [], env = {}) {
  const svc = await startService(['--linger-ms', '300', ...serviceArgs]);
  const users = [];
  try {
    assert.ok(fs.existsSync(modulePath), `no module at ${modulePath}`);
    for (const name of names) {
      const user = startUser(svc, name, road, kRoom, env);
      user.name = name;
      users.push(user);
      await joined(user);
    }
    await body(users, svc);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
}

// The service's peer id of a joined user (its latest join).
function peerOf(svc, userId) {
  const joins = svc.events.filter((e) => e.ev === 'joined' && e.user === userId);
  assert.ok(joins.length, `${userId} never joined`);
  return joins[joins.length - 1].peer;
}

// Each user hears the others' audio and video announced and gets their audio.
async function mediaBetween(users) {
  for (const user of users) {
    for (const other of users) {
      if (other === user) continue;
      await user.wait((e) => e.ev === 'onUserMuteAudio' && e.args[0] === other.name && e.args[1] === false, 30000);
      await audioFlows(user, other.name, 0, 1);
    }
  }
}

module.exports = {
  kRoom, startUser, joined, leaves, ended, call, after, audioFlows, framesOf, inRoom, mediaBetween, peerOf,
};
