// The page of tunelink serve: the live graphs and readings, the core table, the item table
// with its edit controls, and profiles. Everything comes from the server's own API with the
// token's cookie; a change carries the CSRF token of /api/session.
'use strict';

const state = {session: null, sensors: new Map(), items: []};

function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

async function api(path, options = {}) {
  const init = {credentials: 'same-origin', headers: {}, ...options};
  if (init.method && init.method !== 'GET') {
    init.headers[state.session.csrf_header] = state.session.csrf_token;
    init.headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(path, init);
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  return {status: response.status, body};
}

function setStatus(text) {
  document.getElementById('status').textContent = text;
}

// Asks before a change of the running hardware; resolves true when the user agrees.
function confirmChange(question) {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-text').textContent = question;
  return new Promise(resolve => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), {once: true});
    dialog.returnValue = '';
    dialog.showModal();
    document.getElementById('confirm-yes').focus();
  });
}

// --- readings ---------------------------------------------------------------------------

function number(value, unit) {
  if (value === null || value === undefined) return 'N/A';
  const decimals = unit === 'V' ? 3 : unit === 'RPM' ? 0 : 1;
  return value.toFixed(decimals);
}

function reading(value, unit) {
  return value === null || value === undefined ? 'N/A' : number(value, unit) + ' ' + unit;
}

function showSensors(doc) {
  const body = document.querySelector('#sensors tbody');
  body.replaceChildren();
  for (const s of doc.sensors) {
    const row = el('tr', {'data-key': s.id},
      el('th', {scope: 'row', text: s.name}),
      el('td', {class: 'number now', text: reading(s.value, s.unit)}),
      el('td', {class: 'number min', text: number(s.min, s.unit)}),
      el('td', {class: 'number max', text: number(s.max, s.unit)}),
      el('td', {class: 'number', text: `${number(s.lower, s.unit)} .. ${number(s.upper, s.unit)}`}),
      el('td', {class: 'state'}));
    body.append(row);
    state.sensors.set(s.id, {...s, row});
  }
}

function updateSensors(sample) {
  for (const [key, sensor] of state.sensors) {
    const value = sample.values[key];
    if (value !== null && value !== undefined) {
      sensor.min = sensor.min === undefined || sensor.min === null ? value : Math.min(sensor.min, value);
      sensor.max = sensor.max === undefined || sensor.max === null ? value : Math.max(sensor.max, value);
    }
    const alarm = sample.alarms.includes(key);
    sensor.row.classList.toggle('alarm', alarm);
    sensor.row.querySelector('.now').textContent = reading(value, sensor.unit);
    sensor.row.querySelector('.min').textContent = number(sensor.min, sensor.unit);
    sensor.row.querySelector('.max').textContent = number(sensor.max, sensor.unit);
    const cell = sensor.row.querySelector('.state');
    cell.textContent = value === null || value === undefined ? '' : alarm ? 'ALARM' : 'ok';
    cell.className = 'state ' + (alarm ? 'state-alarm' : 'state-ok');
  }
  Graphs.alarms(sample.alarms);
}

function stream() {
  const source = new EventSource('/api/stream');
  source.addEventListener('sample', event => {
    const sample = JSON.parse(event.data);
    Graphs.add(sample);
    updateSensors(sample);
    setStatus('Live: sample at ' + new Date(sample.time * 1000).toLocaleTimeString());
  });
  source.onerror = () => setStatus('Connection lost; retrying…');
}

// --- cores ------------------------------------------------------------------------------

// The document of `tunelink cores --json` as the table that command prints.
function ratios(list) {
  if (!list) return 'N/A';
  const shown = list.map(r => r === null ? 'N/A' : r + 'x');
  return shown.every(r => r === shown[0]) ? shown[0] : shown.join(' ');
}

function ratio(value) {
  return value === null || value === undefined ? 'N/A' : value + 'x';
}

async function showCores() {
  const holder = document.getElementById('cores');
  const {status, body} = await api('/api/cores');
  if (status !== 200) {
    holder.replaceChildren(el('p', {text: body && body.error ? body.error : 'No core table.'}));
    return;
  }
  const rows = [];
  for (const group of ['performance', 'efficient']) {
    const g = body[group];
    if (g) rows.push([group, String(g.cores), ratios(g.current_ratios), ratios(g.default_ratios), ratio(g.highest_ratio)]);
  }
  for (const [key, title] of [['ring', 'ring'], ['graphics', 'graphics']]) {
    const c = body[key];
    if (c) rows.push([title, '', ratio(c.current_ratio), ratio(c.default_ratio), ratio(c.highest_ratio)]);
  }
  if ('avx_offset' in body) rows.push(['AVX offset', '', ratio(body.avx_offset), '', '']);
  if ('bclk_khz' in body) rows.push(['BCLK', '', body.bclk_khz === null ? 'N/A' : (body.bclk_khz / 1000).toFixed(2) + ' MHz', '', '']);
  const table = el('table', {id: 'cores-table'},
    el('thead', {}, el('tr', {}, ...['Group', 'Cores', 'Current', 'Default', 'Highest'].map(t => el('th', {scope: 'col', text: t})))),
    el('tbody', {}, ...rows.map(r => el('tr', {'data-group': r[0]}, el('th', {scope: 'row', text: r[0]}), ...r.slice(1).map(t => el('td', {text: t}))))));
  holder.replaceChildren(table);
}

// --- items ------------------------------------------------------------------------------

function valueText(item) {
  return item.get && item.get.text !== undefined ? item.get.text : 'N/A';
}

function editable(item) {
  return !state.session.read_only && item.name && item.effect !== 'read';
}

async function change(item, input, message, row, choice) {
  const request = {value: input.value.trim()};
  if (choice) {
    request.store = choice.value !== 'apply';
    request.apply = choice.value !== 'store';
  }
  message.className = 'message';
  message.textContent = 'Setting…';
  let answer = await api('/api/items/' + encodeURIComponent(item.id), {method: 'PUT', body: JSON.stringify(request)});
  if (answer.status === 409 && answer.body && answer.body.confirm) {
    if (!(await confirmChange(answer.body.confirm))) {
      message.textContent = 'Not changed.';
      return;
    }
    request.yes = true;
    answer = await api('/api/items/' + encodeURIComponent(item.id), {method: 'PUT', body: JSON.stringify(request)});
  }
  if (answer.status === 200) {
    const text = answer.body.read_back_text || 'N/A';
    row.querySelector('.value').textContent = text;
    message.className = 'message done';
    message.textContent = 'Now ' + text;
    if (item.id === '0x03060013' || item.id === '0x03060015' || item.id === '0x030600FD') showCores();
  } else {
    message.className = 'message error';
    message.setAttribute('role', 'alert');
    message.textContent = answer.body && answer.body.error ? answer.body.error : 'Refused (' + answer.status + ')';
  }
}

function editControl(item, row) {
  const cell = el('td');
  if (!editable(item)) return cell;
  const listId = 'options-' + item.id;
  const input = el('input', {type: 'text', 'aria-label': 'New value of ' + item.name, autocomplete: 'off'});
  const form = el('form', {class: 'edit'}, input);
  if (item.options) {
    const list = el('datalist', {id: listId});
    item.options.filter(o => o).forEach(o => list.append(el('option', {value: o})));
    input.setAttribute('list', listId);
    form.append(list);
  }
  let choice = null;
  if (item.effect === 'now/boot') {
    choice = el('select', {'aria-label': 'Where ' + item.name + ' changes'},
      el('option', {value: 'both', text: 'now and at boot'}),
      el('option', {value: 'apply', text: 'now only'}),
      el('option', {value: 'store', text: 'at boot only'}));
    form.append(choice);
  }
  form.append(el('button', {type: 'submit', text: 'Set'}));
  const message = el('p', {class: 'message', 'aria-live': 'polite'});
  form.addEventListener('submit', event => {
    event.preventDefault();
    if (input.value.trim()) change(item, input, message, row, choice);
  });
  cell.append(form, message);
  return cell;
}

function showItems(items) {
  state.items = items;
  const body = document.querySelector('#items tbody');
  body.replaceChildren();
  for (const item of items) {
    if (!item.name) continue;  // group headers
    const row = el('tr', {'data-id': item.id, 'data-name': item.name},
      el('td', {text: item.id}),
      el('th', {scope: 'row', text: item.name}),
      el('td', {class: 'value', text: valueText(item)}),
      el('td', {text: item.allowed || ''}),
      el('td', {text: item.effect || ''}));
    row.append(editControl(item, row));
    body.append(row);
  }
}

function filterItems() {
  const text = document.getElementById('filter').value.trim().toLowerCase();
  for (const row of document.querySelectorAll('#items tbody tr')) {
    const match = !text || row.dataset.name.toLowerCase().includes(text) || row.dataset.id.toLowerCase().includes(text);
    row.hidden = !match;
  }
}

// --- profiles ---------------------------------------------------------------------------

async function saveProfile() {
  const {status, body} = await api('/api/profile');
  if (status !== 200) {
    document.getElementById('profile-plan').textContent = body && body.error ? body.error : 'Cannot save';
    return;
  }
  const link = el('a', {href: URL.createObjectURL(new Blob([JSON.stringify(body, null, 2)], {type: 'application/json'})),
                        download: 'tunelink-profile.json'});
  document.body.append(link);
  link.click();
  link.remove();
}

async function applyProfile(file) {
  const plan = document.getElementById('profile-plan');
  let profile;
  try { profile = JSON.parse(await file.text()); } catch (e) {
    plan.textContent = file.name + ': not JSON';
    return;
  }
  const dry = await api('/api/profile/apply', {method: 'POST', body: JSON.stringify({profile, file: file.name, dry_run: true})});
  if (dry.status !== 200) {
    plan.replaceChildren(el('p', {class: 'message error', role: 'alert', text: dry.body && dry.body.error ? dry.body.error : 'Refused'}));
    return;
  }
  const rows = (dry.body.items || []).map(i => el('tr', {},
    el('td', {text: i.name}), el('td', {text: i.from_text || 'N/A'}), el('td', {text: i.to_text})));
  const table = el('table', {}, el('caption', {text: 'Dry run: what applying ' + file.name + ' would set'}),
    el('thead', {}, el('tr', {}, el('th', {text: 'Item'}), el('th', {text: 'Now'}), el('th', {text: 'Would be'}))),
    el('tbody', {}, ...rows));
  const go = el('button', {type: 'button', text: rows.length ? 'Apply these ' + rows.length + ' settings' : 'Nothing to change'});
  if (!rows.length) go.disabled = true;
  const result = el('p', {class: 'message', 'aria-live': 'polite'});
  go.addEventListener('click', async () => {
    const request = {profile, file: file.name, dry_run: false};
    let answer = await api('/api/profile/apply', {method: 'POST', body: JSON.stringify(request)});
    if (answer.status === 409 && answer.body && answer.body.confirm) {
      if (!(await confirmChange(answer.body.confirm))) return;
      request.yes = true;
      answer = await api('/api/profile/apply', {method: 'POST', body: JSON.stringify(request)});
    }
    result.className = 'message ' + (answer.status === 200 ? 'done' : 'error');
    result.textContent = answer.status === 200 ? `Applied: ${answer.body.changed} changed, ${answer.body.unchanged} unchanged.`
                                               : (answer.body && answer.body.error) || 'Refused';
    if (answer.status === 200) api('/api/items').then(r => r.status === 200 && showItems(r.body));
  });
  plan.replaceChildren(table, go, result);
}

// --- start ------------------------------------------------------------------------------

async function start() {
  const session = await api('/api/session');
  if (session.status !== 200) {
    setStatus(session.body && session.body.error ? session.body.error : 'Not allowed');
    return;
  }
  state.session = session.body;
  const board = state.session.board || {};
  document.getElementById('board-model').textContent = board.model || 'N/A';
  document.getElementById('board-firmware').textContent = board.firmware || 'N/A';
  if (state.session.read_only) document.body.classList.add('read-only');

  const [history, sensors] = await Promise.all([api('/api/history'), api('/api/sensors')]);
  Graphs.start(state.session.series, history.body, state.session.history_seconds);
  showSensors(sensors.body);
  stream();
  for (const button of document.querySelectorAll('.spans button')) {
    button.addEventListener('click', () => {
      document.querySelectorAll('.spans button').forEach(b => b.setAttribute('aria-pressed', String(b === button)));
      Graphs.setSpan(Number(button.dataset.span));
    });
  }
  document.getElementById('filter').addEventListener('input', filterItems);
  document.getElementById('profile-save').addEventListener('click', saveProfile);
  document.getElementById('profile-file').addEventListener('change', e => e.target.files[0] && applyProfile(e.target.files[0]));
  if (state.session.read_only) document.getElementById('profile-file').disabled = true;

  const items = await api('/api/items');
  if (items.status === 200) showItems(items.body);
  showCores();
}

document.addEventListener('DOMContentLoaded', start);
