// SCTP data between clients: a data producer is the router's end of the channel the client opened on its
// send transport (negotiated, on the stream id the client chose); each data consumer is a channel the
// router opens on the subscriber's receive transport. Messages keep their kind (text or binary).
'use strict';

const kQueueLimit = 256;  // messages held for a channel that is not open yet

class DataConsumerRelay {
  constructor({ channel }) {
    this.channel = channel;
    this.queue = [];
    this.sent = 0;
    this.closed = false;
    channel.stateChanged.subscribe((state) => {
      if (state === 'open') this.flush();
    });
  }

  send(message) {
    if (this.closed) return;
    if (this.channel.readyState !== 'open') {
      if (this.queue.length < kQueueLimit) this.queue.push(message);
      return;
    }
    this.flush();
    this.deliver(message);
  }

  flush() {
    const queued = this.queue;
    this.queue = [];
    for (const m of queued) this.deliver(m);
  }

  deliver(message) {
    try {
      this.channel.send(message);
      this.sent += 1;
    } catch (e) {
      // The channel closed under us: the message has no one to go to.
    }
  }

  close() {
    this.closed = true;
    this.queue = [];
    try { this.channel.close(); } catch (e) { /* already closed */ }
  }
}

class DataProducerRelay {
  constructor({ channel }) {
    this.channel = channel;
    this.consumers = new Set();
    this.received = 0;
    this.closed = false;
    channel.onMessage.subscribe((message) => {
      this.received += 1;
      for (const c of this.consumers) c.send(message);
    });
  }

  close() {
    this.closed = true;
    for (const c of this.consumers) c.close();
    this.consumers.clear();
    try { this.channel.close(); } catch (e) { /* already closed */ }
  }
}

module.exports = { DataProducerRelay, DataConsumerRelay };
