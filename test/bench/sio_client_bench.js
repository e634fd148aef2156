// The npm socket.io-client doing sequential acknowledged requests against the given server.
//   node sio_client_bench.js URL CAFILE COUNT   prints {"count", "seconds", "p50_us", "p99_us"}
const fs = require('fs');
const path = require('path');
const { io } = require(path.join(__dirname, '..', 'peers', 'node_modules', 'socket.io-client'));
const [url, caFile, countArg] = process.argv.slice(2);
const count = Number(countArg);
const c = io(url + '/client', { ca: fs.readFileSync(caFile), rejectUnauthorized: true, transports: ['websocket'] });
c.on('connect', async () => {
  const lat = [];
  for (let i = 0; i < 50; i++) await c.timeout(5000).emitWithAck('ZRTC:Signal:Bench', { requestId: 'w' + i });
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < count; i++) {
    const s = process.hrtime.bigint();
    await c.timeout(5000).emitWithAck('ZRTC:Signal:Bench', { requestId: 'r' + i });
    lat.push(Number(process.hrtime.bigint() - s) / 1000);
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  lat.sort((a, b) => a - b);
  console.log(JSON.stringify({ count, seconds, p50_us: lat[Math.floor(count * 0.5)], p99_us: lat[Math.floor(count * 0.99)] }));
  c.close();
  process.exit(0);
});
c.on('connect_error', (e) => { console.error(String(e)); process.exit(1); });
setTimeout(() => process.exit(2), 60000).unref();
