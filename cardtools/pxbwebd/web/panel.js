// SPDX-License-Identifier: MIT
// The panel's page: the card's state as pxbwebd pushes it over the
// WebSocket at /ws, and the writes of an operator (message format:
// pxbwebd(8)). A state that is not "ok" shows as a failure and every value
// as unknown: nothing stale stays on the page.
"use strict";

const $ = (id) => document.getElementById(id);
const hex4 = (n) => "0x" + n.toString(16).toUpperCase().padStart(4, "0");
const RANGES = { uni: "0-5 V", bi: "\u00b15 V", current: "0-20 mA" };

let socket = null;
let hello = null;
let state = null;
let nextId = 1;
let failures = 0;
const pending = new Map();  // id -> what it was for, for the message line

function send(message) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  message.id = nextId++;
  pending.set(message.id, message.type);
  socket.send(JSON.stringify(message));
}

function say(text) { $("message").textContent = text; }

function mayWrite() { return hello !== null && hello.may_write && state !== null && state.status === "ok"; }

// --- the page's parts, made once

function build() {
  const inputs = $("inputs");
  const outputs = $("outputs");
  for (let bit = 15; bit >= 0; bit--) {
    const lamp = document.createElement("li");
    lamp.className = "lamp unknown";
    lamp.id = "di-" + bit;
    lamp.setAttribute("role", "img");
    lamp.innerHTML = '<span class="bit-number"></span><span class="bit-value" aria-hidden="true">?</span>';
    lamp.firstChild.textContent = bit;
    inputs.appendChild(lamp);

    const sw = document.createElement("button");
    sw.type = "button";
    sw.className = "switch unknown";
    sw.id = "do-" + bit;
    sw.setAttribute("role", "switch");
    sw.setAttribute("aria-checked", "false");
    sw.setAttribute("aria-label", "output " + bit);
    sw.innerHTML = '<span class="bit-number"></span><span class="bit-value" aria-hidden="true">?</span>';
    sw.firstChild.textContent = bit;
    sw.addEventListener("click", () => {
      if (!mayWrite()) return;
      const on = sw.getAttribute("aria-checked") !== "true";
      send({ type: "do-bit", bit: bit, value: on ? 1 : 0 });
    });
    outputs.appendChild(sw);
  }
  const channels = $("channels");
  for (let ch = 0; ch < 6; ch++) {
    const row = document.createElement("div");
    row.className = "channel";
    row.id = "da-" + ch;
    row.innerHTML =
      '<label class="name"></label>' +
      '<input type="range" min="0" max="4095" step="1" value="0">' +
      '<span class="reading" aria-live="off"></span>' +
      '<input type="number" step="0.01">' +
      '<select hidden></select>';
    const [label, slider, reading, volts, jumper] = row.children;
    label.textContent = "CH." + String(ch).padStart(2, "0");
    label.htmlFor = slider.id = "da-" + ch + "-code";
    slider.setAttribute("aria-label", "D/A channel " + ch + " code");
    volts.id = "da-" + ch + "-volts";
    volts.setAttribute("aria-label", "D/A channel " + ch + " volts");
    jumper.id = "da-" + ch + "-jumper";
    jumper.setAttribute("aria-label", "D/A channel " + ch + " jumper");
    for (const [value, text] of Object.entries(RANGES)) {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = text;
      jumper.appendChild(option);
    }
    slider.addEventListener("input", () => writeCode(ch, Number(slider.value)));
    volts.addEventListener("change", () => {
      const range = state && state.jumpers ? state.jumpers[ch] : "uni";
      writeCode(ch, codeOf(Number(volts.value), range));
    });
    jumper.addEventListener("change", () => send({ type: "jumper", channel: ch, range: jumper.value }));
    channels.appendChild(row);
  }
  $("fault-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("fault-text").value.trim();
    if (text) send({ type: "fault-add", fault: text });
  });
  $("fault-clear-all").addEventListener("click", () => send({ type: "fault-clear", all: true }));
}

// The code nearest a meter reading, by the channel's jumper.
function codeOf(value, range) {
  let code = range === "bi" ? value * 2048 / 5 + 2048 : range === "current" ? value * 4095 / 20 : value * 4095 / 5;
  code = Math.round(code);
  return Math.min(4095, Math.max(0, Number.isFinite(code) ? code : 0));
}

// One write per channel in flight; the newest value waits for it.
const daWanted = new Map();
const daBusy = new Set();
const daTouched = new Map();  // channel -> when the user last moved it
function writeCode(ch, code) {
  if (!mayWrite()) return;
  daTouched.set(ch, performance.now());
  daWanted.set(ch, code);
  if (daBusy.has(ch)) return;
  daBusy.add(ch);
  daWanted.delete(ch);
  const id = nextId;
  send({ type: "da", channel: ch, code: code });
  pending.set(id, { type: "da", channel: ch });
}
function daAnswered(ch) {
  daBusy.delete(ch);
  if (daWanted.has(ch)) writeCode(ch, daWanted.get(ch));
}

// --- the state shown

function showBits(prefix, word, known) {
  for (let bit = 0; bit < 16; bit++) {
    const el = $(prefix + bit);
    const on = known && ((word >> bit) & 1) === 1;
    el.classList.toggle("unknown", !known);
    el.lastChild.textContent = known ? (on ? "1" : "0") : "?";
    if (prefix === "di-") {
      el.classList.toggle("on", on);
      el.setAttribute("aria-label", "input " + bit + ": " + (known ? (on ? "on" : "off") : "unknown"));
    } else {
      el.setAttribute("aria-checked", on ? "true" : "false");
      el.disabled = !known || !mayWrite();
    }
  }
}

function show() {
  const ok = state !== null && state.status === "ok";
  const status = $("status");
  status.classList.toggle("failed", !ok);
  if (state === null) {
    status.textContent = socket && socket.readyState === WebSocket.OPEN ? "Waiting for the card\u2026"
                                                                       : "No connection to the server: trying again\u2026";
  } else if (ok) {
    status.textContent = "Card " + state.card + " answers" + (hello && !hello.may_write ? " \u2014 read only" : "");
  } else {
    const what = { absent: "ABSENT: no card answers", lost: "LOST: the card is gone", failed: "FAILED" }[state.status];
    status.textContent = (what || state.status) + " \u2014 " + state.error;
  }
  $("di-word").textContent = ok ? hex4(state.di) : "----";
  $("do-word").textContent = ok ? hex4(state.do) : "----";
  showBits("di-", ok ? state.di : 0, ok);
  showBits("do-", ok ? state.do : 0, ok);
  for (let ch = 0; ch < 6; ch++) {
    const [, slider, reading, volts, jumper] = $("da-" + ch).children;
    const range = ok && state.jumpers ? state.jumpers[ch] : "uni";
    const unit = range === "current" ? "mA" : "V";
    slider.disabled = volts.disabled = !ok || !mayWrite();
    const dead = ok && state.da_dead && state.da_dead.includes(ch);
    if (ok) {
      // A slider in the user's hand keeps where the user put it.
      const moving = daBusy.has(ch) || performance.now() - (daTouched.get(ch) || -1e9) < 1000;
      if (document.activeElement !== slider || !moving) slider.value = state.da[ch];
      const meter = Number(state.meters[ch]).toFixed(3);
      slider.setAttribute("aria-valuetext", state.da[ch] + ", " + meter + " " + unit);
      reading.textContent = String(state.da[ch]).padStart(4, "\u2007") + "\u2002" + meter + " " + unit;
      if (document.activeElement !== volts) volts.value = Number(state.meters[ch]).toFixed(2);
    } else {
      reading.textContent = "---- unknown";
      volts.value = "";
    }
    if (dead) reading.innerHTML += ' <span class="dead">DEAD</span>';
    volts.setAttribute("aria-label", "D/A channel " + ch + " " + (unit === "mA" ? "milliamperes" : "volts"));
    jumper.hidden = !(hello && hello.simulated);
    jumper.disabled = !ok || !mayWrite();
    if (ok && state.jumpers) jumper.value = state.jumpers[ch];
  }
  const sim = hello !== null && hello.simulated;
  $("simulated").hidden = !sim;
  if (sim && state !== null && state.faults) {
    $("wiring").textContent = "Wiring: " + state.wiring + (state.wiring === "switches" ? ", switches " + hex4(state.switches) : "") +
                              "; ports 0x" + state.base.toString(16).toUpperCase();
    const list = $("faults");
    list.replaceChildren();
    if (state.faults.length === 0) {
      const none = document.createElement("li");
      none.textContent = "none";
      list.appendChild(none);
    }
    for (const fault of state.faults) {
      const item = document.createElement("li");
      item.textContent = fault.number + ": " + fault.text + " (" + fault.description + ") ";
      const clear = document.createElement("button");
      clear.type = "button";
      clear.textContent = "Clear";
      clear.setAttribute("aria-label", "clear fault " + fault.number + ", " + fault.text);
      clear.disabled = !hello.may_write;
      clear.addEventListener("click", () => send({ type: "fault-clear", number: fault.number }));
      item.appendChild(clear);
      list.appendChild(item);
    }
  }
  const simWrite = sim && hello.may_write;
  $("fault-text").disabled = $("fault-add").disabled = $("fault-clear-all").disabled = !simWrite;
}

// --- the connection

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/ws");
  socket.addEventListener("open", () => { failures = 0; show(); });
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "hello") {
      hello = message;
      $("card").textContent = message.card;
      $("who").textContent = message.user + " (" + message.role + (message.may_write ? "" : ", read only") + ")";
    } else if (message.type === "state") {
      state = message;
      document.body.dataset.seen = String(performance.now());
    } else if (message.type === "done" || message.type === "refused" || message.type === "pong") {
      const what = pending.get(message.id);
      pending.delete(message.id);
      if (what && what.type === "da") daAnswered(what.channel);
      if (message.type === "refused") say("Refused: " + message.error);
      else if (message.type === "done") say("");
    }
    show();
  });
  socket.addEventListener("close", () => {
    state = null;
    daBusy.clear();
    show();
    // A log-in that ended (the server restarted, the session expired):
    // the page asks for it again.
    if (++failures >= 3) { location.reload(); return; }
    setTimeout(connect, 1000 * failures);
  });
}

build();
show();
connect();
