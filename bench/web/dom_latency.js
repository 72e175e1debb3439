// SPDX-License-Identifier: MIT
// In a real browser (Debian's chromium, playwright-core), on pxbwebd's page
// logged in as an operator: an output write whose loopback changes the
// inputs, timed in the page from the write to the input word shown in the
// DOM, against a ping's own echo on the same WebSocket in the same run.
// Prints one JSON line: {"dom_ms":[...],"echo_ms":[...]}.
//   node dom_latency.js CONFIG_JSON
"use strict";
const path = require("path");
const config = JSON.parse(process.argv[2]);
const { chromium } = require(path.join(config.node_modules, "playwright-core"));

(async () => {
  const browser = await chromium.launch({ executablePath: config.chromium,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"] });
  try {
    const page = await browser.newPage();
    await page.goto(config.url + "/");
    await page.fill("#user", "op");
    await page.fill("#password", config.password);
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    await page.waitForSelector("#status:not(.failed)");
    const result = await page.evaluate(async ({ url, rounds }) => {
      const ws = new WebSocket(url);
      await new Promise((r) => ws.addEventListener("open", r, { once: true }));
      const answer = (type) => new Promise((r) => {
        const on = (e) => { if (JSON.parse(e.data).type === type) { ws.removeEventListener("message", on); r(); } };
        ws.addEventListener("message", on);
      });
      const target = document.getElementById("di-word");
      const shown = (text) => new Promise((r) => {
        if (target.textContent === text) return r();
        const o = new MutationObserver(() => { if (target.textContent === text) { o.disconnect(); r(); } });
        o.observe(target, { childList: true, characterData: true, subtree: true });
      });
      const dom = [], echo = [];
      for (let i = 0; i < rounds; i++) {
        const word = (i * 2654435761 + 1) & 0xFFFF;
        const text = "0x" + word.toString(16).toUpperCase().padStart(4, "0");
        let t = performance.now();
        const seen = shown(text);
        const done = answer("done");
        ws.send(JSON.stringify({ type: "do", word }));
        await seen;
        dom.push(performance.now() - t);
        await done;
        t = performance.now();
        const pong = answer("pong");
        ws.send(JSON.stringify({ type: "ping" }));
        await pong;
        echo.push(performance.now() - t);
      }
      ws.close();
      return { dom_ms: dom, echo_ms: echo };
    }, { url: config.url.replace("http", "ws") + "/ws", rounds: config.rounds });
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error("dom_latency: " + e.message); process.exit(1); });
