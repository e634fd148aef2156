// werift's DTLS sends its Finished as the first record of epoch 1 under the next record number, then counts
// that epoch again from 0, so a later application record repeats the Finished's number. A peer with replay
// protection (OpenSSL, BoringSSL) drops that record, and the SCTP message inside waits for werift's
// retransmission timer (a second at least). Going on from the Finished's number keeps every number of the
// epoch unique, as RFC 6347 has it.
'use strict';
const path = require('path');

let mended = false;

function mendRecordNumbers(weriftDir) {
  if (mended) return;
  mended = true;
  const flights = path.join(weriftDir, 'lib', 'dtls', 'src', 'flight');
  for (const Flight of [require(path.join(flights, 'client', 'flight5')).Flight5,
    require(path.join(flights, 'server', 'flight6')).Flight6]) {
    const sendFinished = Flight.prototype.sendFinished;
    if (typeof sendFinished !== 'function') throw new Error('werift: no Finished flight to mend');
    Flight.prototype.sendFinished = function sendFinishedNumbered() {
      const finished = this.dtls.recordSequenceNumber + 1;
      const record = sendFinished.call(this);
      this.dtls.recordSequenceNumber = finished;
      return record;
    };
  }
}

module.exports = { mendRecordNumbers };
