// The room's audio channels: every listening peer has the same few audio consumers ("channels"), and each
// carries one of the loudest audio producers of the others at a time (by the audio-level header
// extension, publication order breaking ties). A producer keeps its channel while it stays among the
// loudest, so a speaker does not hop between channels.
'use strict';

const kReselectMs = 300;

class AudioChannels {
  constructor({ count, now = Date.now }) {
    this.count = count;
    this.now = now;
    this.producers = [];          // {relay, peer}, in publication order
    this.listeners = new Map();   // peer → {outs: [OutStream], assigned: [relay | null], selectedAt}
  }

  addProducer(relay, peer) {
    const entry = { relay, peer };
    entry.sink = { onMedia: (stream, header, payload) => this.onMedia(entry, stream, header, payload),
      onRtx: () => {}, onProducerClosed: () => this.removeProducer(relay) };
    relay.sinks.add(entry.sink);
    this.producers.push(entry);
  }

  removeProducer(relay) {
    const i = this.producers.findIndex((p) => p.relay === relay);
    if (i < 0) return;
    relay.sinks.delete(this.producers[i].sink);
    this.producers.splice(i, 1);
    for (const l of this.listeners.values()) {
      const c = l.assigned.indexOf(relay);
      if (c >= 0) {
        l.assigned[c] = null;
        l.outs[c].detach();
      }
    }
  }

  addListener(peer, outs) {
    this.listeners.set(peer, { outs, assigned: outs.map(() => null), selectedAt: -Infinity });
  }

  removeListener(peer) {
    this.listeners.delete(peer);
  }

  // Which producers each channel of a listener carries now.
  select(peer, listener) {
    const candidates = this.producers
      .filter((p) => p.peer !== peer && !p.relay.paused && !p.relay.closed && p.relay.isActive())
      .map((p, order) => ({ relay: p.relay, order }))
      .sort((a, b) => b.relay.loudness - a.relay.loudness || a.order - b.order)
      .slice(0, this.count)
      .map((c) => c.relay);
    const keep = new Set(candidates);
    listener.assigned = listener.assigned.map((r) => (r && keep.has(r) ? r : null));
    for (const relay of candidates) {
      if (listener.assigned.includes(relay)) continue;
      const free = listener.assigned.indexOf(null);
      if (free < 0) break;
      listener.assigned[free] = relay;
    }
    listener.selectedAt = this.now();
  }

  onMedia(entry, stream, header, payload) {
    const now = this.now();
    for (const [peer, listener] of this.listeners) {
      if (peer === entry.peer) continue;
      const waiting = !listener.assigned.includes(entry.relay) && listener.assigned.includes(null);
      if (waiting || now - listener.selectedAt >= kReselectMs) this.select(peer, listener);
      const c = listener.assigned.indexOf(entry.relay);
      if (c < 0) continue;
      const out = listener.outs[c];
      if (out.source !== stream) out.switchTo(stream, header);
      out.forward(stream, header, payload, entry.relay);
    }
  }

  // For the state command: per listener, the stream id of the producer each channel carries.
  snapshot() {
    const out = {};
    for (const [peer, l] of this.listeners) out[peer.id] = l.assigned.map((r) => (r ? r.id : null));
    return out;
  }
}

module.exports = { AudioChannels };
