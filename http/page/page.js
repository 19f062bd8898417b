// The page's script: one more client of the service's API (/api/v1/). It shows what the
// service reports and nothing else: the list once, then every change from the event stream,
// read with fetch() so that it can carry a token. Commands are POSTs; their answers and the
// events both update the module they name. Under each channel: who changed it last and when
// (the audit, read once and then followed); under each module its recent history on request.
'use strict';

const API = '/api/v1/';
const TOKEN_KEY = 'twinlink-token';
const STREAM_QUIET_MS = 5000; // heartbeats come every 250 ms: this long without any is a drop
const RETRY_FIRST_MS = 1000;
const RETRY_LAST_MS = 10000;
const MODE_TEXTS = {
  PO: 'power normally on',
  PF: 'power normally off',
  NO: 'contact normally open',
  NC: 'contact normally closed',
};

const HISTORY_SHOWN = 20; // a module's history: its latest switches
const cards = new Map(); // module id → its card's elements and last object
const watchdogs = new Map(); // "module id/channel" → that channel's watchdog object
const lastChanges = new Map(); // "module id/channel" → the audit's last successful entry there
const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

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

// ---- the cards ----------------------------------------------------------------------------

function displayName(module) {
  return module.name || module.id;
}

function buildCard(id) {
  const card = { channels: [] };
  const root = element('section', 'module');
  root.id = 'module-' + id;
  root.dataset.id = id;
  const head = element('div', 'module-head');
  card.title = element('h2');
  card.title.id = 'title-' + id;
  root.setAttribute('aria-labelledby', card.title.id);
  card.badge = element('span', 'badge');
  card.badgeLive = element('span');
  card.badgeLive.setAttribute('aria-live', 'polite');
  card.badgeLive.append(card.badge);
  card.rename = element('button', 'rename', 'Rename');
  card.rename.type = 'button';
  card.rename.addEventListener('click', () => {
    if (card.rename.getAttribute('aria-disabled') !== 'true') openRename(id);
  });
  head.append(card.title, card.badgeLive, card.rename);

  const facts = element('dl', 'facts');
  const fact = (label) => {
    const value = element('dd');
    facts.append(element('dt', '', label), value);
    return value;
  };
  card.mac = fact('MAC');
  card.address = fact('Address');
  card.configuration = fact('Configuration');

  card.error = element('p', 'error');
  card.error.setAttribute('role', 'alert');
  card.error.hidden = true;

  const list = element('ul', 'channels');
  // Asked for when opened, and followed while open.
  card.history = element('details', 'history');
  const summary = element('summary', '', 'History');
  card.historyList = element('ul', 'history-list');
  card.history.append(summary, card.historyList);
  card.history.addEventListener('toggle', () => {
    if (card.history.open) loadHistory(id);
  });
  root.append(head, facts, card.error, list, card.history);
  card.root = root;
  card.list = list;
  return card;
}

function buildChannel(id, number) {
  const row = { number };
  const item = element('li', 'channel');
  item.dataset.channel = String(number);
  const head = element('div', 'channel-head');
  row.heading = element('h3', '', `Channel ${number}`);
  row.mode = element('span', 'mode');
  head.append(row.heading, row.mode);

  const line = element('div', 'state-line');
  // Only the state is announced; the countdown changes every second and is not.
  row.stateLive = element('p', 'state-live');
  row.stateLive.setAttribute('aria-live', 'polite');
  row.stateLive.setAttribute('aria-atomic', 'true');
  row.stateLabel = element('span', 'visually-hidden');
  row.state = element('span', 'state');
  row.stateLive.append(row.stateLabel, row.state);
  row.countdown = element('span', 'countdown');
  row.countdown.hidden = true;
  row.watchdog = element('span', 'watchdog');
  row.watchdog.hidden = true;
  line.append(row.stateLive, row.countdown, row.watchdog);
  row.changed = element('p', 'changed');
  row.changed.hidden = true;

  const buttons = element('div', 'buttons');
  const button = (action, text, className) => {
    const node = element('button', className, text);
    node.type = 'button';
    node.dataset.action = action;
    node.addEventListener('click', () => {
      if (node.getAttribute('aria-disabled') !== 'true') channelAction(id, number, action);
    });
    buttons.append(node);
    return node;
  };
  row.on = button('on', 'On');
  row.off = button('off', 'Off');
  row.cycle = button('reset', 'Power cycle…', 'cycle');
  item.append(head, line, row.changed, buttons);
  row.root = item;
  return row;
}

function watchdogText(watchdog) {
  let text = `Watchdog ${watchdog.name}: ${watchdog.state}`;
  if (watchdog.state === 'failing') text += ` (${watchdog.failures} of ${watchdog.failures_needed})`;
  return text;
}

// A watchdog's news: shown on its channel's row, if the module is on the page.
function showWatchdog(watchdog) {
  watchdogs.set(`${watchdog.module}/${watchdog.channel}`, watchdog);
  const card = cards.get(watchdog.module);
  if (card && card.module) show(card.module);
}

function show(module) {
  let card = cards.get(module.id);
  if (!card) {
    card = buildCard(module.id);
    cards.set(module.id, card);
    $('modules').append(card.root);
  }
  card.module = module;
  const name = displayName(module);
  card.title.textContent = name;
  const status = module.lent
    ? 'lent'
    : module.online
      ? 'online'
      : module.identifying
        ? 'identifying'
        : 'offline';
  card.badge.className = 'badge ' + status;
  card.badge.textContent = module.lent ? 'lent to the window' : status;
  card.root.dataset.status = status;
  card.rename.setAttribute('aria-label', `Rename ${name}`);
  card.mac.textContent = module.mac || '—';
  card.address.textContent = `${module.address}:${module.port}`;
  card.configuration.textContent =
    module.configuration + (module.code ? ` (code ${module.code})` : '');

  const usable = module.online && !module.lent;
  for (const channel of module.channels) {
    let row = card.channels[channel.channel - 1];
    if (!row) {
      row = buildChannel(module.id, channel.channel);
      card.channels[channel.channel - 1] = row;
      card.list.append(row.root);
    }
    row.mode.textContent = `${channel.mode} · ${MODE_TEXTS[channel.mode] || ''}`;
    row.stateLabel.textContent = `Channel ${channel.channel} of ${name}: `;
    row.state.textContent = channel.state || '—';
    row.state.className = 'state' + (channel.state ? (channel.on ? ' on' : ' off') : '');
    row.root.dataset.state = channel.state || '';
    const cycling = Number.isInteger(channel.reset_seconds_left);
    row.resetLeft = cycling ? channel.reset_seconds_left : null;
    row.resetSince = performance.now();
    showCountdown(row);
    row.change = lastChanges.get(`${module.id}/${channel.channel}`) || null;
    showChanged(row);
    const watchdog = watchdogs.get(`${module.id}/${channel.channel}`);
    row.watchdog.hidden = !watchdog;
    row.watchdog.textContent = watchdog ? watchdogText(watchdog) : '';
    for (const [node, text] of [
      [row.on, 'On'],
      [row.off, 'Off'],
      [row.cycle, 'Power cycle'],
    ]) {
      node.setAttribute('aria-label', `Channel ${channel.channel} of ${name}: ${text}`);
      // Not `disabled`: a button that keeps its focus keeps a keyboard user's place.
      setUsable(node, usable && !cycling && !node.classList.contains('busy'));
    }
  }
  summarize();
}

function setUsable(node, usable) {
  node.setAttribute('aria-disabled', usable ? 'false' : 'true');
}

// The seconds left as the service reported them, counted down here between its reports.
function showCountdown(row) {
  let left = null;
  if (row.resetLeft !== null) {
    left = row.resetLeft - Math.floor((performance.now() - row.resetSince) / 1000);
  }
  row.countdown.hidden = left === null;
  row.countdown.textContent = left === null ? '' : `power cycle: ${Math.max(0, left)} s left`;
}

setInterval(() => {
  for (const card of cards.values()) {
    for (const row of card.channels) {
      if (!row) continue;
      showCountdown(row);
      showChanged(row);
    }
  }
}, 250);

// ---- the audit: who changed a channel last, a module's history ---------------------------

// "2 min ago", from the service's time of the entry.
function ago(time) {
  const seconds = Math.max(0, Math.round((Date.now() - Date.parse(time)) / 1000));
  if (seconds < 5) return 'just now';
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return new Date(time).toLocaleString();
}

// "off", "toggled on", "power cycle of 30 s".
function actionText(entry) {
  if (entry.action === 'reset') return `power cycle of ${entry.seconds} s`;
  if (entry.action === 'toggle') {
    return entry.on === null ? 'toggle' : `toggled ${entry.on ? 'on' : 'off'}`;
  }
  return entry.action;
}

// "off by alice via twinlinkctl"
function byText(entry) {
  return `${actionText(entry)} by ${entry.who || 'unknown'}${entry.via ? ' via ' + entry.via : ''}`;
}

function showChanged(row) {
  const text = row.change ? `${byText(row.change)}, ${ago(row.change.time)}` : '';
  row.changed.hidden = !row.change;
  if (row.changed.textContent !== text) row.changed.textContent = text;
}

// A switch that ended: the channel's last change when it succeeded, and the open history.
function audited(entry) {
  if (entry.ok) {
    lastChanges.set(`${entry.module}/${entry.channel}`, entry);
    const card = cards.get(entry.module);
    const row = card && card.channels[entry.channel - 1];
    if (row) {
      row.change = entry;
      showChanged(row);
    }
  }
  const card = cards.get(entry.module);
  if (card && card.history.open) addHistory(card, entry);
}

function historyItem(entry) {
  const item = element('li');
  const time = element('time', '', new Date(entry.time).toLocaleString());
  time.dateTime = entry.time;
  const where = entry.detail ? ` (${entry.detail})` : '';
  item.append(time, ` Channel ${entry.channel}: ${byText(entry)}${where}: ${entry.result}`);
  if (!entry.ok) item.className = 'failed';
  return item;
}

// Newest first, at most HISTORY_SHOWN.
function addHistory(card, entry) {
  card.historyList.prepend(historyItem(entry));
  while (card.historyList.children.length > HISTORY_SHOWN) card.historyList.lastChild.remove();
}

async function loadHistory(id) {
  const card = cards.get(id);
  card.historyList.replaceChildren(element('li', 'muted', 'Loading…'));
  try {
    const answer = await call('GET', `audit?module=${encodeURIComponent(id)}`);
    const entries = answer.entries.slice(-HISTORY_SHOWN).reverse();
    card.historyList.replaceChildren(...entries.map(historyItem));
    if (!entries.length) card.historyList.append(element('li', 'muted', 'No switches yet.'));
  } catch (error) {
    card.historyList.replaceChildren(element('li', 'failed', error.message));
  }
}

function summarize() {
  let online = 0;
  for (const card of cards.values()) if (card.module.online) online += 1;
  const count = cards.size;
  $('summary').textContent =
    count === 0 ? 'No modules.' : `${count} module${count === 1 ? '' : 's'}, ${online} online`;
}

function showError(id, text) {
  const card = cards.get(id);
  if (!card) return;
  card.error.textContent = text;
  card.error.hidden = !text;
}

// ---- commands -----------------------------------------------------------------------------

async function command(id, path, method, body, buttons) {
  showError(id, '');
  for (const node of buttons) {
    node.classList.add('busy');
    setUsable(node, false);
  }
  try {
    const module = await call(method, `modules/${encodeURIComponent(id)}/${path}`, body);
    if (module && module.id) show(module);
  } catch (error) {
    showError(id, error.message);
  } finally {
    for (const node of buttons) node.classList.remove('busy');
    const card = cards.get(id);
    if (card && card.module) show(card.module);
    if (card) setUsable(card.rename, true);
  }
}

let cycleTarget = null;

function channelAction(id, number, action) {
  const card = cards.get(id);
  const row = card.channels[number - 1];
  if (action !== 'reset') {
    command(id, `channels/${number}`, 'POST', { action }, [row.on, row.off]);
    return;
  }
  cycleTarget = { id, number };
  $('cycle-text').textContent =
    `Switch channel ${number} of ${displayName(card.module)} off and back on ` +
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
  const row = cards.get(id).channels[number - 1];
  // The answer comes when the cycle has ended; the countdown comes with the events meanwhile.
  command(id, `channels/${number}`, 'POST', { action: 'reset', seconds }, [row.cycle]);
}

let renameTarget = null;

function openRename(id) {
  const card = cards.get(id);
  renameTarget = id;
  $('rename-text').textContent = `New name for ${displayName(card.module)} (${card.module.mac})`;
  $('rename-input').value = card.module.name || '';
  $('rename-dialog').showModal();
  $('rename-input').select();
}

function confirmRename(event) {
  event.preventDefault();
  $('rename-dialog').close();
  const card = cards.get(renameTarget);
  command(renameTarget, 'name', 'PUT', { name: $('rename-input').value.trim() }, [card.rename]);
}

// ---- the list and the event stream -------------------------------------------------------

async function loadModules() {
  const watching = await call('GET', 'watchdogs');
  watchdogs.clear();
  for (const watchdog of watching.watchdogs)
    watchdogs.set(`${watchdog.module}/${watchdog.channel}`, watchdog);
  const audit = await call('GET', 'audit');
  lastChanges.clear();
  for (const entry of audit.entries)
    if (entry.ok) lastChanges.set(`${entry.module}/${entry.channel}`, entry);
  const answer = await call('GET', 'modules');
  const seen = new Set();
  for (const module of answer.modules) {
    seen.add(module.id);
    show(module);
  }
  for (const id of cards.keys()) if (!seen.has(id)) forget(id);
  for (const card of cards.values()) if (card.history.open) loadHistory(card.root.dataset.id);
  summarize();
}

// A module known under another ID now, or an address that told its MAC.
function forget(id) {
  const card = cards.get(id);
  if (!card) return;
  card.root.remove();
  cards.delete(id);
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
    else if (name === 'removed') {
      forget(JSON.parse(data).id);
      summarize();
    } else showWatchdog(JSON.parse(data));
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
  follow();
});
