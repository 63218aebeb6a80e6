// Cross-check of our MAYO_3 against liboqs (WebAssembly build, @oqs/liboqs-js), both ways, on
// fresh random seeds and 32-byte messages, with each of our kernel sets that this CPU can run.
// Usage: node cross_check.mjs <path to mayo3_tool> [rounds]
import { execFileSync, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@oqs', 'liboqs-js'))) {
  console.error(`node_modules missing in ${here}: run "npm ci --prefix mayo/tests/js" from the repository root first`);
  process.exit(1);
}
const { createMAYO3 } = await import('@oqs/liboqs-js');

const tool = process.argv[2];
const rounds = Number(process.argv[3] ?? 6);
if (!tool || !existsSync(tool)) {
  console.error('usage: node cross_check.mjs <path to mayo3_tool> [rounds]');
  process.exit(2);
}

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => new Uint8Array(Buffer.from(s.trim(), 'hex'));

function ours(cmd, fields, kernels) {
  const env = { ...process.env, VANTOREL_MAYO3_KERNELS: kernels };
  return spawnSync(tool, [cmd], { input: fields.map(hex).join('\n') + '\n', env, encoding: 'utf8' });
}
function oursKeygen(seed, kernels) {
  const r = ours('keygen', [seed], kernels);
  if (r.status !== 0) throw new Error(`mayo3_tool keygen failed: ${r.stderr}`);
  return unhex(r.stdout);
}
function oursSign(seed, msg, kernels) {
  const r = ours('sign', [seed, msg], kernels);
  if (r.status !== 0) throw new Error(`mayo3_tool sign failed: ${r.stderr}`);
  return unhex(r.stdout);
}
function oursVerify(pk, msg, sig, kernels) {
  const r = ours('verify', [pk, msg, sig], kernels);
  if (r.status === 0 && r.stdout.trim() === 'valid') return true;
  if (r.status === 1 && r.stdout.trim() === 'invalid') return false;
  throw new Error(`mayo3_tool verify failed: status ${r.status} ${r.stderr}`);
}

const listed = spawnSync(tool, ['kernels'], { encoding: 'utf8' });
const kernelSets = listed.status === 0 ? listed.stdout.split('\n').filter((s) => s.length > 0) : [];
if (kernelSets.length === 0) {
  console.error('mayo3_tool kernels failed');
  process.exit(2);
}
const oqs = await createMAYO3();
let passed = 0;
let failed = 0;
function check(cond, what) {
  if (cond) passed++;
  else {
    failed++;
    console.error(`FAILED: ${what}`);
  }
}
const equal = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const flipped = (b, i) => {
  const c = Uint8Array.from(b);
  c[i] ^= 1;
  return c;
};

try {
  // liboqs's secret key is the 32-byte seed: its own key pairs must match our key generation.
  for (let i = 0; i < 2; i++) {
    const { publicKey, secretKey } = oqs.generateKeyPair();
    check(secretKey.length === 32 && publicKey.length === 2986, 'liboqs MAYO-3 key sizes');
    for (const kernels of kernelSets) {
      check(equal(oursKeygen(secretKey, kernels), publicKey), `liboqs key pair ${i} reproduced (${kernels})`);
    }
  }
  for (let round = 0; round < rounds; round++) {
    const kernels = kernelSets[round % kernelSets.length];
    const seed = new Uint8Array(randomBytes(32));
    const msg = new Uint8Array(randomBytes(32));
    const pk = oursKeygen(seed, kernels);
    const ourSig = oursSign(seed, msg, kernels);
    check(oqs.verify(msg, ourSig, pk), `round ${round}: our signature verifies in liboqs`);
    check(!oqs.verify(msg, flipped(ourSig, round * 97 % 681), pk), `round ${round}: liboqs rejects our altered signature`);
    const theirSig = oqs.sign(msg, seed);
    check(theirSig.length === 681, `round ${round}: liboqs signature length`);
    check(oursVerify(pk, msg, theirSig, kernels), `round ${round}: liboqs signature verifies here (${kernels})`);
    check(!oursVerify(pk, flipped(msg, 0), theirSig, kernels), `round ${round}: other message rejected here`);
    check(!oursVerify(pk, msg, flipped(theirSig, 680), kernels), `round ${round}: altered liboqs signature rejected here`);
  }
} catch (e) {
  failed++;
  console.error(`FAILED: ${e.message}`);
} finally {
  oqs.destroy();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
