// The board's page: a card per bench, live from /events, and a bench's history
// (#history/BENCH) from /api/runs and /api/records. Every text from a bench goes in as text
// (textContent, attributes through setAttribute), never as markup.
//
// Stable names for tests and styles:
//   #broker          the broker's state: "broker: connected to HOST:PORT", "broker: down (REASON)"
//   #counts          "N benches: A online, B offline"        #link  the page's own stream
//   #cards           the cards, sorted by name; each is .card[data-bench=NAME], with the
//                    class online, offline, silent or unknown and:
//     .name  .state ("online", "offline since 10:42:05 (3 min)", "silent ...")
//     .mode  .freq  .value  .reading-time     the live reading
//     .records   records of the current run and archived
//     .sorting (hidden when the bench does not sort) with .result (class bin, aux, out or
//     none), .yield, .bins (a table of BIN 1..9, AUX, OUT)
//     .trend (an SVG of the run's last records)   .history-link
//   #history         the history view: #history-title, #from, #to, #show, #range-csv,
//                    #runs (a row per run, its .csv link), #records, #history-note
'use strict';

const benches = new Map();  // name -> the bench's latest state from the server
const cards = new Map();    // name -> its card element
let broker = null;
let skew = 0;               // the server's clock minus this one's, in ms
let source = null;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

function clock(ms) {
  const d = new Date(ms);
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

function serverNow() {
  return Date.now() + skew;
}

function age(ms) {
  const s = Math.max(0, Math.round((serverNow() - ms) / 1000));
  if (s < 60) return s + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min';
  if (s < 86400) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
  return Math.floor(s / 86400) + ' d';
}

function resultClass(result) {
  if (!result) return 'none';
  if (result.startsWith('BIN')) return 'bin';
  return result === 'AUX' ? 'aux' : result === 'OUT' ? 'out' : 'none';
}

// The card's state class and words.
function stateOf(b) {
  if (b.status === 'online' && b.silent) {
    const since = b.reading_at ? ' since ' + clock(b.reading_at) + ' (' + age(b.reading_at) + ')' : '';
    return ['silent', 'silent: online, no reading' + since];
  }
  if (b.status === 'online') {
    return ['online', 'online' + (b.since ? ' since ' + clock(b.since) : '')];
  }
  if (b.status === 'offline') {
    if (!b.since) return ['offline', 'offline'];
    const when = b.since_as_of ? 'offline (as of ' + clock(b.since) + ')'
                               : 'offline since ' + clock(b.since) + ' (' + age(b.since) + ')';
    return ['offline', when];
  }
  return ['unknown', 'no status yet'];
}

function trendSvg(points) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'trend');
  svg.setAttribute('viewBox', '0 0 200 44');
  svg.setAttribute('preserveAspectRatio', 'none');
  if (!points || points.length === 0) return svg;
  // The points of the latest unit only: a run that changed its mode starts a new trace.
  const unit = points[points.length - 1][1];
  const values = points.filter((p) => p[1] === unit).map((p) => p[0]);
  const low = Math.min(...values);
  const high = Math.max(...values);
  const span = high - low || Math.abs(high) || 1;
  const step = values.length > 1 ? 200 / (values.length - 1) : 0;
  const line = document.createElementNS(ns, 'polyline');
  line.setAttribute('points', values.map((v, i) =>
    (i * step).toFixed(1) + ',' + (40 - ((v - low) / span) * 36).toFixed(1)).join(' '));
  svg.appendChild(line);
  const title = document.createElementNS(ns, 'title');
  title.textContent = values.length + ' records, ' + low.toPrecision(4) + ' to ' + high.toPrecision(4) + ' ' + unit;
  svg.appendChild(title);
  return svg;
}

function sortingBlock(b) {
  const block = el('div', 'sorting');
  block.hidden = !b.sorting;
  const last = el('p', 'last');
  last.appendChild(document.createTextNode('last: '));
  last.appendChild(el('span', 'result ' + resultClass(b.last_result), b.last_result || 'none'));
  block.appendChild(last);
  const t = b.tally;
  const share = t.judged ? t.yield.toFixed(1) + ' %' : '–';
  block.appendChild(el('p', 'yield', 'yield ' + share + ' (' + t.passes + ' of ' + t.judged + ' judged)'));
  const table = el('table', 'bins');
  const head = el('tr');
  const row = el('tr');
  t.bins.forEach((n, i) => {
    if (n === 0) return;
    head.appendChild(el('th', null, 'BIN ' + (i + 1)));
    row.appendChild(el('td', null, n));
  });
  head.appendChild(el('th', null, 'AUX'));
  row.appendChild(el('td', null, t.aux));
  head.appendChild(el('th', null, 'OUT'));
  row.appendChild(el('td', null, t.out));
  table.appendChild(head);
  table.appendChild(row);
  block.appendChild(table);
  return block;
}

function fillCard(card, b) {
  const [state, words] = stateOf(b);
  card.className = 'card ' + state;
  const parts = [el('h2', 'name', b.name), el('p', 'state ' + state, words)];
  const reading = el('p', 'reading');
  const r = b.reading;
  reading.appendChild(el('span', 'mode', r ? r.mode : '–'));
  reading.appendChild(document.createTextNode(' '));
  reading.appendChild(el('span', 'freq', r ? r.freq : ''));
  parts.push(reading);
  parts.push(el('p', 'value', r && r.value ? r.value : '–'));
  // The bench's own time of the reading; the board's when it sent none.
  const when = r ? (r.time ? r.time.substr(11, 8) : clock(b.reading_at)) : null;
  parts.push(el('p', 'reading-time', when ? 'reading of ' + when : 'no reading yet'));
  let records = b.run_records + ' records in this run';
  if (b.run) records += ' (' + b.run.mode + ', from ' + b.run.start_date + ' ' + b.run.start_time + ')';
  parts.push(el('p', 'records', records + ', ' + b.archived + ' archived'));
  parts.push(sortingBlock(b));
  parts.push(trendSvg(b.trend));
  const link = el('a', 'history-link', 'History');
  link.setAttribute('href', '#history/' + encodeURIComponent(b.name));
  parts.push(link);
  card.replaceChildren(...parts);
}

function cardOf(name) {
  let card = cards.get(name);
  if (!card) {
    card = el('div', 'card');
    card.setAttribute('data-bench', name);
    card.addEventListener('click', (e) => {
      if (e.target.tagName !== 'A') location.hash = '#history/' + encodeURIComponent(name);
    });
    cards.set(name, card);
  }
  return card;
}

function placeCards() {
  const names = [...benches.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const grid = document.getElementById('cards');
  grid.replaceChildren(...names.map(cardOf));
}

function showCounts() {
  let online = 0;
  let offline = 0;
  for (const b of benches.values()) {
    if (b.status === 'online') online++;
    else offline++;
  }
  const n = benches.size;
  document.getElementById('counts').textContent = n === 0 ? 'no bench heard yet'
    : n + (n === 1 ? ' bench: ' : ' benches: ') + online + ' online, ' + offline + ' offline';
}

function showBroker() {
  const e = document.getElementById('broker');
  if (!broker) return;
  e.className = 'broker ' + broker.state;
  if (broker.state === 'connected') e.textContent = 'broker: connected to ' + broker.where;
  else if (broker.state === 'down') e.textContent = 'broker: down (' + (broker.brief || 'no connection') + ')';
  else e.textContent = 'broker: connecting to ' + broker.where;
  e.title = broker.reason || '';
}

function showLink(text, down) {
  const e = document.getElementById('link');
  e.textContent = 'page: ' + text;
  e.className = 'link' + (down ? ' down' : '');
}

function takeBench(b) {
  const before = benches.get(b.name);
  // A bench event leaves its trend out when it did not change.
  if (!('trend' in b)) b.trend = before ? before.trend : [];
  benches.set(b.name, b);
  fillCard(cardOf(b.name), b);
  if (!before) placeCards();
  showCounts();
}

function connect() {
  source = new EventSource('/events');
  source.addEventListener('open', () => showLink('live', false));
  source.addEventListener('snapshot', (e) => {
    const snapshot = JSON.parse(e.data);
    skew = snapshot.now - Date.now();
    broker = snapshot.broker;
    benches.clear();
    for (const b of snapshot.benches) benches.set(b.name, b);
    for (const name of [...cards.keys()]) if (!benches.has(name)) cards.delete(name);
    for (const b of benches.values()) fillCard(cardOf(b.name), b);
    placeCards();
    showCounts();
    showBroker();
  });
  source.addEventListener('bench', (e) => takeBench(JSON.parse(e.data)));
  source.addEventListener('broker', (e) => {
    broker = JSON.parse(e.data);
    showBroker();
  });
  source.addEventListener('error', () => {
    // The browser tries again by itself, unless the board refused the stream (too many pages).
    if (source.readyState === EventSource.CLOSED) {
      showLink('refused by the board (too many pages open?); trying again in 10 s', true);
      setTimeout(connect, 10000);
    } else {
      showLink('connection lost; reconnecting', true);
    }
  });
}

// The durations on the cards move on every second.
function refreshAges() {
  for (const [name, b] of benches) {
    const card = cards.get(name);
    const state = card && card.querySelector('.state');
    if (state) state.textContent = stateOf(b)[1];
  }
}

// History of one bench.

function localInput(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + 'T' + pad(d.getHours()) + ':' +
    pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

function inputSeconds(id) {
  const t = new Date(document.getElementById(id).value).getTime();
  return Number.isNaN(t) ? null : Math.floor(t / 1000);
}

function query(bench, extra) {
  return '?bench=' + encodeURIComponent(bench) + extra;
}

function cell(row, text, num) {
  row.appendChild(el('td', num ? 'num' : null, text));
}

async function fetchJson(url) {
  const answer = await fetch(url);
  const body = await answer.text();
  if (!answer.ok) throw new Error(body.trim() || answer.statusText);
  return JSON.parse(body);
}

async function showRuns(bench) {
  const body = document.querySelector('#runs tbody');
  body.replaceChildren();
  const data = await fetchJson('/api/runs' + query(bench, ''));
  for (const r of data.runs) {
    const row = el('tr');
    cell(row, r.start_date + ' ' + r.start_time);
    // A run without an end date is going on while it is its online bench's latest;
    // otherwise it ended without one (a bench killed, or an Auto or Manual run's file).
    const b = benches.get(bench);
    const going = b && b.status === 'online' && b.current_run === r.run;
    cell(row, r.end_date ? r.end_date + ' ' + r.end_time : going ? 'running' : '–');
    cell(row, r.mode + (r.mode === 'Interval' ? ' ' + r.interval + ' s' : ''));
    cell(row, r.records, true);
    const link = el('a', 'csv', 'Download CSV');
    link.setAttribute('href', '/api/records.csv' + query(bench, '&run=' + encodeURIComponent(r.run)));
    link.setAttribute('download', '');
    const td = el('td');
    td.appendChild(link);
    row.appendChild(td);
    body.appendChild(row);
  }
}

async function showRecords(bench) {
  const body = document.querySelector('#records tbody');
  const note = document.getElementById('history-note');
  body.replaceChildren();
  const from = inputSeconds('from');
  const to = inputSeconds('to');
  if (from === null || to === null) {
    note.textContent = 'Give a time in both From and To.';
    return;
  }
  const range = '&from=' + from + '&to=' + to;
  document.getElementById('range-csv').setAttribute('href', '/api/records.csv' + query(bench, range));
  const data = await fetchJson('/api/records' + query(bench, range + '&limit=1000'));
  for (const r of data.records) {
    const row = el('tr');
    cell(row, r.run.replace('T', ' '));
    cell(row, r.record, true);
    cell(row, r.row_time);
    cell(row, r.mode);
    cell(row, r.freq);
    cell(row, r.value, true);
    cell(row, r.q, true);
    cell(row, r.df, true);
    cell(row, r.theta, true);
    const td = el('td');
    if (r.result) td.appendChild(el('span', 'result ' + resultClass(r.result), r.result));
    row.appendChild(td);
    body.appendChild(row);
  }
  note.textContent = data.records.length === 0 ? 'No records in this range.'
    : data.more ? 'The first 1000 records of the range; narrow it, or download the CSV for all of them.'
      : data.records.length + ' records.';
}

let historyBench = null;

async function showHistory(bench, fresh) {
  historyBench = bench;
  document.getElementById('floor').hidden = true;
  document.getElementById('history').hidden = false;
  document.getElementById('history-title').textContent = 'History of ' + bench;
  if (fresh) {
    const now = serverNow();
    document.getElementById('from').value = localInput(now - 3600 * 1000);
    document.getElementById('to').value = localInput(now);
  }
  const note = document.getElementById('history-note');
  note.textContent = 'Loading...';
  try {
    await Promise.all([showRuns(bench), showRecords(bench)]);
  } catch (e) {
    note.textContent = 'The board did not answer: ' + e.message;
  }
}

function route() {
  const hash = location.hash;
  if (hash.startsWith('#history/')) {
    let bench;
    try {
      bench = decodeURIComponent(hash.slice('#history/'.length));
    } catch (e) {
      bench = null;
    }
    if (bench) {
      showHistory(bench, bench !== historyBench);
      return;
    }
  }
  historyBench = null;
  document.getElementById('history').hidden = true;
  document.getElementById('floor').hidden = false;
}

document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('range').addEventListener('submit', (e) => {
    e.preventDefault();
    if (historyBench) showHistory(historyBench, false);
  });
  window.addEventListener('hashchange', route);
  route();
  connect();
  setInterval(refreshAges, 1000);
});
