// Two applications of the module, each in a node process of its own, join one room on the local service,
// publish pushed media and see each other: the other's arrival, its message and its audio as frames in
// JavaScript. Needs the room client's publishing, subscribing and room messages, and a way from JavaScript to
// point the SDK at the local service; until both are built the suite stays off, and BRISVEL_ROOM_E2E=1 turns it on.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnJsonLines } = require('../service/lib/json_lines');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');

const enabled = process.env.BRISVEL_ROOM_E2E === '1';

const startUser = (svc, userId) => spawnJsonLines(process.execPath, [path.join(__dirname, 'napi_room_user.js'),
  modulePath, svc.origin, svc.caFile, 'room-e2e', userId, `token-${userId}`], 'BRISVEL_ROOM_E2E_LOG');

test('two processes join one room, see each other and receive each other\'s audio', { skip: !enabled &&
  'the room client does not publish, subscribe or send room messages yet: BRISVEL_ROOM_E2E=1 runs it' }, async () => {
  const svc = await startService([]);
  const alice = startUser(svc, 'alice');
  const bob = startUser(svc, 'bob');
  try {
    for (const u of [alice, bob]) {
      assert.strictEqual((await u.wait((e) => e.ev === 'joinRoom')).result, 0);
      await u.wait((e) => e.ev === 'onJoinRoomSuccess', 30000);
    }
    await alice.wait((e) => e.ev === 'onUserJoined' && e.args[0] === 'bob', 30000);
    await bob.wait((e) => e.ev === 'onUserJoined' && e.args[0] === 'alice', 30000);
    const frame = await bob.wait((e) => e.ev === 'remoteAudioFrame' && e.user === 'alice', 30000);
    assert.strictEqual(frame.bytes, frame.samples * 2);
    await alice.wait((e) => e.ev === 'remoteAudioFrame' && e.user === 'bob', 30000);
    alice.send({ cmd: 'message' });
    const got = await bob.wait((e) => e.ev === 'onCustomRoomMessage', 30000);
    assert.deepStrictEqual(got.args.slice(0, 1).concat(got.args.slice(2)), ['alice', 'chat', 'hello from alice']);
    for (const u of [alice, bob]) u.send({ cmd: 'leave' });
    await bob.wait((e) => e.ev === 'onUserOffline' && e.args[0] === 'alice', 30000);
  } finally {
    for (const u of [alice, bob]) u.proc.kill();
    await svc.close();
  }
});
