// A test CA and a server certificate for the loopback addresses, made with openssl in a folder. A folder
// that already holds a valid pair (for at least another hour) is reused, so restarts keep the CA file.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const kDays = '30';
const kSan = 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nextendedKeyUsage=serverAuth\n';

function openssl(dir, args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
}

function stillValid(dir) {
  try {
    openssl(dir, ['verify', '-CAfile', 'ca.crt', 'leaf.crt']);
    openssl(dir, ['x509', '-in', 'leaf.crt', '-noout', '-checkend', '3600']);
    openssl(dir, ['x509', '-in', 'ca.crt', '-noout', '-checkend', '3600']);
    return fs.existsSync(path.join(dir, 'leaf.key'));
  } catch (e) {
    return false;
  }
}

// EC keys: quicker to make than RSA, and every TLS peer here takes them.
function makeTestCa(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const files = {
    caFile: path.join(dir, 'ca.crt'),
    certFile: path.join(dir, 'leaf.crt'),
    keyFile: path.join(dir, 'leaf.key'),
  };
  if (stillValid(dir)) return files;
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(dir, ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.crt', '-days', kDays,
    '-subj', '/CN=Brisvel local service test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(dir, ['req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(path.join(dir, 'leaf.ext'), kSan);
  openssl(dir, ['x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
    '-days', kDays, '-extfile', 'leaf.ext', '-out', 'leaf.crt']);
  openssl(dir, ['verify', '-CAfile', 'ca.crt', 'leaf.crt']);
  for (const f of ['ca.key', 'leaf.key']) fs.chmodSync(path.join(dir, f), 0o600);
  return files;
}

module.exports = { makeTestCa };
