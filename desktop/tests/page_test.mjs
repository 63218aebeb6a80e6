// The wallet page in headless Chromium against a scripted /api/ back end: modes of the overlay,
// the dashboard, history, send, faucet, lock and navigation, and every request the page makes.
// Run: node desktop/tests/page_test.mjs (Chromium from VANTOREL_CHROMIUM, else /usr/bin/chromium).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { PageServer } from './page_server.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (err) {
  console.error('playwright-core is missing: run `npm ci --prefix desktop/tests` first');
  process.exit(1);
}

const PAGE_FILE = fileURLToPath(new URL('../wallet_page.html', import.meta.url));
const CHROMIUM = process.env.VANTOREL_CHROMIUM || '/usr/bin/chromium';
const BOUND_MS = 30000;

const ADDRESS = '9f3a1c0b7e5d2468ace13579bdf02468ace13579bdf02468ace13579bdf0abcd';  // 64 characters
const UNLOCKED = { hasVault: true, isUnlocked: true, balance: 1234567, address: ADDRESS, nodeTip: { height: 42 } };
const CYAN = 'rgb(0, 242, 254)';
const PENDING = { color: CYAN, background: 'rgba(0, 242, 254, 0.1)' };
const SUCCESS = { color: 'rgb(134, 239, 172)', background: 'rgba(16, 185, 129, 0.2)' };
const FAILURE = { color: 'rgb(252, 165, 165)', background: 'rgba(239, 68, 68, 0.15)' };

let browser;
before(async () => {
  // Chromium refuses to run as root with its sandbox on; only this test turns it off.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, args });
});
after(async () => {
  await browser?.close();
});

// Opens the page from a fresh server scripted by `script(server)`, with a paused fake clock
// (status polls run only when the test moves time on) and the web-font hosts unreachable. With
// `unreachable` every /api/ request fails at the network level, as in the desktop program.
async function openPage(t, script = () => {}, { viewport = { width: 1220, height: 820 }, unreachable = false } = {}) {
  const server = new PageServer(PAGE_FILE);
  await server.start();
  script(server);
  const context = await browser.newContext({ viewport, locale: 'en-US' });
  t.after(async () => {
    await context.close();
    await server.stop();
  });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) => route.abort());
  // Counts the page's fetch calls as they are made (the server sees them a little later).
  await page.addInitScript(() => {
    const original = window.fetch;
    window.__fetches = [];
    window.fetch = (...args) => {
      window.__fetches.push(String(args[0]));
      return original(...args);
    };
  });
  if (unreachable) await page.route('**/api/**', (route) => route.abort());
  const start = new Date('2026-01-01T00:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 1000));
  await page.goto(server.url);
  // The status check made on load has been sent; one more, awaited, has been applied.
  await page.waitForFunction(() => window.__fetches.includes('/api/status'));
  await page.evaluate(() => checkStatus());
  return { server, page, consoleLines };
}

async function until(condition, what) {
  const deadline = Date.now() + BOUND_MS;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const text = (page, selector) => page.locator(selector).textContent();
const shown = (page, selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).display !== 'none');
const colours = (page, selector) =>
  page.locator(selector).evaluate((e) => ({ color: getComputedStyle(e).color, background: getComputedStyle(e).backgroundColor }));

// The one request of a route: its body and Content-Type exactly as sent.
function onlyRequest(server, route) {
  const seen = server.requestsTo(route);
  assert.equal(seen.length, 1, `${route} requests`);
  return { body: seen[0].body, contentType: seen[0].headers['content-type'] };
}

describe('with nothing answering /api/', () => {
  test('the initial overlay stays and every action fails as the page says', async (t) => {
    const { page, consoleLines } = await openPage(t, () => {}, { unreachable: true });
    const initial = [
      ['#auth-title', 'Unlock Shielded Vault'],
      ['#auth-subtitle', 'Protected by Argon2id & MAYO-3 NIST Level 3 Keys'],
      ['#auth-btn', 'Unlock Vault'],
      ['#header-addr', 'Loading address...'],
      ['#node-tip-text', 'NODE: explorer.vantorel.network'],
      ['#disp-balance', '0.00 TLVN'],
      ['#notes-table', 'No notes in wallet. Request testnet coins from Faucet to begin!'],
      ['#receipts-list', 'No outgoing payments yet.'],
    ];
    const check = async () => {
      for (const [selector, expected] of initial) assert.equal((await text(page, selector)).trim(), expected, selector);
      assert.equal(await shown(page, '#auth-modal'), true);
    };
    await check();
    await page.clock.runFor(5000);
    await page.evaluate(() => checkStatus());
    await check();
    assert.ok(consoleLines.some((l) => l.startsWith('Status check error:')), consoleLines.join('\n'));

    // The overlay covers the sidebar: a click there lands on the overlay.
    const onTop = await page.evaluate(() => {
      const r = document.querySelector('.nav-item:nth-child(2)').getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('#auth-modal') !== null;
    });
    assert.equal(onTop, true);

    await page.fill('#auth-pass', 'secret');
    await page.click('#auth-btn');
    await page.waitForFunction(() => document.getElementById('auth-error').textContent === 'Server connection failed');
    assert.equal(await shown(page, '#auth-error'), true);
    assert.equal((await colours(page, '#auth-error')).color, 'rgb(239, 68, 68)');
    assert.equal(await page.inputValue('#auth-pass'), 'secret');

    // The buttons under the overlay are reached with the keyboard only.
    await page.evaluate(() => switchNav('send', null));
    await page.focus('#view-send .btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('send-res').textContent === 'Send failed: Server error');
    assert.deepEqual(await colours(page, '#send-res'), PENDING);
    await page.evaluate(() => claimFaucet());
    assert.equal(await text(page, '#faucet-res'), 'Faucet request failed');
    assert.deepEqual(await colours(page, '#faucet-res'), PENDING);
    await page.evaluate(() => lockWallet());
    assert.equal(await page.inputValue('#auth-pass'), 'secret');
    assert.equal(await page.evaluate(() => window.__fetches.filter((u) => u === '/api/vault/lock').length), 1);
  });
});

describe('overlay modes', () => {
  test('no vault: create mode, and the submit creates the vault', async (t) => {
    const { page, server } = await openPage(t, (s) => {
      s.reply('GET /api/status', { hasVault: false });
      s.reply('POST /api/vault/create', {});
    });
    assert.equal(await text(page, '#auth-title'), 'Create New Shielded Vault');
    assert.equal(await text(page, '#auth-subtitle'), 'Generate fresh MAYO-3 post-quantum keys');
    assert.equal(await text(page, '#auth-btn'), 'Create Vault');
    assert.equal(await shown(page, '#auth-modal'), true);

    const statusBefore = server.requestsTo('GET /api/status').length;
    await page.fill('#auth-pass', '  pass "word"  ');
    await page.click('#auth-btn');
    await until(() => server.requestsTo('GET /api/status').length > statusBefore, 'status check after create');
    assert.deepEqual(onlyRequest(server, 'POST /api/vault/create'),
      { body: '{"password":"  pass \\"word\\"  "}', contentType: 'application/json' });
    assert.equal(server.requestsTo('POST /api/vault/unlock').length, 0);
    // The back end still reports no vault: the next status shows the overlay again.
    await page.evaluate(() => checkStatus());
    assert.equal(await shown(page, '#auth-modal'), true);
  });

  test('locked: unlock mode, and a refused unlock shows its error and keeps the overlay', async (t) => {
    const { page, server } = await openPage(t, (s) => {
      s.reply('GET /api/status', { hasVault: true, isUnlocked: false, nodeTip: { height: 7 } });
      s.reply('POST /api/vault/unlock', { error: 'Invalid password <b>x</b>' }, { status: 401 });
    });
    assert.equal(await text(page, '#auth-title'), 'Unlock Shielded Vault');
    assert.equal(await text(page, '#auth-subtitle'), 'Enter password to decrypt your keys');
    assert.equal(await text(page, '#node-tip-text'), 'SEED LIVE: Height #7');
    await page.fill('#auth-pass', 'wrong');
    await page.click('#auth-btn');
    await page.waitForFunction(() => document.getElementById('auth-error').textContent !== '');
    assert.equal(await text(page, '#auth-error'), 'Invalid password <b>x</b>');
    assert.equal(await page.locator('#auth-error b').count(), 0);
    assert.equal(await shown(page, '#auth-modal'), true);
    assert.deepEqual(onlyRequest(server, 'POST /api/vault/unlock'), { body: '{"password":"wrong"}', contentType: 'application/json' });
  });

  test('unlocked: dashboard with balance, shortened and full address, node height; history fetched', async (t) => {
    const { page, server } = await openPage(t, (s) => s.reply('GET /api/status', UNLOCKED));
    await until(() => server.requestsTo('GET /api/wallet/history').length >= 1, 'history request');
    // GET requests carry neither body nor Content-Type.
    for (const r of server.requests.filter((q) => q.method === 'GET')) {
      assert.equal(r.body, null);
      assert.equal(r.headers['content-type'], undefined);
    }
    assert.equal(await shown(page, '#auth-modal'), false);
    assert.equal(await text(page, '#header-addr'), 'MAYO-3 Address: ' + ADDRESS.substring(0, 24) + '...');
    assert.equal(await page.inputValue('#rec-addr'), ADDRESS);
    assert.equal(await text(page, '#disp-balance'), '1,234,567 TLVN');
    assert.equal(await page.locator('#disp-balance .unit').evaluate((e) => getComputedStyle(e).fontSize), '24px');
    assert.equal(await text(page, '#node-tip-text'), 'SEED LIVE: Height #42');
    assert.equal(await page.inputValue('#rec-ivk'), '');
    assert.equal(await page.inputValue('#rec-ovk'), '');
  });

  test('a status without address or numeric balance', async (t) => {
    const { page } = await openPage(t, (s) => s.reply('GET /api/status', { hasVault: true, isUnlocked: true, balance: 'lots' }));
    assert.equal(await text(page, '#header-addr'), 'MAYO-3 Address: ');
    assert.equal(await text(page, '#disp-balance'), 'NaN TLVN');
    assert.equal(await text(page, '#node-tip-text'), 'NODE: explorer.vantorel.network');
  });

  test('status is polled every 5000 ms', async (t) => {
    const { page } = await openPage(t, (s) => s.reply('GET /api/status', { hasVault: false }));
    const statusCalls = () => page.evaluate(() => window.__fetches.filter((u) => u === '/api/status').length);
    const start = await statusCalls();
    await page.clock.runFor(4999);
    assert.equal(await statusCalls(), start);
    await page.clock.runFor(1);
    assert.equal(await statusCalls(), start + 1);
    await page.clock.runFor(5000);
    assert.equal(await statusCalls(), start + 2);
  });
});

const NOTES = [
  { id: 1, value: 1500, is_spent: false, commitment: 'aabbccddeeff00112233445566778899' },
  { id: 'n2', value: '250000', is_spent: true, commitment: '0123456789abcdef0123456789abcdef' },
  { id: 3, value: 'x', commitment: 'ffffffffffffffffff' },
];
const HISTORY = [
  { amount: 40, recipient: '<img src=x onerror=alert(1)>recipient-tail', tx_hash: 'ab'.repeat(32),
    receipt: { output_commitment_hex: 'cd'.repeat(32) } },
  { amount: 5, recipient: 'no-receipt-recipient', tx_hash: 'ef'.repeat(32) },
  { amount: '7', recipient: 'TLVN_0123456789abcdefXYZ', tx_hash: '12'.repeat(32), receipt: { output_commitment_hex: '34'.repeat(32) } },
];

describe('history', () => {
  test('notes rows and receipts, replies shown as text', async (t) => {
    const { page } = await openPage(t, (s) => {
      s.reply('GET /api/status', UNLOCKED);
      s.reply('GET /api/wallet/history', { notes: NOTES, history: HISTORY });
    });
    await page.evaluate(() => fetchHistory());
    const rows = await page.locator('#notes-table tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ['#1', '1,500 TLVN', 'UNSPENT', 'aabbccddeeff0011...'],
      ['#n2', '250,000 TLVN', 'SPENT', '0123456789abcdef...'],
      ['#3', 'NaN TLVN', 'UNSPENT', 'ffffffffffffffff...'],
    ]);
    assert.deepEqual(await page.locator('#notes-table .tag').evaluateAll((e) => e.map((x) => x.className)),
      ['tag tag-unspent', 'tag tag-spent', 'tag tag-unspent']);
    assert.equal(await page.locator('#notes-table tr:first-child td:nth-child(2) span')
      .evaluate((e) => [getComputedStyle(e).color, getComputedStyle(e).fontWeight].join()), 'rgb(255, 255, 255),700');

    const blocks = await page.locator('#receipts-list > .receipt').evaluateAll((bs) =>
      bs.map((b) => [...b.children].map((c) => c.textContent)));
    assert.deepEqual(blocks, [
      ['Sent: 40 TLVN to <img src=x onerror...', 'Tx Hash: ' + 'ab'.repeat(32), 'Commitment: ' + 'cd'.repeat(32),
        '✓ Cryptographically verified against state Merkle anchor'],
      ['Sent: 7 TLVN to TLVN_0123456789abc...', 'Tx Hash: ' + '12'.repeat(32), 'Commitment: ' + '34'.repeat(32),
        '✓ Cryptographically verified against state Merkle anchor'],
    ]);
    assert.equal(await page.locator('#receipts-list img').count(), 0);
    assert.equal(await page.locator('.receipt-title').first().evaluate((e) => getComputedStyle(e).color), CYAN);
    assert.equal(await page.locator('.receipt-ok').first().evaluate((e) => getComputedStyle(e).color), 'rgb(16, 185, 129)');
  });

  test('an empty or broken reply after a full one leaves rows and receipts', async (t) => {
    let reply = { notes: NOTES, history: HISTORY };
    const { page } = await openPage(t, (s) => {
      s.reply('GET /api/status', UNLOCKED);
      s.reply('GET /api/wallet/history', () => reply);
    });
    await page.evaluate(() => fetchHistory());
    const snapshot = () => page.evaluate(() =>
      document.getElementById('notes-table').innerHTML + '|' + document.getElementById('receipts-list').innerHTML);
    const full = await snapshot();
    const later = [
      { notes: [], history: [] },
      {},
      { notes: [{ id: 9, value: 1 }], history: HISTORY },  // a note without commitment: nothing replaced
      { history: [{ amount: 1, tx_hash: 'aa', receipt: {} }] },  // a receipt without recipient
    ];
    for (const r of later) {
      reply = r;
      await page.evaluate(() => fetchHistory());
      assert.equal(await snapshot(), full, JSON.stringify(r));
    }
  });

  test('a history entry without receipt is not listed; the list keeps its text when none has one', async (t) => {
    const { page } = await openPage(t, (s) => {
      s.reply('GET /api/status', UNLOCKED);
      s.reply('GET /api/wallet/history', { notes: [], history: [HISTORY[1]] });
    });
    await page.evaluate(() => fetchHistory());
    assert.equal(await text(page, '#receipts-list'), 'No outgoing payments yet.');
  });
});

describe('send', () => {
  const cases = [
    { name: 'success', fields: ['  TLVN_abc  ', '250', 'rent <b>'], reply: { tx_hash: '0123456789abcdef0123' },
      body: '{"recipient":"TLVN_abc","amount":250,"memo":"rent <b>"}', style: SUCCESS,
      text: '✓ Transfer of 250 TLVN confirmed! Tx Hash: 0123456789abcdef... (Receipt generated)', statusAfter: true },
    { name: 'empty amount sends 0', fields: ['r', '', ''], reply: { tx_hash: 'ffffffffffffffffff' },
      body: '{"recipient":"r","amount":0,"memo":""}', style: SUCCESS,
      text: '✓ Transfer of 0 TLVN confirmed! Tx Hash: ffffffffffffffff... (Receipt generated)', statusAfter: true },
    { name: 'refused', fields: ['r', '1.5', 'm'], reply: { error: 'insufficient <i>funds</i>' }, status: 400,
      body: '{"recipient":"r","amount":1.5,"memo":"m"}', style: FAILURE, text: 'Error: insufficient <i>funds</i>' },
    { name: 'success without tx_hash', fields: ['r', '3', ''], reply: {},
      body: '{"recipient":"r","amount":3,"memo":""}', style: PENDING, text: 'Send failed: Server error' },
    { name: 'reply not JSON', fields: ['r', '3', ''], reply: 'oops', raw: true, status: 502,
      body: '{"recipient":"r","amount":3,"memo":""}', style: PENDING, text: 'Send failed: Server error' },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const { page, server } = await openPage(t, (s) => {
        s.reply('GET /api/status', UNLOCKED);
        s.reply('POST /api/wallet/send', c.reply, { status: c.status || 200, raw: !!c.raw });
      });
      await page.click('.nav-item:nth-child(2)');
      await page.fill('#send-to', c.fields[0]);
      await page.fill('#send-amt', c.fields[1]);
      await page.fill('#send-memo', c.fields[2]);
      const statusBefore = server.requestsTo('GET /api/status').length;
      await page.click('#view-send .btn');
      await page.waitForFunction((expected) => document.getElementById('send-res').textContent === expected, c.text);
      assert.deepEqual(await colours(page, '#send-res'), c.style);
      assert.deepEqual(onlyRequest(server, 'POST /api/wallet/send'), { body: c.body, contentType: 'application/json' });
      assert.equal(await page.inputValue('#send-to'), c.fields[0]);
      if (c.statusAfter) await until(() => server.requestsTo('GET /api/status').length > statusBefore, 'status after send');
    });
  }

  test('shows the pending line while the reply is outstanding', async (t) => {
    let release;
    const held = new Promise((r) => { release = r; });
    const { page } = await openPage(t, (s) => s.reply('GET /api/status', UNLOCKED));
    await page.route('**/api/wallet/send', async (route) => { await held; await route.abort(); });
    await page.evaluate(() => switchNav('send', null));
    await page.click('#view-send .btn');
    await page.waitForFunction(() => document.getElementById('send-res').textContent.startsWith('Generating'));
    assert.equal(await text(page, '#send-res'), 'Generating 29-bit Plonky3 STARK range proofs & signing with MAYO-3...');
    assert.deepEqual(await colours(page, '#send-res'), PENDING);
    release();
    await page.waitForFunction(() => document.getElementById('send-res').textContent === 'Send failed: Server error');
  });
});

describe('faucet', () => {
  test('success false leaves the pending text; true shows the green line and checks status', async (t) => {
    let success = false;
    const { page, server } = await openPage(t, (s) => {
      s.reply('GET /api/status', UNLOCKED);
      s.reply('POST /api/wallet/faucet', () => ({ success }));
    });
    await page.click('.nav-item:nth-child(5)');
    await page.evaluate(() => claimFaucet());
    assert.equal(await text(page, '#faucet-res'), 'Requesting 100 Testnet TLVN from node...');
    assert.deepEqual(await colours(page, '#faucet-res'), PENDING);
    assert.deepEqual(onlyRequest(server, 'POST /api/wallet/faucet'), { body: '{"amount":100}', contentType: 'application/json' });

    success = true;
    const statusBefore = server.requestsTo('GET /api/status').length;
    await page.click('#view-faucet .btn');
    await page.waitForFunction(() => document.getElementById('faucet-res').textContent.startsWith('✓'));
    assert.equal(await text(page, '#faucet-res'), '✓ Successfully received 100 Testnet TLVN note into wallet state!');
    assert.deepEqual(await colours(page, '#faucet-res'), SUCCESS);
    await until(() => server.requestsTo('GET /api/status').length > statusBefore, 'status after faucet');
  });
});

describe('lock', () => {
  test('posts without body or Content-Type, clears the password and shows the overlay again', async (t) => {
    let status = UNLOCKED;
    const { page, server } = await openPage(t, (s) => {
      s.reply('GET /api/status', () => status);
      s.reply('POST /api/vault/lock', 'locked', { raw: true });
    });
    await page.evaluate(() => { document.getElementById('auth-pass').value = 'kept until locked'; });
    assert.equal(await shown(page, '#auth-modal'), false);
    status = { hasVault: true, isUnlocked: false };
    await page.click('aside .btn-secondary');
    await until(() => page.evaluate(() => getComputedStyle(document.getElementById('auth-modal')).display !== 'none'), 'overlay');
    assert.equal(await page.inputValue('#auth-pass'), '');
    assert.equal(await text(page, '#auth-btn'), 'Unlock Vault');
    const [lock] = server.requestsTo('POST /api/vault/lock');
    assert.equal(lock.body, null);
    assert.equal(lock.headers['content-type'], undefined);
  });
});

describe('navigation', () => {
  test('items show their view and mark themselves; the overview buttons mark none', async (t) => {
    const { page } = await openPage(t, (s) => s.reply('GET /api/status', UNLOCKED));
    const state = () => page.evaluate(() => ({
      views: [...document.querySelectorAll('.view')].filter((v) => getComputedStyle(v).display === 'flex').map((v) => v.id),
      active: [...document.querySelectorAll('.nav-item.active')].map((n) => n.textContent.trim()),
    }));
    assert.deepEqual(await state(), { views: ['view-overview'], active: ['Overview'] });
    const items = [['Send Shielded', 'view-send'], ['Receive & Keys', 'view-receive'],
      ['Payment Receipts', 'view-receipts'], ['Testnet Faucet', 'view-faucet'], ['Overview', 'view-overview']];
    for (const [label, view] of items) {
      await page.click(`.nav-item:has-text("${label}") svg`);  // a click on the icon counts for its item
      assert.deepEqual(await state(), { views: [view], active: [label] });
    }
    await page.click('#view-overview .balance-actions .btn:has-text("Send")');
    assert.deepEqual(await state(), { views: ['view-send'], active: [] });
    await page.click('.nav-item:has-text("Overview")');
    await page.click('#view-overview .balance-actions .btn:has-text("Receive")');
    assert.deepEqual(await state(), { views: ['view-receive'], active: [] });
  });
});

describe('document', () => {
  test('head, fonts, palette and fixed texts', async (t) => {
    const { page } = await openPage(t);
    assert.equal(await page.title(), 'Talven Vantorel Desktop Wallet | Post-Quantum Shielded Layer 1');
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      preconnect: [...document.querySelectorAll('link[rel=preconnect]')].map((l) => new URL(l.href).host),
      fonts: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => { const u = new URL(l.href); return [u.host, u.pathname, u.search]; }),
      body: getComputedStyle(document.body).fontFamily,
    }));
    assert.deepEqual(head, {
      lang: 'en', charset: 'UTF-8', viewport: 'width=device-width, initial-scale=1.0',
      preconnect: ['fonts.googleapis.com', 'fonts.gstatic.com'],
      fonts: [['fonts.googleapis.com', '/css2',
        '?family=JetBrains+Mono:wght@400;500;700&family=Plus+Jakarta+Sans:wght@400;600;700;800&display=swap']],
      body: '"Plus Jakarta Sans", sans-serif',
    });
    const palette = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ['--bg', '--card-bg', '--card-border', '--accent-cyan', '--accent-blue', '--accent-purple', '--accent-green',
        '--accent-red', '--text', '--text-muted'].map((p) => s.getPropertyValue(p).trim());
    });
    assert.deepEqual(palette, ['#070a13', 'rgba(15, 23, 42, 0.7)', 'rgba(56, 189, 248, 0.15)', '#00f2fe', '#4facfe',
      '#8a2be2', '#10b981', '#ef4444', '#f8fafc', '#94a3b8']);

    const placeholders = await page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('input[placeholder]')].map((i) => [i.id, i.placeholder])));
    assert.deepEqual(placeholders, {
      'auth-pass': 'Enter password to unlock',
      'send-to': 'e.g. TLVN_719a766949db1d4291bfc44959bceaa3604e0705b442866c0d2d5686a1a91b82',
      'send-amt': '100',
      'send-memo': 'Payment for service',
    });
    const all = await page.evaluate(() => document.body.textContent.replace(/\s+/g, ' '));
    const fixed = ['VANTOREL', 'MAYO-3 WALLET', 'Master Vault Password', 'Lock Wallet', 'Total Shielded Balance',
      '✓ 100% Shielded • Zero transparent balance exposure', 'Tracked Shielded Notes', 'Note ID', 'Value', 'Status',
      'Commitment', 'Send Shielded TLVN',
      'Funds are transferred with constant-shape padding and zero-knowledge Plonky3 STARK range proofs.',
      'Recipient MAYO-3 Address', 'Amount (atomic TLVN)', 'Encrypted Memo (Optional)', 'Network Fee:', '10 atomic TLVN',
      'Tier:', 'Standard 2x2', 'Sign with MAYO-3 & Broadcast', 'Receive Shielded Funds', 'Your Public MAYO-3 Address',
      'Incoming Viewing Key (IVK) — Safe for Auditing / Scanning',
      'Outgoing Viewing Key (OVK) — Used to verify outgoing transfers', 'Cryptographic Payment Receipts',
      'Prove a payment to a counterparty without exposing your private spending key or wallet history.',
      'Claim Testnet TLVN', 'Click below to receive 100 testnet TLVN directly into your wallet state.',
      'Claim 100 Testnet TLVN'];
    for (const f of fixed) assert.ok(all.includes(f), f);
    assert.equal(await page.locator('#send-amt').getAttribute('type'), 'number');
    assert.equal(await page.locator('#auth-pass').getAttribute('type'), 'password');
    for (const id of ['rec-addr', 'rec-ivk', 'rec-ovk']) assert.equal(await page.locator('#' + id).getAttribute('readonly'), '');
    const overlay = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('auth-modal'));
      return [document.getElementById('auth-modal').className, s.position, s.zIndex, s.backdropFilter];
    });
    assert.deepEqual(overlay, ['lock-overlay', 'fixed', '1000', 'blur(20px)']);
  });
});
