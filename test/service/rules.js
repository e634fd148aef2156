// Scripted behaviour for the tests: a rule names a request (or "ZRTC:Client:Connect", the namespace "/client",
// or an HTTP path such as "/v1/getZrtcAccessSdp") and says what the service does with it instead of, or before,
// its usual answer.
//   delay  {ms}                     answer as usual after ms milliseconds
//   fail   {status, msg, ms?}       signalling: reply {status, data: null, msg}; HTTP: {httpStatus, body}
//   silent                          never answer
//   reply  {data, ms?}              signalling: reply status 1 with this data; the connect answer: merged in
// A rule applies `times` times (unlimited when absent), to one peer when it names one, else to all.
'use strict';

const kActions = new Set(['delay', 'fail', 'silent', 'reply']);

class Rules {
  constructor() {
    this.list = [];
    this.nextId = 1;
  }

  add(rule, peer) {
    if (typeof rule.name !== 'string' || !rule.name) throw new Error('a rule needs a name');
    if (!kActions.has(rule.action)) throw new Error(`unknown rule action ${rule.action}`);
    const entry = {
      id: this.nextId++,
      name: rule.name,
      action: rule.action,
      ms: Math.max(0, Number(rule.ms) || 0),
      status: rule.status === undefined ? 0 : rule.status,
      msg: rule.msg === undefined ? 'refused by test' : rule.msg,
      data: rule.data === undefined ? null : rule.data,
      httpStatus: Number(rule.httpStatus) || 500,
      body: rule.body,
      times: rule.times === undefined ? Infinity : Math.max(0, Number(rule.times) || 0),
      peer: peer || null,
    };
    this.list.push(entry);
    return entry.id;
  }

  // The first rule for this request, used up by one; null when none applies.
  take(name, peer) {
    const i = this.list.findIndex((r) => r.name === name && r.times > 0 && (!r.peer || r.peer === peer));
    if (i < 0) return null;
    const rule = this.list[i];
    rule.times -= 1;
    if (rule.times <= 0) this.list.splice(i, 1);
    return rule;
  }

  clear(name) {
    this.list = name ? this.list.filter((r) => r.name !== name) : [];
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The reply to a signalling request under `rule`: null means no answer.
async function ruledReply(rule, answer) {
  if (!rule) return answer();
  if (rule.ms) await sleep(rule.ms);
  switch (rule.action) {
    case 'silent': return null;
    case 'fail': return { status: rule.status, data: null, msg: rule.msg };
    case 'reply': return { status: 1, data: rule.data, msg: '' };
    default: return answer();
  }
}

module.exports = { Rules, ruledReply, sleep };
