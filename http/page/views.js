// The page's two views of a module, built once per module and then painted in place: a card
// (facts, channels with who changed them last, history) and a compact row of the list (name,
// owner, status, channels with their buttons). page.js decides when to paint and which view.
'use strict';

const MODE_TEXTS = {
  PO: 'power normally on',
  PF: 'power normally off',
  NO: 'contact normally open',
  NC: 'contact normally closed',
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Writes only what differs, so an unchanged field makes no DOM change.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function displayName(module) {
  return module.name || module.id;
}

function statusOf(module) {
  if (module.lent) return 'lent';
  if (module.online) return 'online';
  return module.identifying ? 'identifying' : 'offline';
}

function cyclingNow(channel) {
  return Number.isInteger(channel.reset_seconds_left);
}

// A channel's buttons act while the module is online and not lent, no power cycle runs on the
// channel and no request of the page on it is out.
function channelUsable(module, channel, facts) {
  const key = `${module.id}/${channel.channel}`;
  return module.online && !module.lent && !cyclingNow(channel) &&
    !facts.busy.has(`${key}/switch`) && !facts.busy.has(`${key}/reset`);
}

function watchdogText(watchdog) {
  let text = `Watchdog ${watchdog.name}: ${watchdog.state}`;
  if (watchdog.state === 'failing')
    text += ` (${watchdog.failures} of ${watchdog.failures_needed})`;
  return text;
}

// ---- building --------------------------------------------------------------------------------

function buildChannel(id, number, compact) {
  const row = { number };
  const item = element('li', 'channel');
  item.dataset.channel = String(number);
  const head = element('div', 'channel-head');
  // In a row only the number; the state's hidden label names the channel for a screen reader.
  row.heading = compact
    ? element('span', 'channel-number', String(number))
    : element('h3', '', `Channel ${number}`);
  row.mode = element('span', 'mode');
  head.append(row.heading);
  if (!compact) head.append(row.mode);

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
    // Whether it may act is decided from the module's latest news, not from this button's
    // attributes, which are painted at the next frame.
    node.addEventListener('click', () => channelAction(id, number, action));
    buttons.append(node);
    return node;
  };
  row.on = button('on', 'On');
  row.off = button('off', 'Off');
  row.cycle = button('reset', compact ? 'Cycle…' : 'Power cycle…', 'cycle');
  if (compact) item.append(head, line, buttons);
  else item.append(head, line, row.changed, buttons);
  row.root = item;
  return row;
}

function buildBadge(view) {
  view.badge = element('span', 'badge');
  view.badgeLive = element('span', 'badge-live');
  view.badgeLive.setAttribute('aria-live', 'polite');
  view.badgeLive.append(view.badge);
}

function buildError(view) {
  view.error = element('p', 'error');
  view.error.setAttribute('role', 'alert');
  view.error.hidden = true;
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
  buildBadge(card);
  card.rename = element('button', 'rename', 'Rename');
  card.rename.type = 'button';
  card.rename.addEventListener('click', () => openRename(id));
  head.append(card.title, card.badgeLive, card.rename);

  const facts = element('dl', 'facts');
  const fact = (label) => {
    const value = element('dd');
    facts.append(element('dt', '', label), value);
    return value;
  };
  card.owner = fact('Owner');
  card.ownerLabel = card.owner.previousSibling;
  card.mac = fact('MAC');
  card.address = fact('Address');
  card.configuration = fact('Configuration');

  buildError(card);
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

function buildRow(id) {
  const row = { channels: [] };
  const root = element('li', 'fleet-row');
  root.id = 'row-' + id;
  root.dataset.id = id;
  const who = element('div', 'row-who');
  row.title = element('span', 'row-name');
  row.title.id = 'row-title-' + id;
  root.setAttribute('aria-labelledby', row.title.id);
  row.where = element('span', 'row-where');
  who.append(row.title, row.where);
  row.owner = element('span', 'row-owner');
  buildBadge(row);
  buildError(row);
  row.list = element('ul', 'row-channels');
  root.append(who, row.owner, row.badgeLive, row.list, row.error);
  row.root = root;
  return row;
}

// ---- painting --------------------------------------------------------------------------------

// The parts both views share: title, badge, error, channels. `facts` says what else the page
// knows of the module: its watchdogs, last changes, the busy buttons.
function paintCommon(view, entry, facts, compact) {
  const module = entry.module;
  const name = displayName(module);
  const status = statusOf(module);
  setText(view.title, name);
  setAttr(view.badge, 'class', 'badge ' + status);
  setText(view.badge, module.lent ? (compact ? 'lent' : 'lent to the window') : status);
  if (view.root.dataset.status !== status) view.root.dataset.status = status;
  const error = facts.errors.get(module.id) || '';
  setText(view.error, error);
  setHidden(view.error, !error);
  setHidden(view.root, !entry.matches);

  for (const channel of module.channels) {
    let row = view.channels[channel.channel - 1];
    if (!row) {
      row = buildChannel(module.id, channel.channel, compact);
      view.channels[channel.channel - 1] = row;
      view.list.append(row.root);
    }
    const key = `${module.id}/${channel.channel}`;
    setText(row.mode, `${channel.mode} · ${MODE_TEXTS[channel.mode] || ''}`);
    setText(row.stateLabel, `Channel ${channel.channel} of ${name}: `);
    setText(row.state, channel.state || '—');
    setAttr(row.state, 'class', 'state' + (channel.state ? (channel.on ? ' on' : ' off') : ''));
    const stateText = channel.state || '';
    if (row.root.dataset.state !== stateText) row.root.dataset.state = stateText;
    const cycling = cyclingNow(channel);
    if (!cycling || row.resetLeft !== channel.reset_seconds_left || entry.module !== row.seen) {
      row.resetLeft = cycling ? channel.reset_seconds_left : null;
      row.resetSince = performance.now();
    }
    row.seen = entry.module;
    showCountdown(row, compact);
    if (!compact) {
      row.change = facts.lastChanges.get(key) || null;
      showChanged(row);
    }
    const watchdog = facts.watchdogs.get(key);
    setHidden(row.watchdog, !watchdog);
    setText(row.watchdog, watchdog ? watchdogText(watchdog) : '');
    for (const [node, text, busy] of [
      [row.on, 'On', 'switch'],
      [row.off, 'Off', 'switch'],
      [row.cycle, 'Power cycle', 'reset'],
    ]) {
      setAttr(node, 'aria-label', `Channel ${channel.channel} of ${name}: ${text}`);
      // Not `disabled`: a button that keeps its focus keeps a keyboard user's place.
      const busyNow = facts.busy.has(`${key}/${busy}`);
      node.classList.toggle('busy', busyNow);
      setAttr(node, 'aria-disabled', channelUsable(module, channel, facts) ? 'false' : 'true');
    }
  }
}

function paintCard(card, entry, facts) {
  const module = entry.module;
  const name = displayName(module);
  paintCommon(card, entry, facts, false);
  setAttr(card.rename, 'aria-label', `Rename ${name}`);
  setAttr(card.rename, 'aria-disabled', facts.busy.has(`${module.id}/name`) ? 'true' : 'false');
  // Another instance's module is renamed there, where its settings are.
  setHidden(card.rename, module.local === false);
  setHidden(card.owner, !module.owner);
  setHidden(card.ownerLabel, !module.owner);
  setText(card.owner, module.owner || '');
  setText(card.mac, module.mac || '—');
  setText(card.address, `${module.address}:${module.port}`);
  setText(card.configuration, module.configuration + (module.code ? ` (code ${module.code})` : ''));
}

function paintRow(row, entry, facts) {
  const module = entry.module;
  paintCommon(row, entry, facts, true);
  setText(row.where, `${module.mac || '—'} · ${module.address}:${module.port}`);
  setText(row.owner, module.owner || '');
  setAttr(row.owner, 'class', 'row-owner' + (module.local === false ? ' remote' : ''));
}

// The seconds left as the service reported them, counted down here between its reports.
function showCountdown(row, compact) {
  let left = null;
  if (row.resetLeft !== null) {
    left = row.resetLeft - Math.floor((performance.now() - row.resetSince) / 1000);
  }
  setHidden(row.countdown, left === null);
  const seconds = Math.max(0, left);
  const text = compact ? `${seconds} s left` : `power cycle: ${seconds} s left`;
  setText(row.countdown, left === null ? '' : text);
}

// ---- the audit's texts -----------------------------------------------------------------------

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
  setHidden(row.changed, !row.change);
  setText(row.changed, row.change ? `${byText(row.change)}, ${ago(row.change.time)}` : '');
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
