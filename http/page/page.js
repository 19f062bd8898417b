// The page's script: one more client of the service's API (/api/v1/). It shows what the
// service reports and nothing else: the list once, then every change from the event stream,
// read with fetch() so that it can carry a token. Commands are POSTs; their answers and the
// events both update the module they name, painted in place at the next frame (views.js builds
// and paints a module's card or row). Under each channel: who changed it last and when (the
// audit, read once and then followed); under each module its recent history on request. At
// the top a filter over both views and the counts of what needs a look.
'use strict';

const API = '/api/v1/';
const TOKEN_KEY = 'twinlink-token';
const STREAM_QUIET_MS = 5000; // heartbeats come every 250 ms: this long without any is a drop
const RETRY_FIRST_MS = 1000;
const RETRY_LAST_MS = 10000;
const VIEW_KEY = 'twinlink-view'; // the view chosen last, kept in this browser
const HISTORY_SHOWN = 20; // a module's history: its latest switches
const WATCHDOG_FAILING = ['failing', 'cycling']; // failed checks, or the power cycle they asked for

// Each module once: its last object, its card and its row (each built when first shown),
// whether it matches the filter. Changes are painted per module, once a frame.
const entries = new Map(); // module id → { module, card, row, matches, haystack }
const facts = {
  watchdogs: new Map(), // "module id/channel" → that channel's watchdog object
  lastChanges: new Map(), // "module id/channel" → the audit's last successful entry there
  busy: new Set(), // "id/channel/switch", "id/channel/reset", "id/name": a request is out
  errors: new Map(), // module id → the text of its last failed request
};
let view = localStorage.getItem(VIEW_KEY) === 'list' ? 'list' : 'cards';
let filterWords = [];
const $ = (id) => document.getElementById(id);

// ---- the token: asked once, kept for the tab -------------------------------------------------

let tokenAsked = null; // the pending question, shared by every request that met a 401

function askToken(refused) {
  if (tokenAsked) return tokenAsked;
  tokenAsked = new Promise((resolve) => {
    const form = $('token-form');
    $('token-label').textContent = refused
      ? 'That token was refused. Enter the access token again.'
      : 'This service asks for an access token.';
    form.hidden = false;
    $('token-input').focus();
    form.onsubmit = (event) => {
      event.preventDefault();
      sessionStorage.setItem(TOKEN_KEY, $('token-input').value.trim());
      $('token-input').value = '';
      form.hidden = true;
      tokenAsked = null;
      resolve();
    };
  });
  return tokenAsked;
}

function headers(json) {
  const result = {};
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) result.Authorization = 'Bearer ' + token;
  if (json) result['Content-Type'] = 'application/json';
  return result;
}

// A fetch that carries the token and asks for it on 401 (again after a refused one).
async function authorizedFetch(path, init = {}) {
  for (;;) {
    const response = await fetch(path, {
      ...init,
      headers: headers(init.body !== undefined),
      cache: 'no-store',
      credentials: 'same-origin',
    });
    if (response.status !== 401) return response;
    await askToken(sessionStorage.getItem(TOKEN_KEY) !== null);
  }
}

// The answer's JSON; throws with the API's own error text when there is one.
async function call(method, path, body) {
  const init = { method };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await authorizedFetch(API + path, init);
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch (ignored) {
    json = null;
  }
  if (!response.ok) {
    throw new Error((json && json.error) || `the service answered ${response.status}`);
  }
  return json;
}

// ---- painting: per module, once a frame --------------------------------------------------------

const pending = new Set(); // ids of modules to paint at the next frame
let frame = 0;

function schedule(id) {
  if (id !== undefined) pending.add(id);
  if (!frame) frame = requestAnimationFrame(paint);
}

function paint() {
  frame = 0;
  for (const id of pending) {
    const entry = entries.get(id);
    if (entry) paintEntry(entry);
  }
  pending.clear();
  summarize();
}

// The active view's card or row of the module, built the first time.
function paintEntry(entry) {
  if (entry.matches === undefined) entry.matches = matches(entry);
  const id = entry.module.id;
  if (view === 'cards') {
    if (!entry.card) {
      entry.card = buildCard(id);
      $('modules').append(entry.card.root);
    }
    paintCard(entry.card, entry, facts);
  } else {
    if (!entry.row) {
      entry.row = buildRow(id);
      $('fleet-list').append(entry.row.root);
    }
    paintRow(entry.row, entry, facts);
  }
}

function show(module) {
  let entry = entries.get(module.id);
  if (!entry) {
    entry = { module, card: null, row: null };
    entries.set(module.id, entry);
  }
  entry.module = module;
  entry.haystack = null;
  entry.matches = undefined;
  schedule(module.id);
}

// A watchdog's news: shown on its channel, if the module is on the page, and in the counts.
function showWatchdog(watchdog) {
  facts.watchdogs.set(`${watchdog.module}/${watchdog.channel}`, watchdog);
  const entry = entries.get(watchdog.module);
  if (entry) {
    entry.haystack = null;
    entry.matches = undefined;
  }
  schedule(watchdog.module);
}

// Cards or list: the other view is hidden and painted again in full when chosen.
function setView(chosen) {
  view = chosen;
  localStorage.setItem(VIEW_KEY, chosen);
  $('modules').hidden = chosen !== 'cards';
  $('fleet-list').hidden = chosen !== 'list';
  for (const button of document.querySelectorAll('#view-switch button'))
    button.setAttribute('aria-pressed', String(button.dataset.view === chosen));
  for (const id of entries.keys()) pending.add(id);
  schedule();
}

// Counted down here between the service's reports; who changed a channel last, "2 min ago".
setInterval(() => {
  for (const entry of entries.values()) {
    const shown = view === 'cards' ? entry.card : entry.row;
    if (!shown) continue;
    for (const row of shown.channels) {
      if (!row) continue;
      if (row.resetLeft !== null) showCountdown(row, view === 'list');
      if (view === 'cards') showChanged(row);
    }
  }
}, 250);

// ---- the filter and the counts -----------------------------------------------------------------

// What the filter looks in: name, ID, MAC, address, owner, status, channel and watchdog states.
function haystack(entry) {
  if (entry.haystack) return entry.haystack;
  const module = entry.module;
  const parts = [displayName(module), module.id, module.mac || '',
    `${module.address}:${module.port}`, module.owner || '', statusOf(module)];
  for (const channel of module.channels) {
    parts.push(channel.state || '');
    const watchdog = facts.watchdogs.get(`${module.id}/${channel.channel}`);
    // A watchdog whose failure has led to a power cycle is found, and counted, as failing.
    if (watchdog) parts.push(`watchdog ${watchdog.name} ${watchdog.state}`);
    if (watchdog && WATCHDOG_FAILING.includes(watchdog.state)) parts.push('failing');
  }
  entry.haystack = parts.join('\n').toLowerCase();
  return entry.haystack;
}

// Every word of the filter appears somewhere in the module's texts.
function matches(entry) {
  if (!filterWords.length) return true;
  const text = haystack(entry);
  return filterWords.every((word) => text.includes(word));
}

function applyFilter() {
  filterWords = $('filter').value.toLowerCase().split(/\s+/).filter(Boolean);
  for (const entry of entries.values()) {
    const now = matches(entry);
    if (now === entry.matches) continue;
    entry.matches = now;
    const shown = view === 'cards' ? entry.card : entry.row;
    if (shown) setHidden(shown.root, !now);
  }
  summarize();
}

function setCount(name, count) {
  const node = document.querySelector(`#counts [data-count="${name}"]`);
  setText(node.querySelector('.count-number'), String(count));
  node.classList.toggle('some', count > 0);
}

function summarize() {
  let online = 0;
  let offline = 0;
  let lent = 0;
  let shown = 0;
  let owners = false;
  for (const entry of entries.values()) {
    if (entry.module.owner) owners = true;
    const status = statusOf(entry.module);
    if (status === 'online') online += 1;
    else if (status === 'offline') offline += 1;
    else if (status === 'lent') lent += 1;
    if (entry.matches !== false) shown += 1;
  }
  let failing = 0;
  let gaveUp = 0;
  for (const watchdog of facts.watchdogs.values()) {
    if (WATCHDOG_FAILING.includes(watchdog.state)) failing += 1;
    else if (watchdog.state === 'gave-up') gaveUp += 1;
  }
  const count = entries.size;
  let text =
    count === 0 ? 'No modules.' : `${count} module${count === 1 ? '' : 's'}, ${online} online`;
  if (filterWords.length) text += `; ${shown} shown`;
  setText($('summary'), text);
  $('fleet-list').classList.toggle('with-owners', owners);
  setCount('offline', offline);
  setCount('lent', lent);
  setCount('failing', failing);
  setCount('gave-up', gaveUp);
}

// ---- the audit: who changed a channel last, a module's history ---------------------------

// A switch that ended: the channel's last change when it succeeded, and the open history.
function audited(entry) {
  if (entry.ok) {
    facts.lastChanges.set(`${entry.module}/${entry.channel}`, entry);
    if (entries.has(entry.module)) schedule(entry.module);
  }
  const shown = entries.get(entry.module);
  if (shown && shown.card && shown.card.history.open) addHistory(shown.card, entry);
}

// Newest first, at most HISTORY_SHOWN.
function addHistory(card, entry) {
  card.historyList.prepend(historyItem(entry));
  while (card.historyList.children.length > HISTORY_SHOWN) card.historyList.lastChild.remove();
}

async function loadHistory(id) {
  const card = entries.get(id).card;
  card.historyList.replaceChildren(element('li', 'muted', 'Loading…'));
  try {
    const answer = await call('GET', `audit?module=${encodeURIComponent(id)}`);
    const list = answer.entries.slice(-HISTORY_SHOWN).reverse();
    card.historyList.replaceChildren(...list.map(historyItem));
    if (!list.length) card.historyList.append(element('li', 'muted', 'No switches yet.'));
  } catch (error) {
    card.historyList.replaceChildren(element('li', 'failed', error.message));
  }
}

function showError(id, text) {
  if (text) facts.errors.set(id, text);
  else facts.errors.delete(id);
  schedule(id);
}

// ---- commands -----------------------------------------------------------------------------

// The same request from a card or a row; `busy` names the buttons it makes unusable meanwhile.
async function command(id, path, method, body, busy) {
  showError(id, '');
  facts.busy.add(busy);
  schedule(id);
  try {
    const module = await call(method, `modules/${encodeURIComponent(id)}/${path}`, body);
    if (module && module.id) show(module);
  } catch (error) {
    showError(id, error.message);
  } finally {
    facts.busy.delete(busy);
    schedule(id);
  }
}

let cycleTarget = null;

function channelAction(id, number, action) {
  const module = entries.get(id).module;
  const channel = module.channels.find((each) => each.channel === number);
  if (!channel || !channelUsable(module, channel, facts)) return;
  if (action !== 'reset') {
    command(id, `channels/${number}`, 'POST', { action }, `${id}/${number}/switch`);
    return;
  }
  cycleTarget = { id, number };
  $('cycle-text').textContent =
    `Switch channel ${number} of ${displayName(module)} off and back on ` +
    '(a contact: open and close again) after the seconds below.';
  // The default and the limits are the service's, filled into the page's HTML as it is served.
  $('cycle-seconds').value = $('cycle-seconds').defaultValue;
  $('cycle-dialog').showModal();
  $('cycle-seconds').focus();
}

function confirmCycle(event) {
  event.preventDefault();
  const input = $('cycle-seconds');
  const seconds = Number(input.value);
  if (!Number.isInteger(seconds) || seconds < Number(input.min) || seconds > Number(input.max)) {
    input.reportValidity();
    return;
  }
  $('cycle-dialog').close();
  const { id, number } = cycleTarget;
  // The answer comes when the cycle has ended; the countdown comes with the events meanwhile.
  command(id, `channels/${number}`, 'POST', { action: 'reset', seconds }, `${id}/${number}/reset`);
}

let renameTarget = null;

function openRename(id) {
  if (facts.busy.has(`${id}/name`)) return;
  const module = entries.get(id).module;
  renameTarget = id;
  $('rename-text').textContent = `New name for ${displayName(module)} (${module.mac})`;
  $('rename-input').value = module.name || '';
  $('rename-dialog').showModal();
  $('rename-input').select();
}

function confirmRename(event) {
  event.preventDefault();
  $('rename-dialog').close();
  const id = renameTarget;
  command(id, 'name', 'PUT', { name: $('rename-input').value.trim() }, `${id}/name`);
}

// ---- the list and the event stream -------------------------------------------------------

async function loadModules() {
  const watching = await call('GET', 'watchdogs');
  facts.watchdogs.clear();
  for (const watchdog of watching.watchdogs)
    facts.watchdogs.set(`${watchdog.module}/${watchdog.channel}`, watchdog);
  const audit = await call('GET', 'audit');
  facts.lastChanges.clear();
  for (const entry of audit.entries)
    if (entry.ok) facts.lastChanges.set(`${entry.module}/${entry.channel}`, entry);
  const answer = await call('GET', 'modules');
  const seen = new Set();
  for (const module of answer.modules) {
    seen.add(module.id);
    show(module);
  }
  for (const id of entries.keys()) if (!seen.has(id)) forget(id);
  for (const entry of entries.values())
    if (entry.card && entry.card.history.open) loadHistory(entry.module.id);
  schedule();
}

// A module known under another ID now, or an address that told its MAC.
function forget(id) {
  const entry = entries.get(id);
  if (!entry) return;
  if (entry.card) entry.card.root.remove();
  if (entry.row) entry.row.root.remove();
  entries.delete(id);
  schedule();
}

// Server-sent events, read by hand: lines of "field: value", a blank line ends an event,
// lines starting with ':' are comments (the heartbeats).
function eventParser(onEvent) {
  let buffer = '';
  let name = '';
  let data = [];
  return (chunk) => {
    buffer += chunk;
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (let line of lines) {
      if (line.endsWith('\r')) line = line.slice(0, -1);
      if (line === '') {
        if (data.length) onEvent(name || 'message', data.join('\n'));
        name = '';
        data = [];
        continue;
      }
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    }
  };
}

function onEvent(name, data) {
  if (!['module', 'watchdog', 'removed', 'audit'].includes(name)) return;
  try {
    if (name === 'module') show(JSON.parse(data));
    else if (name === 'audit') audited(JSON.parse(data));
    else if (name === 'removed') forget(JSON.parse(data).id);
    else showWatchdog(JSON.parse(data));
  } catch (error) {
    console.warn('event not understood', error);
  }
}

function setBanner(lost) {
  $('banner').hidden = !lost;
  document.body.dataset.connection = lost ? 'lost' : 'live';
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function readStream(response, controller) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parse = eventParser(onEvent);
  let quiet = setTimeout(() => controller.abort(), STREAM_QUIET_MS);
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      clearTimeout(quiet);
      quiet = setTimeout(() => controller.abort(), STREAM_QUIET_MS);
      parse(decoder.decode(value, { stream: true }));
    }
  } finally {
    clearTimeout(quiet);
  }
}

// Follows the events for as long as the page is open; after a drop, reconnects (1 s, doubling
// to 10 s) and reads the whole list again, since changes were missed meanwhile.
async function follow() {
  let retry = RETRY_FIRST_MS;
  for (;;) {
    const controller = new AbortController();
    try {
      const response = await authorizedFetch(API + 'events', { signal: controller.signal });
      if (!response.ok || !response.body) throw new Error(`events: ${response.status}`);
      const reading = readStream(response, controller);
      reading.catch(() => {}); // seen below, once the list is read
      await loadModules();
      setBanner(false);
      retry = RETRY_FIRST_MS;
      await reading;
    } catch (error) {
      console.warn('event stream', error);
    }
    controller.abort();
    setBanner(true);
    await sleep(retry);
    retry = Math.min(retry * 2, RETRY_LAST_MS);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('cycle-form').addEventListener('submit', confirmCycle);
  $('cycle-cancel').addEventListener('click', () => $('cycle-dialog').close());
  $('rename-form').addEventListener('submit', confirmRename);
  $('rename-cancel').addEventListener('click', () => $('rename-dialog').close());
  $('filter').addEventListener('input', applyFilter);
  for (const button of document.querySelectorAll('#view-switch button'))
    button.addEventListener('click', () => setView(button.dataset.view));
  // A count names what it counts: a click filters by it.
  for (const button of document.querySelectorAll('#counts button')) {
    button.addEventListener('click', () => {
      $('filter').value = button.dataset.filter;
      applyFilter();
    });
  }
  setView(view);
  applyFilter();
  follow();
});
