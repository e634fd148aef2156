// The module's XComponent hook through its view seam, over the engine's test double: which loads make a
// renderer (one per id; none for an id the platform cannot report), what a loaded view shows, and the seam's
// refusal of bad arguments.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadFake } = require('./napi_harness');

const { sdk } = loadFake();

test('a loaded view gets a renderer that clears its surface; an id the platform cannot report gets none', () => {
  const cases = [
    ['view-a', 64, 32, 1],
    ['v'.repeat(128), 16, 16, 1],  // the longest id is read whole
    ['w'.repeat(129), 16, 16, null],
    ['', 16, 16, null],
  ];
  for (const [id, width, height, frames] of cases) {
    assert.strictEqual(sdk.loadXComponentForTesting(id, width, height), 0, id.length);
    const picture = sdk.readXComponentForTesting(id);
    if (frames === null) {
      assert.strictEqual(picture, null, `${id.length}-byte id`);
    } else {
      assert.deepStrictEqual([picture.width, picture.height, picture.frames], [width, height, frames]);
      assert.ok(new Uint8Array(picture.data).every((v) => v === 0), 'transparent black');
    }
    assert.strictEqual(sdk.unloadXComponentForTesting(id), 0);
  }
});

test('a second load of an id keeps its renderer; after its surface went, a load shows it again', () => {
  assert.strictEqual(sdk.loadXComponentForTesting('view-b', 32, 32), 0);
  assert.strictEqual(sdk.loadXComponentForTesting('view-b', 32, 32), 0);
  assert.strictEqual(sdk.readXComponentForTesting('view-b').frames, 1, 'the running renderer set nothing up again');
  assert.strictEqual(sdk.unloadXComponentForTesting('view-b'), 0);
  assert.strictEqual(sdk.readXComponentForTesting('view-b'), null);
  assert.strictEqual(sdk.loadXComponentForTesting('view-b', 48, 16), 0);
  assert.deepStrictEqual([sdk.readXComponentForTesting('view-b').width, sdk.readXComponentForTesting('view-b').frames],
    [48, 1]);
  assert.strictEqual(sdk.unloadXComponentForTesting('view-b'), 0);
});

test('the view seam refuses bad arguments', () => {
  for (const args of [[], [7, 10, 10], ['v', 0, 10], ['v', 10, -1], ['v', 4097, 10], ['v', 'ten', 10]]) {
    assert.strictEqual(sdk.loadXComponentForTesting(...args), -1, JSON.stringify(args));
  }
  assert.strictEqual(sdk.readXComponentForTesting('never-loaded'), null);
  assert.strictEqual(sdk.readXComponentForTesting(), null);
  assert.strictEqual(sdk.unloadXComponentForTesting('never-loaded'), -1);
});
