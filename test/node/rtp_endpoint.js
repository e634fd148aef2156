// A client's media transport reduced to what the relay's tests need: a werift peer connected to one of the
// service's transports, sending and receiving bare RTP and RTCP (its own media sections play no part), and
// negotiated data channels on it. Packets are kept in arrival order and can be waited for.
'use strict';
const werift = require('../peers/node_modules/werift');
const { clientTransport, answerOffer, loopbackPeer } = require('./service_users');

function packetLog() {
  const items = [];
  const waiters = [];
  return {
    items,
    push(item) {
      items.push(item);
      for (const w of [...waiters]) {
        if (w.pred(item)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(item); }
      }
    },
    // The first item from index `from` on that `pred` accepts.
    wait(pred, ms = 8000, from = 0, what = 'a packet') {
      const earlier = items.slice(from).find(pred);
      if (earlier) return Promise.resolve(earlier);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve: (x) => { clearTimeout(timer); resolve(x); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no ${what} within ${ms} ms (${items.length} seen)`));
        }, ms);
        waiters.push(w);
      });
    },
  };
}

// Hooks the peer's DTLS transport once it exists; resolves when SRTP runs.
function bareRtp(pc) {
  const dtls = pc.dtlsTransports[0];
  dtls.onRtp.allUnsubscribe();
  dtls.onRtcp.allUnsubscribe();
  const rtp = packetLog();
  const rtcp = packetLog();
  dtls.onRtp.subscribe((p) => rtp.push(p));
  dtls.onRtcp.subscribe((p) => rtcp.push(p));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('DTLS did not come up')), 10000);
    const check = () => {
      if (dtls.state === 'connected' && dtls.srtpStarted) { clearTimeout(timer); resolve(); return true; }
      return false;
    };
    if (!check()) dtls.onStateChange.subscribe(() => setImmediate(check));
  });
  return {
    dtls, rtp, rtcp, ready,
    send(fields, payload) {
      return dtls.sendRtp(payload, new werift.RtpHeader({ ...fields, extension: (fields.extensions || []).length > 0 }));
    },
    sendRtcp(packets) { return dtls.sendRtcp(packets); },
  };
}

// A transport the server described (CreateWebRtcTransport, or a join answer), connected by request.
async function rtpTransport(user, description) {
  const t = await clientTransport();
  try {
    await t.connect(description);
    const media = bareRtp(t.pc);
    const reply = await user.request('ZRTC:Signal:ConnectWebRtcTransport', { transportId: description.id,
      dtlsParameters: t.dtls });
    if (reply.status !== 1) throw new Error(`connect refused: ${JSON.stringify(reply)}`);
    await media.ready;
    return { id: description.id, pc: t.pc, ...media, close: () => t.pc.close() };
  } catch (e) {
    // Not yet in the caller's list of things to close: its sockets would keep the suite's process alive.
    t.pc.close();
    throw e;
  }
}

// A subscription's own transport: the client's DTLS side goes in the request, the server's offer comes back.
async function streamTransport() {
  const { pc, dtls } = await loopbackPeer('probe', 1);
  return {
    pc,
    dtls,
    async answer(sdp) {
      await answerOffer(pc, sdp);
      const media = bareRtp(pc);
      await media.ready;
      return media;
    },
    close: () => pc.close(),
  };
}

const kPli = (senderSsrc, mediaSsrc) => new werift.RtcpPayloadSpecificFeedback({
  feedback: new werift.PictureLossIndication({ senderSsrc, mediaSsrc }) });
const kNack = (senderSsrc, mediaSourceSsrc, lost) => new werift.RtcpTransportLayerFeedback({
  feedback: new werift.GenericNack({ senderSsrc, mediaSourceSsrc, lost }) });

const isPli = (p) => p.type === 206 && p.feedback instanceof werift.PictureLossIndication;
const isNack = (p) => p.type === 205 && p.feedback instanceof werift.GenericNack;

module.exports = { rtpTransport, streamTransport, packetLog, kPli, kNack, isPli, isNack };
