// The forecourt page: state from the server's event stream, commands as
// POST requests with a JSON body, each after a confirmation. The event
// stream is read with fetch (not EventSource) so that the token, when the
// server needs one, travels as a bearer header like on every other request.
'use strict';

const API = '/api/v1';
const MAX_SALES = 15;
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
  return h;
}

function askToken() {
  const t = prompt('This server needs its token:');
  if (t) { token = t.trim(); sessionStorage.setItem('vn-token', token); }
}

function message(text, ok) {
  const m = $('message');
  m.textContent = text;
  m.className = ok ? 'ok' : 'error';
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
    if (!res.ok) return;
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

function showSale(s, fresh) {
  const body = $('sales').tBodies[0];
  if (body.querySelector('tr[data-seq="' + s.seq + '"]')) return;
  const row = body.insertRow(0);
  row.dataset.seq = s.seq;
  if (fresh) row.className = 'new';
  const t = s.text || s;  // the exact decimal texts
  for (const v of [s.seq, s.nozzle, t.volume, t.price, t.amount, s.date + ' ' + s.time]) {
    row.insertCell().textContent = v;
  }
  while (body.rows.length > MAX_SALES) body.deleteRow(body.rows.length - 1);
}

function handle(type, data) {
  const d = JSON.parse(data);
  if (type === 'forecourt') {
    setLink(d.link);
    for (const n of d.nozzles) showNozzle(n);
  } else if (type === 'nozzle') {
    showNozzle(d);
  } else if (type === 'price') {
    showPrice(d.code, d.price);
  } else if (type === 'link') {
    setLink(d);
  } else if (type === 'sale') {
    showSale(d, true);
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
      if (res.status === 401) { askToken(); throw new Error('token'); }
      if (!res.ok) throw new Error('status ' + res.status);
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
  if (!h.ok) return;
  const last = (await h.json()).journal.last_seq;
  const res = await fetch(API + '/sales?after=' + Math.max(0, last - MAX_SALES) + '&limit=' + MAX_SALES,
    { headers: headers() });
  if (!res.ok) return;
  for (const s of (await res.json()).sales) showSale(s, false);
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
  const field = what === 'price' ? 'new price' : what === 'preset' ? 'preset value' : null;
  const answer = await confirmDialog(label + ' nozzle ' + code + '?', field);
  if (!answer) return;
  let body = {};
  if (what === 'price') body = { price: answer.value };
  if (what === 'preset') body = { value: answer.value };
  try {
    const res = await fetch(API + '/nozzles/' + code + '/' + what, {
      method: 'POST', headers: headers({ 'Content-Type': 'application/json' }), body: JSON.stringify(body),
    });
    const d = await res.json();
    if (res.ok) message(label + ' nozzle ' + code + ': done', true);
    else message(label + ' nozzle ' + code + ': ' + d.error + ' - ' + d.detail, false);
  } catch (e) {
    message(label + ' nozzle ' + code + ': the server did not answer', false);
  }
}

latestSales();
stream();
