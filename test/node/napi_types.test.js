// index.d.ts declares every method the module exports, and a typed application compiles against it
// (tsc --noEmit), with the misuses the sample marks refused.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { requirePeer, modulesDir } = require('../service/lib/peer_modules');
const { modulePath } = require('./napi_harness');

const dts = path.join(__dirname, '..', '..', 'src', 'main', 'cpp', 'types', 'libbrisvel_rtc_sdk', 'index.d.ts');

test('the declarations name exactly the module\'s methods', () => {
  const ts = requirePeer('typescript');
  const source = ts.createSourceFile(dts, fs.readFileSync(dts, 'utf8'), ts.ScriptTarget.ES2020, true);
  const declared = source.statements.filter((s) => ts.isFunctionDeclaration(s)).map((s) => s.name.text).sort();
  const sdk = require(modulePath);
  assert.deepStrictEqual(declared, Object.getOwnPropertyNames(sdk).filter((n) => typeof sdk[n] === 'function').sort());
});

test('a typed sample compiles with tsc --noEmit', () => {
  const tsc = path.join(modulesDir, 'typescript', 'bin', 'tsc');
  try {
    execFileSync(process.execPath, [tsc, '-p', path.join(__dirname, 'types', 'tsconfig.json')], { encoding: 'utf8' });
  } catch (e) {
    assert.fail(`tsc failed:\n${e.stdout}${e.stderr}`);
  }
});
