// Shared pieces of the interop runs: the dtls_ice_peer child speaking JSON lines, offer parsing and the answer
// SDP that carries our ICE parameters, candidates and fingerprint.
'use strict';
const { spawn } = require('child_process');
const readline = require('readline');

// Starts dtls_ice_peer; `events` collects everything it printed, `waitFor` resolves on the first match.
function startTool(tool, args) {
  const child = spawn(tool, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', line => {
    let ev;
    try { ev = JSON.parse(line); } catch (e) { ev = { event: 'unparsable', line }; }
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.match(ev)) { waiters.splice(waiters.indexOf(w), 1); clearTimeout(w.timer); w.resolve(ev); }
    }
  });
  const exited = new Promise(r => child.on('exit', code => r(code)));
  return {
    events,
    exited,
    send: obj => child.stdin.write(JSON.stringify(obj) + '\n'),
    waitFor: (match, ms, what) => {
      const found = events.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = { match, resolve };
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`timed out waiting for ${what}; events: ${JSON.stringify(events)}`));
        }, ms);
        waiters.push(w);
      });
    },
    quit: async () => {
      if (child.exitCode === null) { child.stdin.write('{"cmd":"quit"}\n'); child.stdin.end(); }
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
    },
  };
}

// ICE and DTLS parameters of a description, and its UDP candidates on 127.0.0.1.
function parseDescription(sdp) {
  const first = re => { const m = sdp.match(re); return m ? m[1].trim() : null; };
  const candidates = [];
  for (const m of sdp.matchAll(/^a=candidate:(\S+) (\d+) (\S+) (\d+) (\S+) (\d+) typ (\S+)/gm)) {
    if (m[3].toLowerCase() !== 'udp' || m[5] !== '127.0.0.1') continue;
    candidates.push({ foundation: m[1], component: Number(m[2]), protocol: 'udp', priority: Number(m[4]),
      ip: m[5], port: Number(m[6]), type: m[7] });
  }
  const sections = sdp.split(/^(?=m=)/m).slice(1).map(s => ({
    kind: s.match(/^m=(\S+)/)[1],
    mid: (s.match(/^a=mid:(\S+)/m) || [])[1],
  }));
  return {
    ufrag: first(/^a=ice-ufrag:(.+)$/m),
    pwd: first(/^a=ice-pwd:(.+)$/m),
    fingerprint: first(/^a=fingerprint:(.+)$/m),
    setup: first(/^a=setup:(.+)$/m),
    lite: /^a=ice-lite/m.test(sdp),
    opusPayloadType: Number(first(/^a=rtpmap:(\d+) opus\/48000\/2/mi) || 111),
    candidates,
    sections,
  };
}

// An answer to `offer` (audio received as Opus, a data channel) with our side's parameters.
function answerSdp(offer, local, ourDtlsRole) {
  const setup = ourDtlsRole === 'client' ? 'active' : 'passive';
  const cand = local.candidates.map(c =>
    `a=candidate:${c.foundation} ${c.component} udp ${c.priority} ${c.ip} ${c.port} typ host generation 0`);
  const common = [
    'c=IN IP4 127.0.0.1', `a=ice-ufrag:${local.ufrag}`, `a=ice-pwd:${local.pwd}`, `a=fingerprint:${local.fingerprint}`,
    `a=setup:${setup}`,
  ];
  const lines = ['v=0', 'o=- 4611731400430051336 2 IN IP4 127.0.0.1', 's=-', 't=0 0',
    `a=group:BUNDLE ${offer.sections.map(s => s.mid).join(' ')}`, 'a=msid-semantic: WMS'];
  for (const s of offer.sections) {
    if (s.kind === 'audio') {
      const pt = offer.opusPayloadType;
      lines.push(`m=audio 9 UDP/TLS/RTP/SAVPF ${pt}`, ...common, `a=mid:${s.mid}`, 'a=recvonly', 'a=rtcp-mux',
        `a=rtpmap:${pt} opus/48000/2`, ...cand, 'a=end-of-candidates');
    } else if (s.kind === 'application') {
      lines.push('m=application 9 UDP/DTLS/SCTP webrtc-datachannel', ...common, `a=mid:${s.mid}`,
        'a=sctp-port:5000', 'a=max-message-size:262144', ...cand, 'a=end-of-candidates');
    } else {
      throw new Error('unexpected section ' + s.kind);
    }
  }
  return lines.join('\r\n') + '\r\n';
}

// The tool's first application datagram is the peer's SCTP INIT (RFC 4960): ports 5000, tag 0, chunk type 1.
function isSctpInit(head) {
  return typeof head === 'string' && head.startsWith('13881388' + '00000000') && head.slice(24, 26) === '01';
}

module.exports = { startTool, parseDescription, answerSdp, isSctpInit };
