// SPDX-License-Identifier: MIT
// The panel in a real browser: Debian's chromium driven by playwright-core,
// one browser for the whole table of cases, pxbsim as the oracle of what
// reached the card. Prints "ok NAME" or "FAIL NAME: why" for each case;
// exit status 1 when any failed.
//   node browser_cases.js CONFIG_JSON
"use strict";

const { spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const config = JSON.parse(process.argv[2]);
const { chromium } = require(path.join(config.node_modules, "playwright-core"));

function pxbsim(...args) {
  const done = spawnSync(config.pxbsim, ["--card", config.card, ...args], { encoding: "utf8", timeout: 30000 });
  if (done.status !== 0) throw new Error("pxbsim " + args.join(" ") + ": " + done.stderr);
  return done.stdout;
}
const show = () => JSON.parse(pxbsim("show", "--json"));

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function until(what, test, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function logIn(browser, url, user) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const first = await page.goto(url + "/");
  check(first.status() === 401, "the page without a log-in answers " + first.status());
  await page.fill("#user", user);
  await page.fill("#password", config.passwords[user]);
  await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
  await page.waitForSelector("#status:not(.failed)", { timeout: 5000 });
  return { context, page };
}

// The WebSocket of a page, opened from the page itself: "open" or
// "closed CODE"; the first answer to message when it opened.
function openSocket(page, url, message) {
  return page.evaluate(({ url, message }) => new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onclose = (e) => resolve("closed " + e.code);
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (!message) { ws.close(); resolve("open"); return; }
      if (m.type === "hello") ws.send(JSON.stringify(message));
      if (m.type === "refused" || m.type === "done") { ws.onclose = null; ws.close(); resolve(m); }
    };
  }), { url, message });
}

// WCAG contrast of every visible text on the page against the colour it
// stands on, as rendered: the worst few.
function contrastProblems(page) {
  return page.evaluate(() => {
    const rgba = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const luminance = ([r, g, b]) => {
      const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0.5) return c;
      }
      return rgba(getComputedStyle(document.documentElement).backgroundColor);
    };
    const problems = [];
    for (const el of document.querySelectorAll("body *")) {
      const style = getComputedStyle(el);
      if (style.visibility === "hidden" || el.closest("[hidden]") || el.getClientRects().length === 0) continue;
      const hasText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) ||
                      (el.matches("input:not([type=range]), select") && (el.value || el.placeholder));
      if (!hasText) continue;
      const fg = rgba(style.color);
      const bg = background(el);
      const [a, b] = [luminance(fg), luminance(bg)];
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 4.5) problems.push((el.id || el.tagName) + " " + ratio.toFixed(2) + " " + style.color + " on " + bg);
    }
    return problems;
  });
}

async function main() {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"];
  if (config.spki) args.push("--ignore-certificate-errors-spki-list=" + config.spki);
  const browser = await chromium.launch({ executablePath: config.chromium, args });
  const wsUrl = config.url.replace("http://", "ws://") + "/ws";
  const { page: op } = await logIn(browser, config.url, "op");
  let failed = 0;

  const cases = [
    ["no credentials: 401 on the page and a refused WebSocket", async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      const answer = await page.goto(config.url + "/");
      check(answer.status() === 401, "status " + answer.status());
      check(await page.locator("form[action='/login'] input[type=password]").count() === 1, "no log-in form");
      const ws = await openSocket(page, wsUrl);
      check(ws.startsWith("closed"), "the WebSocket " + ws);
      await context.close();
    }],
    ["a click on an output switch shows in pxbsim show --json", async () => {
      pxbsim("reset");
      await until("the page to show outputs 0", async () => (await op.textContent("#do-word")) === "0x0000");
      await op.click("#do-5");
      await until("output 5 on the card", () => show().do === 0x0020);
      // The keyboard alone: a switch focused, then Space.
      await op.focus("#do-12");
      await op.keyboard.press("Space");
      await until("output 12 on the card", () => show().do === 0x1020);
      await until("the page to show it", async () => (await op.getAttribute("#do-12", "aria-checked")) === "true");
    }],
    ["pxbsim set-di reaches the page's lamps within 100 ms", async () => {
      let worst = 0;
      for (const word of [0x0001, 0x8000, 0x5AA5, 0xFFFF, 0x0000]) {
        const seen = op.evaluate((text) => new Promise((resolve) => {
          const target = document.getElementById("di-word");
          const observer = new MutationObserver(() => {
            if (target.textContent === text) { observer.disconnect(); resolve(Date.now()); }
          });
          observer.observe(target, { childList: true, characterData: true, subtree: true });
        }), "0x" + word.toString(16).toUpperCase().padStart(4, "0"));
        await op.waitForTimeout(20);
        pxbsim("set-di", String(word));
        const done = Date.now();
        const at = await seen;
        worst = Math.max(worst, at - done);
        const lamp = await op.getAttribute("#di-15", "class");
        check(lamp.includes("on") === (word >= 0x8000), "lamp 15 is " + lamp + " for " + word);
      }
      check(worst <= 100, "a lamp changed " + worst + " ms after pxbsim set-di ended");
    }],
    ["a slider or keyboard step writes the right code; volts by the jumper", async () => {
      await op.focus("#da-2-code");
      await op.keyboard.press("Home");
      await until("code 0", () => show().da[2] === 0);
      for (let i = 0; i < 3; i++) await op.keyboard.press("ArrowRight");
      await until("code 3 after three steps", () => show().da[2] === 3);
      await op.fill("#da-2-volts", "2.50");
      await op.keyboard.press("Tab");
      await until("2.50 V to be code 2048", () => show().da[2] === 2048);
      await op.selectOption("#da-2-jumper", "bi");
      await until("the bipolar jumper", () => show().jumpers[2] === "bi");
      await until("the page to read 2048 as 0.000 V", async () => (await op.textContent("#da-2 .reading")).includes("0.000 V"));
      await op.fill("#da-2-volts", "-2.50");
      await op.keyboard.press("Tab");
      await until("-2.50 V bipolar to be code 1024", () => show().da[2] === 1024);
      await until("the page to read -2.500 V", async () => (await op.textContent("#da-2 .reading")).includes("-2.500 V"));
      pxbsim("jumper", "2", "uni");
    }],
    ["fault add absent shows as a failure, never as stale values", async () => {
      pxbsim("set-di", "0x1234");
      await until("0x1234", async () => (await op.textContent("#di-word")) === "0x1234");
      pxbsim("fault", "add", "absent");
      await op.waitForSelector("#status.failed", { timeout: 2000 });
      check((await op.textContent("#status")).includes("ABSENT"), "status " + (await op.textContent("#status")));
      check((await op.textContent("#di-word")) === "----", "the input word still shown");
      check((await op.getAttribute("#di-4", "class")).includes("unknown"), "a lamp still lit");
      check(await op.isDisabled("#do-0"), "a switch still usable");
      check((await op.textContent("#da-0 .reading")).includes("unknown"), "a D/A reading still shown");
      pxbsim("fault", "clear", "all");
      await op.waitForSelector("#status:not(.failed)", { timeout: 2000 });
      check((await op.textContent("#di-word")) === "0x1234", "the inputs did not come back");
    }],
    ["a viewer cannot write: the page disables it, the server refuses a forged message", async () => {
      const { context, page } = await logIn(browser, config.url, "vi");
      for (let bit = 0; bit < 16; bit++) check(await page.isDisabled("#do-" + bit), "switch " + bit + " enabled");
      check(await page.isDisabled("#da-0-code"), "a slider enabled");
      check(await page.isDisabled("#fault-add"), "fault add enabled");
      const before = show().do;
      const answer = await openSocket(page, wsUrl, { type: "do", word: 0xFFFF, id: 9 });
      check(answer.type === "refused" && answer.error === "a viewer may not write", JSON.stringify(answer));
      check(show().do === before, "the forged write reached the card");
      await context.close();
    }],
    ["a page of another origin is refused", async () => {
      // A page of another origin on loopback (the test's own HTTP server):
      // the session cookie stays home, and the Origin check refuses it first.
      const page = await op.context().newPage();
      await page.goto(config.other_url);
      const ws = await openSocket(page, wsUrl);
      check(ws.startsWith("closed"), "the WebSocket " + ws);
      await until("the server's refusal", () => fs.readFileSync(config.log, "utf8").includes("refused: a page of another origin"));
      await page.close();
    }],
    ["TLS with a CA made in the test: HTTPS, WSS, a Secure cookie", async () => {
      if (!config.tls_url) throw new Error("no TLS server (openssl missing)");
      const { context, page } = await logIn(browser, config.tls_url, "op");
      const cookie = (await context.cookies()).find((c) => c.name === "pxbweb");
      check(cookie && cookie.secure && cookie.httpOnly && cookie.sameSite === "Strict", JSON.stringify(cookie));
      await page.click("#do-0");
      await until("output 0 through WSS", () => (show().do & 1) === 1);
      await context.close();
    }],
    ["the page's structure: roles, keyboard, contrast light and dark, 360 px wide", async () => {
      const roles = {
        "[role=img][aria-label^='input ']": 16, "[role=switch][aria-label^='output ']": 16,
        "input[type=range][aria-label^='D/A channel']": 6, "[role=status]": 1, "[role=alert]": 1,
      };
      for (const [selector, count] of Object.entries(roles))
        check(await op.locator(selector).count() === count, selector + " is not there " + count + " times");
      const reached = new Set();
      await op.focus("body");
      for (let i = 0; i < 60; i++) {
        await op.keyboard.press("Tab");
        reached.add(await op.evaluate(() => document.activeElement.id));
      }
      for (const id of ["do-15", "do-0", "da-0-code", "da-5-volts", "da-5-jumper", "fault-text", "fault-add"])
        check(reached.has(id), id + " is not reached by Tab");
      for (const scheme of ["light", "dark"]) {
        await op.emulateMedia({ colorScheme: scheme });
        for (const width of [1000, 360]) {
          await op.setViewportSize({ width, height: 900 });
          const problems = await contrastProblems(op);
          check(problems.length === 0, scheme + " at " + width + " px: " + problems.slice(0, 5).join("; "));
          const wide = await op.evaluate(() => document.documentElement.scrollWidth);
          check(wide <= width, scheme + ": the page is " + wide + " px wide in " + width);
        }
        pxbsim("fault", "add", "absent");
        await op.waitForSelector("#status.failed", { timeout: 2000 });
        const problems = await contrastProblems(op);
        pxbsim("fault", "clear", "all");
        await op.waitForSelector("#status:not(.failed)", { timeout: 2000 });
        check(problems.length === 0, scheme + " failure: " + problems.slice(0, 5).join("; "));
      }
      await op.emulateMedia({ colorScheme: "light" });
      await op.setViewportSize({ width: 1000, height: 900 });
      // The picture of docs/web.md: a dead channel and a current jumper too.
      pxbsim("fault", "add", "da-dead", "4");
      pxbsim("jumper", "5", "current");
      await until("the fault on the page", async () => (await op.textContent("#faults")).includes("da-dead 4"));
      await op.screenshot({ path: config.screenshot, fullPage: true });
      pxbsim("fault", "clear", "all");
    }],
  ];

  for (const [name, run] of cases) {
    try {
      let timer;
      await Promise.race([run(), new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("the case took more than 30 s")), 30000);
      })]);
      clearTimeout(timer);
      console.log("ok " + name);
    } catch (e) {
      failed++;
      console.log("FAIL " + name + ": " + String(e.message || e).split("\n")[0]);
    }
  }
  await browser.close();
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log("FAIL the browser: " + e.message); process.exit(1); });
