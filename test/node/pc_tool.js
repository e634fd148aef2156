// Starts test/pc/pc_peer (our peer connection behind JSON lines) and waits for its events.
'use strict';
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const toolPath = path.join(buildDir, 'test', 'pc', 'pc_peer');

function startPcPeer() {
  const proc = spawn(toolPath, [], { stdio: ['pipe', 'pipe', process.env.BRISVEL_PC_TOOL_LOG ? 'inherit' : 'ignore'] });
  const events = [];
  const waiters = [];
  // Each event satisfies one wait: a line that arrived before its wait was set up is still found.
  const consumed = new Set();
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    let ev;
    try { ev = JSON.parse(line); } catch { return; }
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.pred(ev)) {
        waiters.splice(waiters.indexOf(w), 1);
        consumed.add(ev);
        w.resolve(ev);
        return;
      }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  const brief = () => JSON.stringify(events.map((e) => (e.sdp ? { ...e, sdp: '…' } : e)));
  return {
    events,
    send: (cmd) => proc.stdin.write(JSON.stringify(cmd) + '\n'),
    wait(pred, ms = 20000) {
      const earlier = events.find((e) => !consumed.has(e) && pred(e));
      if (earlier) {
        consumed.add(earlier);
        return Promise.resolve(earlier);
      }
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('timed out; events: ' + brief())), ms);
        waiters.push({ pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } });
      });
    },
    find: (pred) => events.find(pred),
    async request(cmd, pred, ms) {
      const p = this.wait(pred, ms);
      this.send(cmd);
      return p;
    },
    close() {
      proc.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n');
      return exited;
    },
  };
}

// Chromium in a persistent headless context with loopback candidates allowed.
// `extraArgs`: more Chromium switches (e.g. to let WebAudio start without a user gesture).
async function launchChromium(extraArgs = []) {
  const fs = require('node:fs');
  const os = require('node:os');
  const { chromium } = require('../peers/node_modules/playwright-core');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', ...extraArgs],
  });
  await ctx.route('http://localhost/**', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
  const page = ctx.pages()[0];
  await page.goto('http://localhost/');
  return { page, close: async () => { await ctx.close(); fs.rmSync(dir, { recursive: true, force: true }); } };
}

// The Chromium peer-connection tests run their browser side in a loopback-only network namespace: `file`
// runs again there with `env`, and its last stdout line is its result (an "error" member fails the test).
// With `linkKbps` the namespace's loopback carries at most that many kbit/s (a token bucket that queues up
// to 200 ms and drops the rest), shared by both directions.
function runInLoopbackNamespace(file, env, timeoutMs, linkKbps = 0) {
  const assert = require('node:assert');
  const limit = linkKbps > 0 ? ` && tc qdisc add dev lo root tbf rate ${Math.round(linkKbps)}kbit burst 16kb latency 200ms` : '';
  const r = spawnSync('unshare', ['-n', 'sh', '-c', `ip link set lo up${limit} && exec "$0" "$1"`, process.execPath, file], {
    env: { ...process.env, ...env, BRISVEL_BUILD_DIR: buildDir }, encoding: 'utf8', timeout: timeoutMs,
  });
  assert.strictEqual(r.status, 0, r.stderr);
  const result = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.strictEqual(result.error, undefined, result.error);
  return result;
}

// Why a Chromium peer-connection test cannot run here, or false.
function chromiumPcSkip() {
  const fs = require('node:fs');
  const { peerSkip } = require('./json_lines_peer');
  if (spawnSync('unshare', ['-n', 'true']).status !== 0) return peerSkip('no network namespace (unshare -n)');
  if (!fs.existsSync('/usr/bin/chromium')) return peerSkip('no chromium');
  return peerSkip(fs.existsSync(toolPath) ? false : 'pc_peer not built');
}

// One scenario between our pc_peer and Chromium, inside the namespace: `body(result, tool, page)` fills the
// result; a thrown error becomes its "error" member; both sides are closed and the result is printed as the
// last stdout line, with Chromium's final connection state and the tool's exit code.
async function runPcScenario(chromiumArgs, body) {
  const { page, close } = await launchChromium(chromiumArgs);
  const tool = startPcPeer();
  const result = {};
  try {
    await body(result, tool, page);
    result.chromiumState = await page.evaluate(() => pc.connectionState);
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.toolExit = await tool.close();
    await close();
  }
  process.stdout.write(JSON.stringify(result) + '\n');
}

module.exports = { startPcPeer, launchChromium, runInLoopbackNamespace, runPcScenario, chromiumPcSkip, toolPath,
  buildDir };
