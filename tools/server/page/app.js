// The forecourt page: state from the server's event stream, commands as
// POST requests with a JSON body, each after a confirmation. The event
// stream is read with fetch (not EventSource) so that the token, when the
// server needs one, travels as a bearer header like on every other request.
'use strict';

const API = '/api/v1';
const MAX_SALES = 15;      // shown in the list
const HELD_SALES = 1000;   // held for the day's totals (the latest ones)
let presetUnit = 'volume';
// The register this page acts as: the one its token names, as the server
// says (then no X-Register is sent: the server takes the token's), else
// the name given in this browser (sent as X-Register).
let register = localStorage.getItem('vn-register') || '';
let tokenRegister = '';
let token = sessionStorage.getItem('vn-token') || '';
if (location.hash.startsWith('#token=')) {
  token = decodeURIComponent(location.hash.slice(7));
  sessionStorage.setItem('vn-token', token);
  history.replaceState(null, '', location.pathname);
}
let lastEventId = '';
const tiles = new Map();
const $ = (id) => document.getElementById(id);

function headers(extra) {
  const h = Object.assign({}, extra);
  if (token) h.Authorization = 'Bearer ' + token;
  if (register && !tokenRegister) h['X-Register'] = register;
  return h;
}

function pageRegister() {
  return tokenRegister || register;
}

// Asks the server, without X-Register, which register the token names.
async function learnRegister() {
  try {
    const res = await fetch(API + '/register', { headers: token ? { Authorization: 'Bearer ' + token } : {} });
    if (!res.ok) return;
    const d = await res.json();
    tokenRegister = d.by === 'token' ? d.register : '';
  } catch (e) {
    // as it was; the next refusal asks again
  } finally {
    showRegister();
  }
}

function showRegister() {
  const b = $('register');
  b.textContent = tokenRegister ? 'register ' + tokenRegister + ' (its token\'s)'
    : register ? 'register ' + register : 'register: not named';
  b.dataset.by = tokenRegister ? 'token' : register ? 'name' : 'none';
}

async function changeRegister() {
  if (tokenRegister) {
    message('This page\'s token is register ' + tokenRegister + '\'s: the server takes every request of this page as ' +
      tokenRegister + '\'s. Another register needs a token of its own.', true);
    return;
  }
  if (await askRegister()) message('This page is register ' + register + ' from now on', true);
}

function askToken() {
  const t = prompt('This server needs its token:');
  if (t) { token = t.trim(); sessionStorage.setItem('vn-token', token); }
}

function message(text, ok, action) {
  const m = $('message');
  m.textContent = text;
  m.className = ok ? 'ok' : 'error';
  if (action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.id = 'message-action';
    b.textContent = action.label;
    b.onclick = action.run;
    m.append(' ', b);
  }
}

// A refusal, in the server's words. A register refused is an X-Register
// that is not the register the token names (the token file changed under
// this page, say): the page asks which one the token names and goes on as
// that one; when it names none, it offers to change the name.
async function refusal(what, status, d) {
  const words = what + ': ' + d.error + (d.detail ? ' - ' + d.detail : '');
  if (status !== 403 || d.error !== 'register refused') return message(words, false);
  await learnRegister();
  if (tokenRegister) message(words + '. This page now acts as register ' + tokenRegister + ', the one its token names.', false);
  else message(words, false, { label: 'Change register name', run: changeRegister });
}

// The body of an answer that is not ok, as the server's words.
async function refusalOf(res) {
  try {
    return await res.json();
  } catch (e) {
    return { error: 'status ' + res.status, detail: '' };
  }
}

function setLink(link) {
  const b = $('link');
  b.textContent = 'controller ' + link.link + (link.up ? ': up' : ': down (' + link.reason + ')');
  b.className = 'badge ' + (link.up ? 'up' : 'down');
}

// The alarms, by kind, as /health lists them and "alarm" events change
// them; the status badge is red while one is active.
const alarms = new Map();

function showAlarms() {
  const list = $('alarms');
  list.replaceChildren();
  for (const a of alarms.values()) {
    const li = document.createElement('li');
    li.dataset.kind = a.kind;
    li.textContent = a.text;
    list.appendChild(li);
  }
  list.hidden = alarms.size === 0;
  const b = $('status');
  const first = alarms.values().next().value;
  b.textContent = first ? 'degraded: ' + first.kind.replace(/_/g, ' ') : 'status: ok';
  b.className = 'badge ' + (first ? 'down' : 'up');
}

function setAlarm(a) {
  if (a.active) alarms.set(a.kind, a); else alarms.delete(a.kind);
  showAlarms();
}

async function loadAlarms() {
  try {
    const res = await fetch(API + '/health', { headers: headers() });
    if (!res.ok) return refusal('Alarms', res.status, await refusalOf(res));
    alarms.clear();
    for (const a of (await res.json()).alarms || []) alarms.set(a.kind, a);
    showAlarms();
  } catch (e) {
    // the stream's badge says it
  }
}

const COMMANDS = [
  ['authorize', 'Authorise'], ['block', 'Block'], ['free', 'Free'],
  ['stop', 'Stop'], ['price', 'Price'], ['preset', 'Preset'],
];

function tile(n) {
  let t = tiles.get(n.code);
  if (!t) {
    t = document.createElement('div');
    t.className = 'tile';
    t.dataset.code = n.code;
    t.innerHTML = '<div class="head"><span class="name"></span><span class="state"></span></div>' +
      '<div class="display"></div><div class="price"></div><div class="buttons"></div>';
    t.querySelector('.name').textContent = 'Nozzle ' + n.code;
    const buttons = t.querySelector('.buttons');
    for (const [what, label] of COMMANDS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.command = what;
      if (what === 'preset') b.classList.add('preset');
      b.addEventListener('click', () => command(n.code, what, label));
      buttons.appendChild(b);
    }
    tiles.set(n.code, t);
    $('nozzles').appendChild(t);
  }
  return t;
}

function showNozzle(n) {
  const t = tile(n);
  t.className = 'tile ' + n.letter + (n.stale ? ' stale' : '');
  t.dataset.state = n.state;
  t.dataset.stale = n.stale ? 'yes' : 'no';
  t.querySelector('.state').textContent = n.state + ' (' + n.letter + ')' +
    (n.stale ? ', not read for ' + (n.age_seconds === null ? 'ever' : n.age_seconds + ' s') : '');
  t.querySelector('.display').textContent = n.display;
  if (n.price !== undefined) showPrice(n.code, n.price);
}

function showPrice(code, price) {
  const t = tiles.get(code);
  if (t) t.querySelector('.price').textContent = price === null ? 'price not read yet' : 'price ' + price;
}

function presetLabel() {
  return presetUnit === 'amount' ? 'Preset amount' : 'Preset litres';
}

function setPresetUnit(unit) {
  if (!unit) return;
  presetUnit = unit;
  for (const b of document.querySelectorAll('button.preset')) {
    b.textContent = presetLabel();
    b.title = 'a preset is ' + (unit === 'amount' ? 'an amount of money' : 'a volume in litres') +
      ' (the controller\'s setting)';
  }
}

// The sales the page holds, by sequence number: the latest HELD_SALES,
// each as last sent (a sale_state event replaces it).
const sales = new Map();

function stateText(s) {
  if (s.state === 'locked') return 'locked by ' + s.locked_by;
  if (s.state === 'cleared') return 'cleared';
  return s.state || '';
}

function fillRow(row, s) {
  const t = s.text || s;  // the exact decimal texts
  const cells = [s.seq, s.nozzle, t.volume, t.price, t.amount, stateText(s), s.date + ' ' + s.time];
  while (row.cells.length < cells.length) row.insertCell();
  cells.forEach((v, i) => { row.cells[i].textContent = v; });
  row.cells[5].className = 'state ' + (s.state || '');
  row.dataset.state = s.state || '';
}

function showSale(s, fresh) {
  const known = sales.has(s.seq);
  sales.set(s.seq, s);
  while (sales.size > HELD_SALES) sales.delete(sales.keys().next().value);
  const body = $('sales').tBodies[0];
  let row = body.querySelector('tr[data-seq="' + s.seq + '"]');
  if (!row) {
    if (known && !fresh) return showTotals();
    // in order of sequence number, newest first
    let at = 0;
    while (at < body.rows.length && Number(body.rows[at].dataset.seq) > s.seq) at++;
    if (at >= MAX_SALES) return showTotals();
    row = body.insertRow(at);
    row.dataset.seq = s.seq;
    if (fresh) row.className = 'new';
    row.addEventListener('click', () => details(Number(row.dataset.seq)));
  }
  fillRow(row, s);
  while (body.rows.length > MAX_SALES) body.deleteRow(body.rows.length - 1);
  if (openSale === s.seq) fillDetails(s);
  showTotals();
}

// Decimal texts summed exactly, as thousandths.
function milli(text) {
  const [whole, frac = ''] = String(text).split('.');
  return Number(whole) * 1000 + Number((frac + '000').slice(0, 3));
}

function fromMilli(m, decimals) {
  const whole = Math.floor(m / 1000);
  const frac = String(m % 1000).padStart(3, '0').slice(0, decimals);
  return decimals ? whole + '.' + frac : String(whole);
}

// The day is the station's: a sale's date is the one the controller gave
// it (DD/MM/YYYY, the station's local date), compared with today's date
// where the page runs.
function today() {
  const d = new Date();
  return String(d.getDate()).padStart(2, '0') + '/' + String(d.getMonth() + 1).padStart(2, '0') + '/' + d.getFullYear();
}

function showTotals() {
  const day = today();
  const by = new Map();
  for (const s of sales.values()) {
    if (s.date !== day) continue;
    const t = s.text || s;
    const n = by.get(s.nozzle) || { count: 0, volume: 0, amount: 0 };
    n.count += 1;
    n.volume += milli(t.volume);
    n.amount += milli(t.amount);
    by.set(s.nozzle, n);
  }
  $('totals-title').textContent = 'The day\'s totals, ' + day;
  $('totals-note').textContent = 'The sales of ' + day + ' (the station\'s date of each sale, as the controller ' +
    'gave it) among the latest ' + sales.size + ' sales this page holds (at most ' + HELD_SALES + ').';
  const body = $('totals').tBodies[0];
  body.replaceChildren();
  for (const code of [...by.keys()].sort()) {
    const n = by.get(code);
    const row = body.insertRow();
    row.dataset.nozzle = code;
    for (const v of [code, n.count, fromMilli(n.volume, 2), fromMilli(n.amount, 2)]) row.insertCell().textContent = v;
  }
  if (!by.size) body.insertRow().insertCell().textContent = 'no sale yet';
}

// A sale's details: every field, and what a cashier may do with it.
let openSale = null;

function fillDetails(s) {
  $('details-title').textContent = 'Sale ' + s.seq + ', nozzle ' + s.nozzle + ': ' + stateText(s);
  const dl = $('details-fields');
  dl.replaceChildren();
  const t = s.text || {};
  for (const [k, v] of Object.entries(s)) {
    if (k === 'text') continue;
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.dataset.field = k;
    dd.textContent = v === null ? '-' : String(t[k] !== undefined ? t[k] : v);
    dl.append(dt, dd);
  }
  $('details-lock').hidden = s.state === 'cleared' || (s.state === 'locked' && s.locked_by !== pageRegister());
  $('details-lock').textContent = s.state === 'locked' ? 'Lock again' : 'Lock';
  $('details-unlock').hidden = s.state !== 'locked';
  $('details-clear').hidden = s.state === 'cleared';
}

// Read again on the click: its acknowledgement, say, is not an event.
async function details(seq) {
  let s = sales.get(seq);
  if (!s) return;
  try {
    const res = await fetch(API + '/sales/' + seq, { headers: headers() });
    if (res.ok) { s = await res.json(); showSale(s, false); } else await refusal('Sale ' + seq, res.status, await refusalOf(res));
  } catch (e) {
    // shown as the page has it
  }
  openSale = seq;
  fillDetails(s);
  $('details').showModal();
}

$('details-close').onclick = () => { openSale = null; $('details').close(); };
$('details-lock').onclick = () => saleAction('lock');
$('details-unlock').onclick = () => saleAction('unlock');
$('details-clear').onclick = () => saleAction('clear');

// The register this page is: asked once, kept in this browser.
async function askRegister() {
  for (;;) {
    const a = await confirmDialog('Which register is this? (its name, as the server logs it: letters, digits, ".", "-", "_")',
      'register name');
    if (!a) return false;
    if (/^[A-Za-z0-9._-]{1,32}$/.test(a.value)) {
      register = a.value;
      localStorage.setItem('vn-register', register);
      showRegister();
      return true;
    }
  }
}

async function saleAction(what) {
  const seq = openSale;
  $('details').close();
  openSale = null;
  if (seq === null) return;
  if (!pageRegister() && !(await askRegister())) return;
  const s = sales.get(seq);
  const label = { lock: 'Lock', unlock: 'Unlock', clear: 'Clear' }[what];
  const text = label + ' sale ' + seq + ' (nozzle ' + s.nozzle + ', ' + (s.text || s).amount + ') as register ' +
    pageRegister() + '?' + (what === 'clear' ? ' It is then paid, for good.' : '');
  const answer = await confirmDialog(text, what === 'clear' ? 'payment reference' : null);
  if (!answer) return;
  if (what === 'clear' && !answer.value) { message('Clear sale ' + seq + ': a payment reference is needed', false); return; }
  const body = what === 'clear' ? { payment: answer.value } : {};
  try {
    const res = await fetch(API + '/sales/' + seq + '/' + what, {
      method: 'POST', headers: headers({ 'Content-Type': 'application/json' }), body: JSON.stringify(body),
    });
    const d = await refusalOf(res);
    if (res.ok) { showSale(d, false); message(label + ' sale ' + seq + ': ' + stateText(d), true); }
    else await refusal(label + ' sale ' + seq, res.status, d);
  } catch (e) {
    message(label + ' sale ' + seq + ': the server did not answer', false);
  }
}

function handle(type, data) {
  const d = JSON.parse(data);
  if (type === 'forecourt') {
    setLink(d.link);
    for (const n of d.nozzles) showNozzle(n);
    setPresetUnit(d.preset_unit);
  } else if (type === 'nozzle') {
    showNozzle(d);
  } else if (type === 'price') {
    showPrice(d.code, d.price);
  } else if (type === 'link') {
    setLink(d);
  } else if (type === 'sale') {
    showSale(d, true);
  } else if (type === 'sale_state') {
    showSale(d, false);
  } else if (type === 'alarm') {
    setAlarm(d);
  }
}

// One Server-Sent Events stream, parsed by hand; on its end, again after
// a second, from the last event seen.
async function stream() {
  const s = $('stream');
  for (;;) {
    try {
      const h = headers({ Accept: 'text/event-stream' });
      if (lastEventId) h['Last-Event-ID'] = lastEventId;
      const res = await fetch(API + '/events', { headers: h, cache: 'no-store' });
      if (res.status === 401) { askToken(); await learnRegister(); throw new Error('token'); }
      if (!res.ok) { await refusal('Events', res.status, await refusalOf(res)); throw new Error('status ' + res.status); }
      s.textContent = 'events: live';
      s.className = 'badge up';
      loadAlarms();  // what was raised while the stream was away
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buf = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buf += decoder.decode(value, { stream: true });
        let end;
        while ((end = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, end);
          buf = buf.slice(end + 2);
          let type = 'message', data = '', id = null;
          for (const line of block.split('\n')) {
            if (line.startsWith('id: ')) id = line.slice(4);
            else if (line.startsWith('event: ')) type = line.slice(7);
            else if (line.startsWith('data: ')) data += line.slice(6);
          }
          if (id !== null) lastEventId = id;
          if (data) handle(type, data);
        }
      }
    } catch (e) {
      // shown below; tried again
    }
    s.textContent = 'events: reconnecting';
    s.className = 'badge down';
    await new Promise((r) => setTimeout(r, 1000));
  }
}

async function latestSales() {
  const h = await fetch(API + '/health', { headers: headers() });
  if (!h.ok) return refusal('Sales', h.status, await refusalOf(h));
  const last = (await h.json()).journal.last_seq;
  const res = await fetch(API + '/sales?after=' + Math.max(0, last - HELD_SALES) + '&limit=' + HELD_SALES,
    { headers: headers() });
  if (!res.ok) return;
  for (const s of (await res.json()).sales) showSale(s, false);
  showTotals();
}

function confirmDialog(text, field) {
  return new Promise((resolve) => {
    const dlg = $('confirm');
    $('confirm-text').textContent = text;
    $('confirm-field').hidden = !field;
    $('confirm-label').textContent = field || '';
    $('confirm-input').value = '';
    const done = (ok) => {
      $('confirm-form').onsubmit = null;
      $('confirm-no').onclick = null;
      dlg.close();
      resolve(ok ? { value: $('confirm-input').value.trim() } : null);
    };
    $('confirm-form').onsubmit = (e) => { e.preventDefault(); done(true); };
    $('confirm-no').onclick = () => done(false);
    dlg.showModal();
    if (field) $('confirm-input').focus();
  });
}

async function command(code, what, label) {
  if (what === 'preset') label = presetLabel();
  const field = what === 'price' ? 'new price'
    : what === 'preset' ? (presetUnit === 'amount' ? 'amount of money' : 'litres') : null;
  const answer = await confirmDialog(label + ' nozzle ' + code + '?', field);
  if (!answer) return;
  let body = {};
  if (what === 'price') body = { price: answer.value };
  if (what === 'preset') body = { value: answer.value };
  try {
    const res = await fetch(API + '/nozzles/' + code + '/' + what, {
      method: 'POST', headers: headers({ 'Content-Type': 'application/json' }), body: JSON.stringify(body),
    });
    const d = await refusalOf(res);
    if (res.ok) message(label + ' nozzle ' + code + ': done', true);
    else await refusal(label + ' nozzle ' + code, res.status, d);
  } catch (e) {
    message(label + ' nozzle ' + code + ': the server did not answer', false);
  }
}

$('register').onclick = changeRegister;
// The token's register first, so that no request names another.
learnRegister().then(() => { latestSales(); stream(); });
