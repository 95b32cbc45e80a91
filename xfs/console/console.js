// The kiosk console: an XFS4IoT client of q8xfs that draws the reader as the
// service reports it, logs every message both ways, and, with q8emu behind
// the service, plays the person at the machine through q8emu's console
// socket.  Plain script, no library: the page must work on a machine
// without a network.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // The version this page writes in the header of each command it sends.
  const VERSIONS = {
    'ServicePublisher.GetServices': '2.0',
    'Common.Status': '3.0',
    'Common.Capabilities': '3.0',
    'Common.Cancel': '2.0',
    'CardReader.ReadRawData': '3.0',
    'CardReader.Move': '2.0',
    'CardReader.Reset': '2.0',
    'CardReader.ChipIO': '3.0',
    'CardReader.ChipPower': '3.0',
    'Storage.GetStorage': '2.1',
  };
  const CONTACTLESS = new Set(['typea', 'typeb', 'mifare1k', 'mifare4k']);

  // ---- bytes ----------------------------------------------------------

  // "00 84 00 00 08", "0084000008", "00,84" -> bytes; null when not hex.
  function parseHex(text) {
    const clean = text.replace(/0x/gi, '').replace(/[\s,:]/g, '');
    if (clean.length === 0 || clean.length % 2 !== 0 || /[^0-9a-f]/i.test(clean)) return null;
    const out = [];
    for (let i = 0; i < clean.length; i += 2) out.push(parseInt(clean.substr(i, 2), 16));
    return out;
  }
  const hex = (bytes) =>
    bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
  const toBase64 = (bytes) => btoa(String.fromCharCode(...bytes));
  function fromBase64(text) {
    try {
      return Array.from(atob(text), (c) => c.charCodeAt(0));
    } catch (e) {
      return null;
    }
  }
  const b64hex = (text) => {
    const b = typeof text === 'string' ? fromBase64(text) : null;
    return b ? hex(b) : '?';
  };

  // ---- the log ----------------------------------------------------------

  const logList = $('log');
  const MAX_LOG = 500;

  // One entry: a line always shown, the message's JSON when opened.
  function log(kind, name, note, json, bad) {
    const li = document.createElement('li');
    if (bad) li.classList.add('bad');
    li.dataset.kind = kind;
    li.dataset.name = name;
    const details = document.createElement('details');
    const summary = document.createElement('summary');
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = new Date().toLocaleTimeString([], { hour12: false });
    const k = document.createElement('span');
    k.className = 'kind kind-' + kind;
    k.textContent = kind;
    const n = document.createElement('span');
    n.className = 'name';
    n.textContent = name;
    summary.append(time, ' ', k, ' ', n);
    if (note) {
      const s = document.createElement('span');
      s.className = 'note';
      s.textContent = note;
      summary.append(' ', s);
    }
    details.append(summary);
    if (json !== undefined) {
      const pre = document.createElement('pre');
      pre.textContent = typeof json === 'string' ? json : JSON.stringify(json, null, 2);
      details.append(pre);
    } else {
      details.classList.add('bare');
    }
    li.append(details);
    logList.append(li);
    while (logList.children.length > MAX_LOG) logList.firstElementChild.remove();
    logList.scrollTop = logList.scrollHeight;
  }
  $('clear-log').addEventListener('click', () => logList.replaceChildren());

  // ---- what the service said of the reader --------------------------------

  const reader = {
    device: 'unknown',
    media: 'unknown',
    chipPower: 'unknown',
    bin: null, // { id, count, max }
    gateOpen: false,
    contactless: false, // the card is one the contactless position holds
  };
  let lastSentence = '';

  const MEDIA_WORDS = {
    present: 'inside the reader',
    notPresent: 'none',
    jammed: 'jammed inside',
    entering: 'at the gate',
    latched: 'inside, latched',
    notSupported: 'not reported',
    unknown: 'unknown',
  };

  const CHIP_WORDS = {
    online: 'powered',
    busy: 'powered, busy',
    poweredOff: 'off',
    noCard: 'no card',
    noDevice: 'no chip unit',
    hardwareError: 'hardware error',
    notSupported: 'not reported',
    unknown: 'unknown',
  };
  const chipWords = () => CHIP_WORDS[reader.chipPower] || reader.chipPower;

  // Where the drawing puts the card for a media state.
  function cardPlace() {
    switch (reader.media) {
      case 'present':
      case 'latched':
        return reader.contactless ? 'contactless' : 'contact';
      case 'entering':
        return 'gate';
      case 'jammed':
        return 'jammed';
      default:
        return 'none';
    }
  }
  const chipPowered = () => reader.chipPower === 'online' || reader.chipPower === 'busy';

  function binText() {
    if (!reader.bin || reader.bin.count == null) return '?';
    const c = reader.bin.count;
    const cards = c === 1 ? '1 card' : `${c} cards`;
    return reader.bin.max ? `${cards} of ${reader.bin.max}` : cards;
  }

  function draw() {
    const svg = $('reader');
    const place = cardPlace();
    svg.dataset.media = reader.media;
    svg.dataset.chip = reader.chipPower;
    svg.dataset.device = reader.device;
    svg.dataset.gate = reader.gateOpen ? 'open' : 'closed';
    $('card').dataset.at = place;
    $('gate-text').textContent = reader.gateOpen ? 'gate open' : 'gate closed';
    $('sensor-gate').classList.toggle('lit', place === 'gate');
    $('sensor-inner').classList.toggle('lit', place !== 'none' && place !== 'gate');
    $('sensor-chip').classList.toggle('lit', chipPowered());
    $('power-text').textContent = 'chip: ' + chipWords();
    $('bin-count').textContent = reader.bin && reader.bin.count != null ? String(reader.bin.count) : '?';

    $('st-device').textContent = reader.device;
    $('st-media').textContent = MEDIA_WORDS[reader.media] || reader.media;
    $('st-chip').textContent = chipWords();
    $('st-bin').textContent = binText();

    const where = {
      none: 'No card in the reader.',
      gate: 'A card at the gate.',
      contact: 'A card inside, at the contacts.',
      contactless: 'A card inside, at the contactless antenna.',
      jammed: 'A card jammed inside.',
    }[place];
    const sentence =
      `Reader ${reader.device}. ${where} Gate ${reader.gateOpen ? 'open' : 'closed'}. ` +
      `Chip power: ${chipWords()}. Retain bin: ${binText()}.`;
    $('reader-desc').textContent = sentence;
    if (sentence !== lastSentence) {
      lastSentence = sentence;
      $('announce').textContent = sentence;
    }
  }

  function applyStatus(p) {
    if (!p || typeof p !== 'object') return;
    if (p.common && typeof p.common.device === 'string') reader.device = p.common.device;
    const cr = p.cardReader;
    if (cr && typeof cr === 'object') {
      if (typeof cr.media === 'string') {
        reader.media = cr.media;
        if (cr.media !== 'entering') reader.gateOpen = false;
      }
      if (typeof cr.chipPower === 'string') reader.chipPower = cr.chipPower;
    }
    draw();
  }

  // The retain bin: the first card unit that says it retains, else the first.
  function applyStorage(storage) {
    if (!storage || typeof storage !== 'object') return;
    let chosen = null;
    for (const [id, unit] of Object.entries(storage)) {
      const card = unit && unit.card;
      if (!card) continue;
      const type = card.capabilities && card.capabilities.type;
      if (!chosen || type === 'retain') chosen = { id, unit };
      if (type === 'retain') break;
    }
    if (!chosen) return;
    const card = chosen.unit.card;
    const st = card.status || {};
    const count = typeof st.count === 'number' ? st.count
      : typeof st.retainCount === 'number' ? st.retainCount : null;
    const max = (card.capabilities && card.capabilities.maximum) || chosen.unit.capacity || null;
    const old = reader.bin || {};
    reader.bin = {
      id: chosen.id,
      count: count != null ? count : old.count,
      max: max || old.max || null,
    };
    draw();
  }

  // ---- an XFS4IoT connection --------------------------------------------

  // One WebSocket to an XFS4IoT endpoint.  Commands get request IDs from 1;
  // each returns a promise of its completion (rejected on a refusing
  // acknowledge or the connection's end).
  class Channel {
    constructor(url, label, onMessage, onClose) {
      this.url = url;
      this.label = label;
      this.nextId = 1;
      this.pending = new Map();
      this.onMessage = onMessage;
      this.ws = new WebSocket(url);
      this.opened = new Promise((resolve, reject) => {
        this.ws.addEventListener('open', () => resolve());
        this.ws.addEventListener('error', () => reject(new Error('cannot connect to ' + url)));
      });
      this.ws.addEventListener('message', (e) => this.receive(e.data));
      this.ws.addEventListener('close', (e) => {
        for (const p of this.pending.values()) p.reject(new Error('connection closed'));
        this.pending.clear();
        if (onClose) onClose(e);
      });
    }
    close() {
      this.ws.close();
    }
    send(name, payload, timeoutMs) {
      const requestId = this.nextId++;
      const header = { type: 'command', name, requestId, version: VERSIONS[name] || '1.0' };
      if (timeoutMs) header.timeout = timeoutMs;
      const msg = { header, payload: payload || {} };
      log('command', name, `#${requestId} ${commandNote(name, payload)}`.trim(), msg);
      this.ws.send(JSON.stringify(msg));
      return new Promise((resolve, reject) => this.pending.set(requestId, { name, resolve, reject }));
    }
    receive(text) {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch (e) {
        log('error', this.label, 'a message that is not JSON', text, true);
        return;
      }
      const h = (msg && msg.header) || {};
      const p = msg.payload || {};
      const id = h.requestId;
      const type = h.type || '?';
      const code = h.completionCode || p.completionCode;
      const bad =
        (type === 'acknowledge' && h.status && h.status !== 'ok') ||
        (type === 'completion' && code && code !== 'success');
      const idText = id != null ? `#${id} ` : '';
      log(type, h.name || '?', (idText + answerNote(type, h, p)).trim(), msg, bad);
      const waiting = id != null ? this.pending.get(id) : undefined;
      if (type === 'acknowledge' && h.status && h.status !== 'ok' && waiting) {
        this.pending.delete(id);
        waiting.reject(new Error(`${h.name}: ${h.status}`));
      } else if (type === 'completion' && waiting) {
        this.pending.delete(id);
        waiting.resolve(msg);
      }
      if (this.onMessage) this.onMessage(type, h, p);
    }
  }

  // The short text after a command's name in the log.
  function commandNote(name, p) {
    p = p || {};
    switch (name) {
      case 'CardReader.ChipIO':
        return `${p.chipProtocol} APDU ${b64hex(p.chipData)}`;
      case 'CardReader.ReadRawData':
        return Object.keys(p).filter((k) => p[k] === true).join(', ');
      case 'CardReader.Move':
        return 'to ' + p.to;
      case 'CardReader.Reset':
        return 'to ' + (p.to || 'auto');
      case 'CardReader.ChipPower':
        return p.chipPower;
      case 'Common.Cancel':
        return p.requestIds ? 'requests ' + p.requestIds.join(', ') : 'all';
      default:
        return '';
    }
  }

  // The short text after an answer's name: the outcome and its data.
  function answerNote(type, h, p) {
    if (type === 'acknowledge') return h.status ? h.status : 'accepted';
    if (type !== 'completion') {
      if (h.name === 'Common.StatusChangedEvent') return statusNote(p);
      if (h.name === 'Storage.StorageChangedEvent') return 'retain bin changed';
      return '';
    }
    const code = h.completionCode || p.completionCode || '?';
    const err = [p.errorCode, h.errorDescription || p.errorDescription].filter(Boolean).join(': ');
    let data = '';
    if (h.name === 'CardReader.ReadRawData' && Array.isArray(p.chip) && p.chip.length) {
      data = 'ATR ' + b64hex(p.chip[0].data);
    } else if (h.name === 'CardReader.ReadRawData' && p.memoryChip) {
      data = `memory chip ${p.memoryChip.protocol || ''} ${b64hex(p.memoryChip.data)}`.trim();
    } else if (h.name === 'CardReader.ChipIO' && p.chipData) {
      data = 'response ' + b64hex(p.chipData);
    } else if (h.name === 'CardReader.ChipPower' && p.chipData) {
      data = 'ATR ' + b64hex(p.chipData);
    } else if (h.name === 'Common.Status') {
      data = statusNote(p);
    } else if (h.name === 'Storage.GetStorage' && p.storage) {
      const units = Object.entries(p.storage).filter(([, u]) => u && u.card);
      data = units.map(([id, u]) => `${id} ${(u.card.status || {}).count} cards`).join(', ');
    } else if (h.name === 'ServicePublisher.GetServices' && Array.isArray(p.services)) {
      data = p.services.map((s) => s.serviceURI).join(' ');
    }
    return [code, err, data].filter(Boolean).join(' ');
  }
  function statusNote(p) {
    const parts = [];
    if (p.common && p.common.device) parts.push('device ' + p.common.device);
    if (p.cardReader && p.cardReader.media) parts.push('media ' + p.cardReader.media);
    if (p.cardReader && p.cardReader.chipPower) parts.push('chip ' + p.cardReader.chipPower);
    return parts.join(', ');
  }

  // ---- the service ---------------------------------------------------------

  let service = null; // the CardReader service's Channel
  let readId = null; // the request ID of a ReadRawData still running
  let reconnect = null;

  function setConn(state, text) {
    const c = $('conn');
    c.dataset.state = state;
    c.textContent = text;
  }
  function enable() {
    const serviceOpen = service && service.ws.readyState === WebSocket.OPEN;
    for (const b of document.querySelectorAll('[data-needs="service"]')) b.disabled = !serviceOpen;
    $('cancel').disabled = !serviceOpen || readId == null;
    for (const b of document.querySelectorAll('[data-needs="emu"]')) b.disabled = !person.ready;
  }

  // Events and completions that change the drawing.
  function onServiceMessage(type, h, p) {
    const name = h.name;
    if (name === 'Common.StatusChangedEvent' || (type === 'completion' && name === 'Common.Status')) {
      applyStatus(p);
    } else if (name === 'Storage.StorageChangedEvent') {
      applyStorage(p.storage || p); // the units themselves, or under "storage"
    } else if (type === 'completion' && name === 'Storage.GetStorage') {
      applyStorage(p.storage);
    } else if (name === 'CardReader.InsertCardEvent') {
      reader.gateOpen = true;
      draw();
    } else if (name === 'CardReader.MediaInsertedEvent') {
      reader.gateOpen = false;
      draw();
    } else if (name === 'CardReader.MediaRemovedEvent') {
      reader.media = 'notPresent';
      reader.gateOpen = false;
      draw();
    }
    if (type === 'completion' && name === 'CardReader.ReadRawData') {
      reader.gateOpen = false;
      draw();
    }
  }

  function defaultPublisher() {
    if (location.protocol === 'http:' || location.protocol === 'https:')
      return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/xfs4iot/v1.0`;
    return 'ws://127.0.0.1:5846/xfs4iot/v1.0';
  }

  // Asks the publisher for its services, then opens the first (or chosen).
  async function discover() {
    clearTimeout(reconnect);
    const url = $('publisher').value.trim();
    setConn('closed', 'Asking ' + url);
    let publisher;
    try {
      publisher = new Channel(url, 'publisher');
      await publisher.opened;
      const done = await publisher.send('ServicePublisher.GetServices', {});
      const services = (done.payload && done.payload.services) || [];
      const select = $('service');
      select.replaceChildren();
      for (const s of services) {
        const o = document.createElement('option');
        o.value = o.textContent = s.serviceURI;
        select.append(o);
      }
      select.disabled = services.length === 0;
      if (services.length === 0) {
        setConn('error', 'The publisher offers no service');
        return;
      }
      openService(select.value);
    } catch (e) {
      setConn('error', 'Cannot reach the service publisher');
      log('error', 'publisher', e.message, undefined, true);
      reconnect = setTimeout(discover, 5000);
    } finally {
      if (publisher) publisher.close();
    }
  }

  function openService(uri) {
    clearTimeout(reconnect);
    if (service) {
      const old = service;
      service = null;
      old.close();
    }
    readId = null;
    setConn('closed', 'Connecting to ' + uri);
    const ch = new Channel(uri, 'service', onServiceMessage, () => {
      if (service !== ch) return;
      service = null;
      readId = null;
      reader.device = 'unknown';
      draw();
      enable();
      setConn('error', 'Connection to the service lost; trying again');
      reconnect = setTimeout(discover, 3000);
    });
    service = ch;
    ch.opened
      .then(() => {
        setConn('open', 'Connected: ' + uri.replace(/^wss?:\/\/[^/]+/, ''));
        enable();
        ch.send('Common.Status', {}).catch(() => {});
        ch.send('Storage.GetStorage', {}).catch(() => {});
      })
      .catch(() => {});
  }

  // Runs a command on the service; the log shows the outcome, so a
  // failure needs nothing more here.
  function run(name, payload, timeoutMs) {
    if (!service) return Promise.resolve(null);
    return service.send(name, payload, timeoutMs).catch((e) => {
      log('error', name, e.message, undefined, true);
      return null;
    });
  }

  $('connect-form').addEventListener('submit', (e) => {
    e.preventDefault();
    discover();
  });
  $('service').addEventListener('change', (e) => openService(e.target.value));

  $('accept').addEventListener('click', async () => {
    const what = $('read-what').value;
    const seconds = Number($('read-timeout').value) || 0;
    const id = service ? service.nextId : null;
    const done = run('CardReader.ReadRawData', { [what]: true }, seconds * 1000);
    readId = id;
    enable();
    await done;
    if (readId === id) readId = null;
    enable();
    run('Common.Status', {});
  });
  $('cancel').addEventListener('click', () => {
    run('Common.Cancel', readId != null ? { requestIds: [readId] } : {});
  });
  $('send-apdu').addEventListener('click', () => {
    const input = $('apdu');
    const bytes = parseHex(input.value);
    input.setAttribute('aria-invalid', bytes ? 'false' : 'true');
    if (!bytes) {
      log('error', 'APDU', 'not hex bytes: ' + input.value, undefined, true);
      input.focus();
      return;
    }
    run('CardReader.ChipIO', { chipProtocol: $('protocol').value, chipData: toBase64(bytes) });
  });
  $('eject').addEventListener('click', () => run('CardReader.Move', { to: 'exit' }));
  $('draw-in').addEventListener('click', () => run('CardReader.Move', { to: 'transport' }));
  $('retain').addEventListener('click', () =>
    run('CardReader.Move', { to: (reader.bin && reader.bin.id) || 'unit1' }));
  $('reset').addEventListener('click', () => {
    const to = $('reset-to').value;
    const payload = { to };
    if (to === 'retain' && reader.bin) payload.storageId = reader.bin.id;
    run('CardReader.Reset', payload);
  });
  for (const [id, power] of [['power-cold', 'cold'], ['power-warm', 'warm'], ['power-off', 'off']])
    $(id).addEventListener('click', () => run('CardReader.ChipPower', { chipPower: power }));
  $('status').addEventListener('click', () => run('Common.Status', {}));
  $('storage').addEventListener('click', () => run('Storage.GetStorage', {}));
  $('capabilities').addEventListener('click', () => run('Common.Capabilities', {}));

  // ---- the person at the machine (q8emu's console socket) -------------------

  // Answers come in the order of the acts, one each.
  const person = {
    ws: null,
    ready: false,
    waiting: [],
    connect(port, secret) {
      const state = $('person-state');
      $('person').hidden = false;
      state.textContent = `Connecting to q8emu on port ${port}`;
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      this.ws = ws;
      let authed = false;
      ws.addEventListener('open', () => ws.send('auth ' + secret)); // the secret, never logged
      ws.addEventListener('message', (e) => {
        const answer = String(e.data);
        if (!authed) {
          authed = answer === 'ok';
          this.ready = authed;
          state.textContent = authed ? `Acting as the person at the machine (q8emu port ${port}).`
            : 'q8emu refused: ' + answer;
          if (!authed) log('error', 'q8emu', answer, undefined, true);
          enable();
          return;
        }
        const w = this.waiting.shift();
        if (w) w(answer);
      });
      ws.addEventListener('close', () => {
        this.ready = false;
        for (const w of this.waiting.splice(0)) w('error: connection closed');
        if (authed) state.textContent = 'The connection to q8emu ended; reload the page with its address.';
        else if (!state.textContent.startsWith('q8emu refused'))
          state.textContent = `Cannot reach q8emu on port ${port}.`;
        enable();
      });
    },
    act(text) {
      if (!this.ready) return Promise.resolve('error: not connected');
      return new Promise((resolve) => {
        this.waiting.push((answer) => {
          const last = answer.split('\n').pop();
          log('person', text, answer.replace(/\n/g, ' / '), undefined, last !== 'ok');
          resolve(answer);
        });
        this.ws.send(text);
      });
    },
  };

  $('offer').addEventListener('click', () => {
    const family = $('family').value;
    person.act('offer ' + family).then((a) => {
      if (a.endsWith('ok')) {
        reader.contactless = CONTACTLESS.has(family);
        draw();
      }
    });
  });
  $('take').addEventListener('click', () => person.act('take'));
  $('silent').addEventListener('click', (e) => {
    const b = e.currentTarget;
    const on = b.getAttribute('aria-pressed') !== 'true';
    person.act(on ? 'silent on' : 'silent off').then((a) => {
      if (a.endsWith('ok')) b.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  });

  // The fragment may hold emu=PORT&secret=SECRET: taken, then dropped from
  // the address bar and the history, so the secret stays in memory only.
  function takeFragment() {
    const f = new URLSearchParams(location.hash.slice(1));
    const emu = f.get('emu');
    const secret = f.get('secret');
    if (f.has('secret')) {
      f.delete('secret');
      const rest = f.toString();
      history.replaceState(null, '', location.pathname + location.search + (rest ? '#' + rest : ''));
    }
    if (f.get('publisher')) $('publisher').value = f.get('publisher');
    return { emu: emu && /^\d{1,5}$/.test(emu) ? emu : null, secret };
  }

  // ---- start ---------------------------------------------------------------

  $('publisher').value = defaultPublisher();
  const frag = takeFragment();
  draw();
  enable();
  if (frag.emu && frag.secret) person.connect(frag.emu, frag.secret);
  else if (frag.emu) {
    $('person').hidden = false;
    $('person-state').textContent = 'q8emu needs its secret: open the page with #emu=PORT&secret=SECRET.';
  }
  discover();
})();
