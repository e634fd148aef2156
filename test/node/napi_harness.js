// What the suites of the Node-API module share: where the two builds of the module are, the writer of the
// packed argument buffers (the format the application's side packs), and a way to run a script in a node
// process of its own, since the module's state (the engine, the log store) belongs to the process.
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawn } = require('node:child_process');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build', 'release');
const modulePath = path.join(buildDir, 'napi', 'brisvel_rtc_sdk.node');
const fakeModulePath = path.join(buildDir, 'napi', 'brisvel_rtc_sdk_fake_engine.node');

// The module over the engine's test double; `__fake` drives the double. drain(what) resolves once everything
// queued so far for JavaScript has been delivered (the module's functions do not hold the event loop open,
// so a timer does while it waits).
function loadFake() {
  const sdk = require(fakeModulePath);
  const drain = async (what = 'events') => {
    const keep = setInterval(() => {}, 1000);
    try { await sdk.__fake.drain(what); } finally { clearInterval(keep); }
  };
  return { sdk, fake: sdk.__fake, calls: () => sdk.__fake.takeCalls().map((l) => JSON.parse(l)), drain };
}

// The packed format: a 2-byte header, then fields with no padding, little-endian.
class Packer {
  constructor() { this.parts = [Buffer.from([0x5a, 0x01])]; }
  i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); this.parts.push(b); return this; }
  u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); this.parts.push(b); return this; }
  bool(v) { this.parts.push(Buffer.from([typeof v === 'number' ? v : v ? 1 : 0])); return this; }
  str(s) { const b = Buffer.from(s, 'utf8'); this.u16(b.length); this.parts.push(b); return this; }
  raw(bytes) { this.parts.push(Buffer.from(bytes)); return this; }
  layout(l) {
    return this.str(l.userId).i32(l.locationX).i32(l.locationY).i32(l.width).i32(l.height).i32(l.layer)
      .bool(l.audioMix).bool(l.videoMix).i32(l.backgroundColor).str(l.backgroundImg).i32(l.sourceType)
      .i32(l.renderMode);
  }
  // An ArrayBuffer of exactly the packed bytes.
  buffer() {
    const all = Buffer.concat(this.parts);
    return all.buffer.slice(all.byteOffset, all.byteOffset + all.length);
  }
}

const authBuffer = (a) => new Packer().str(a.appId).str(a.token).str(a.nonce).str(a.timestamp).buffer();
const roomConfigBuffer = (r) => new Packer().str(r.pushLiveUrl).i32(r.roomTemplate).bool(r.usedLive)
  .bool(r.isBroadcaster).buffer();
const mediaOptionsBuffer = (flags) => { const p = new Packer(); flags.forEach((f) => p.bool(f)); return p.buffer(); };

// Runs `source` in a new node process (cwd: a new temporary folder) and resolves with its exit code,
// output and how long it took. A process that is still running after `timeoutMs` is killed (code null).
function runNode(source, { timeoutMs = 20000, env = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'napi-'));
  const script = path.join(dir, 'script.js');
  fs.writeFileSync(script, source);
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(process.execPath, [script], {
      cwd: dir, env: { ...process.env, BRISVEL_BUILD_DIR: buildDir, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - started, dir });
    });
  });
}

// Resolves once `pred()` holds, checking after each turn of the event loop; rejects after `ms`.
async function until(pred, ms = 5000, what = 'condition') {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

module.exports = { buildDir, modulePath, fakeModulePath, loadFake, Packer, authBuffer, roomConfigBuffer,
  mediaOptionsBuffer, runNode, until };
