// The HTTP API of the join road, behind the gateway's signature: the edge access dispatch (the socket.io
// road's host) and the access SDP request (the data-channel road's connect).
'use strict';
const { checkGatewaySign } = require('./lib/gateway_sign');
const { sleep } = require('./rules');

function parseJson(buffer) {
  if (!buffer.length) return null;
  try { return JSON.parse(buffer.toString('utf8')); } catch (e) { return undefined; }
}

const errorBody = (status, message) => ({ error: { status: String(status), message } });

class HttpApi {
  constructor(service) {
    this.service = service;
    this.routes = {
      'GET /v1/describeEdgeAccessInfo': (req) => this.dispatch(req),
      'POST /v1/getZrtcAccessSdp': (req, query, body) => service.dc.access(query, body),
    };
  }

  serve(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      this.answer(req, Buffer.concat(chunks)).then((reply) => {
        if (!reply) return;  // scripted silence: the request stays open
        const payload = Buffer.from(JSON.stringify(reply.body));
        res.writeHead(reply.status, { 'Content-Type': 'application/json', 'Content-Length': payload.length,
          Connection: 'close' });
        res.end(payload);
      }, (e) => {
        this.service.report({ ev: 'error', what: `${req.method} ${req.url}: ${e.message}` });
        res.writeHead(500, { 'Content-Type': 'text/plain', Connection: 'close' });
        res.end('service error');
      });
    });
  }

  async answer(req, raw) {
    const { service } = this;
    const url = new URL(req.url, 'https://127.0.0.1');
    const route = this.routes[`${req.method} ${url.pathname}`];
    const sign = checkGatewaySign(url.searchParams, service.options.signKey);
    const query = Object.fromEntries(url.searchParams);
    const body = parseJson(raw);
    service.record({ road: 'http', name: url.pathname, method: req.method, sign, query, body: body === undefined ? null : body });
    service.report({ ev: 'http', method: req.method, path: url.pathname, sign });
    if (!route) return { status: 404, body: errorBody(404, 'no such endpoint') };
    if (sign !== 'ok') return { status: 403, body: errorBody(403, 'bad signature') };
    if (body === undefined) return { status: 400, body: errorBody(400, 'the body is not JSON') };
    const rule = service.rules.take(url.pathname, null);
    if (rule && rule.ms) await sleep(rule.ms);
    if (rule && rule.action === 'silent') return null;
    if (rule && rule.action === 'fail') {
      return { status: rule.httpStatus, body: rule.body === undefined ? errorBody(rule.httpStatus, rule.msg) : rule.body };
    }
    return route(req, query, body);
  }

  dispatch(req) {
    const { service } = this;
    return {
      status: 200,
      body: { result: { protocol: 'https', domain: `127.0.0.1:${service.port}`, cityCode: '0',
        extranetIp: req.socket.remoteAddress } },
    };
  }
}

module.exports = { HttpApi };
