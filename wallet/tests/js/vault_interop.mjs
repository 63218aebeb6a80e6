// Vault interoperability with independent implementations: Argon2id from hash-wasm (and from
// @noble/hashes, which also takes the empty password that hash-wasm refuses; the two must agree)
// and ChaCha20-Poly1305 from @noble/ciphers. A vault our code seals opens here (and has exactly the
// bytes these libraries compute), a vault sealed here opens in our code, and a vault written by
// vantorel_cli, re-sealed here under another password, unlocks to the same account.
// Usage: node vault_interop.mjs <vault_tool> <vantorel_cli>
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { argon2id } from 'hash-wasm';
import { argon2id as nobleArgon2id } from '@noble/hashes/argon2.js';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';

const [tool, cli] = process.argv.slice(2);
const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => new Uint8Array(Buffer.from(s, 'hex'));
const env = { ...process.env };
delete env.VANTOREL_WALLET_PASSWORD;
const run = (prog, args) => execFileSync(prog, args, { encoding: 'utf8', env });
let failures = 0;
const check = (ok, what) => {
  if (!ok) {
    failures++;
    console.error(`FAIL: ${what}`);
  }
};

async function kdf(password, salt) {
  const bytes = new TextEncoder().encode(password);
  const noble = nobleArgon2id(bytes, salt, { t: 2, m: 19456, p: 1, dkLen: 32, version: 0x13 });
  if (bytes.length === 0) return noble;
  const wasm = await argon2id({
    password: bytes, salt, parallelism: 1, iterations: 2, memorySize: 19456, hashLength: 32, outputType: 'binary',
  });
  check(hex(wasm) === hex(noble), 'hash-wasm and @noble/hashes agree');
  return wasm;
}

async function open(vault, password) {
  const key = await kdf(password, unhex(vault.salt_hex));
  return chacha20poly1305(key, unhex(vault.nonce_hex)).decrypt(unhex(vault.ciphertext_hex));
}

async function seal(seed, password) {
  const salt = randomBytes(16), nonce = randomBytes(12);
  const key = await kdf(password, salt);
  const sealed = chacha20poly1305(key, nonce).encrypt(seed);
  // Keys in another order and compact: any JSON object reads.
  return JSON.stringify({ ciphertext_hex: hex(sealed), nonce_hex: hex(nonce), salt_hex: hex(salt),
                          kdf: 'argon2id_chacha20poly1305', version: 1 });
}

const dir = mkdtempSync(join(tmpdir(), 'vantorel_vault_js_'));
try {
  const passwords = ['', 'correct horse battery staple', 'pässwörd ✓ 鍵'];
  for (const password of passwords) {
    // Ours -> here, byte for byte.
    const seed = randomBytes(32), salt = randomBytes(16), nonce = randomBytes(12);
    const text = run(tool, ['seal', hex(seed), password, hex(salt), hex(nonce)]);
    const vault = JSON.parse(text);
    check(text === JSON.stringify(vault, null, 2), 'vault file layout is two-blank pretty JSON without final line feed');
    const key = await kdf(password, salt);
    const expected = chacha20poly1305(key, nonce).encrypt(seed);
    check(vault.ciphertext_hex === hex(expected), `sealed bytes for password ${JSON.stringify(password)}`);
    check(hex(await open(vault, password)) === hex(seed), 'opened here');

    // Here -> ours.
    const file = join(dir, 'js.json');
    writeFileSync(file, await seal(seed, password));
    check(run(tool, ['open', file, password]).trim() === hex(seed), `opened by us (${JSON.stringify(password)})`);
    let refused = false;
    try {
      execFileSync(tool, ['open', file, password + 'x'], { stdio: 'pipe', env });
    } catch (e) {
      refused = e.status === 1 && String(e.stderr).trim() === 'DecryptionError';
    }
    check(refused, 'a wrong password is refused with DecryptionError');
  }

  // vantorel_cli's own vault, re-sealed here under another password: the same account.
  const first = join(dir, 'cli.json'), second = join(dir, 'resealed.json');
  run(cli, ['new-vault', first, 'cli password']);
  const seed = await open(JSON.parse(readFileSync(first, 'utf8')), 'cli password');
  check(seed.length === 32, 'the seed is 32 bytes');
  writeFileSync(second, await seal(seed, 'another'));
  const a = run(cli, ['address', first, 'cli password']);
  const b = run(cli, ['address', second, 'another']);
  check(a.startsWith('MAYO-3 Address:      tlvn_m3_') && a === b, 'same address from both vaults');
} finally {
  rmSync(dir, { recursive: true, force: true });
}
if (failures) process.exit(1);
console.log('vault interop: ok');
