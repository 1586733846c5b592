// End to end through the real parts: `quorlen-agent mcp` runs chrome_use (adapter and bridge), and
// Debian's headless Chromium runs the generated extension against pages served on loopback.
// Usage: node --test extension_test.mjs <path to quorlen-agent>
// Prints the measured round trip of a snapshot and the recovery after a forced worker stop.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { McpClient } from "./mcp_client.mjs";

const { launchChromium } = await import(process.env.QUORLEN_BROWSER_HARNESS);
const agent = process.argv[2];
assert.ok(agent && fs.existsSync(agent), `quorlen-agent not found: ${agent}`);

const CHECKOUT = `<!doctype html><html><head><title>Checkout</title></head><body>
<h1>Checkout</h1>
<form id="f">
  <label>Email <input id="email" name="email" placeholder="you@example.org"></label>
  <label for="card">Card</label>
  <select id="card"><option value="visa">Visa</option><option value="mc">Mastercard</option></select>
  <button id="pay">Pay</button>
</form>
<p id="out">Not paid</p>
<script>
document.getElementById("f").addEventListener("submit", async (event) => {
  event.preventDefault();
  const email = document.getElementById("email").value;
  const card = document.getElementById("card").value;
  await fetch("/pay", { method: "POST", body: email + "/" + card });
  document.getElementById("out").textContent = "Paid by " + email + " with " + card;
  console.log("paid", card);
});
</script></body></html>`;

// A list long enough to overflow the budgets, and a same-origin frame with a button of its own.
const FRAMED = `<!doctype html><html><head><title>Framed</title></head><body>
<h2>Items</h2><ul>${Array.from({ length: 40 }, (_, i) => `<li>Item ${i + 1}</li>`).join("")}</ul>
<iframe src="/inner" width="400" height="120"></iframe></body></html>`;
const INNER = `<!doctype html><html><body>
<button onclick="this.textContent = 'Pressed inside'">Inner button</button></body></html>`;

// Keyboard, hover, HTML drag and drop, a confirm dialog and a long page to scroll.
const INTERACT = `<!doctype html><html><head><title>Interact</title></head><body>
<form id="greet"><input id="who" aria-label="Name"><button>Greet</button></form>
<p id="hello">nobody</p>
<div id="hover" role="button" tabindex="0" aria-label="Hover me" onmouseover="this.textContent = 'hovered'">rest</div>
<div id="item" role="button" tabindex="0" aria-label="Item" draggable="true">Item</div>
<div id="zone" role="region" tabindex="0" aria-label="Zone" style="width: 200px; height: 60px; border: 2px dashed">Drop here</div>
<button onclick="document.getElementById('answer').textContent = confirm('Really?') ? 'confirmed' : 'declined'">Ask</button>
<p id="answer">unasked</p>
<div style="height: 3000px"></div>
<script>
const $ = (id) => document.getElementById(id);
$("greet").onsubmit = (e) => { e.preventDefault(); $("hello").textContent = "Hello " + $("who").value; };
$("item").ondragstart = (e) => e.dataTransfer.setData("text/plain", "item-1");
$("zone").ondragover = (e) => e.preventDefault();
$("zone").ondrop = (e) => { e.preventDefault(); $("zone").textContent = "dropped " + e.dataTransfer.getData("text/plain"); };
</script></body></html>`;

const SLOW_SECONDS = 5;

// Loopback pages: the checkout, a route that never answers, and a count of payments received.
function startPages() {
  const payments = [];
  const hanging = new Set();
  const started = [];
  const server = http.createServer((req, res) => {
    if (req.url === "/never") {
      hanging.add(res);
      return;
    }
    if (req.url === "/started") {
      started.push(Date.now());
      res.end("ok");
      return;
    }
    if (req.url === "/pay") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        payments.push(body);
        res.end("ok");
      });
      return;
    }
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    const bodies = { "/framed": FRAMED, "/inner": INNER, "/interact": INTERACT, "/interact?second": INTERACT };
    res.end(bodies[req.url] ?? CHECKOUT);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        payments,
        started,
        close: () => {
          for (const res of hanging) res.destroy();
          server.closeAllConnections();
          server.close();
        },
      }),
    ),
  );
}

// A state whose bridge takes any free port: the adapter starts it and writes the port it bound.
function makeState() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quorlen-chrome-use-"));
  const envFile = path.join(root, "agent.env");
  fs.writeFileSync(envFile, [`QUORLEN_MCP_DEFAULT_PROJECT_PATH=${path.join(root, "projects")}`, `QUORLEN_MCP_SKILLS_PATH=${path.join(root, "skills")}`, `QUORLEN_MCP_FILE_STORE=${path.join(root, "store")}`, ""].join("\n"));
  const chromeUse = path.join(root, "chrome-use");
  fs.mkdirSync(chromeUse, { mode: 0o700 });
  const token = crypto.randomBytes(48).toString("base64url");
  fs.writeFileSync(path.join(chromeUse, "bridge.json"), JSON.stringify({ port: 0, token }), { mode: 0o600 });
  return { root, envFile, chromeUse, token };
}

function cleanEnv() {
  return Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("QUORLEN_MCP_")));
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

let state;
let pages;
let client;
let chrome;
let cdp;

// One chrome_use command; fails the test on an error result unless `expectError` names its code.
async function chromeUse(command, expectError) {
  const r = await client.call("chrome_use", command);
  if (expectError) {
    assert.equal(r.isError, true, `${command.action} should fail: ${r.text}`);
    assert.equal(r.structuredContent.error.code, expectError, r.text);
    return r.structuredContent.error;
  }
  assert.equal(r.isError, false, `${command.action}: ${r.text}`);
  return { ...r.structuredContent.value, resultPath: r.structuredContent.resultPath, content: r.content };
}

async function serviceWorkers() {
  const { targetInfos } = await cdp.send("Target.getTargets");
  return targetInfos.filter((t) => t.type === "service_worker" && t.url.startsWith("chrome-extension://"));
}

before(async () => {
  state = makeState();
  pages = await startPages();
  client = new McpClient(agent, ["mcp", "--env-file", state.envFile], cleanEnv());
  await client.initialize();
  const status = await chromeUse({ action: "status" });
  assert.equal(status.connected, false);
  assert.equal(status.protocol, 2);
  const config = fs.readFileSync(path.join(status.extensionPath, "config.js"), "utf8");
  assert.ok(config.startsWith("export const CONFIG = "), config.slice(0, 40));
  assert.equal(fs.statSync(path.join(status.extensionPath, "config.js")).mode & 0o777, 0o600);
  chrome = await launchChromium({
    args: [`--disable-extensions-except=${status.extensionPath}`, `--load-extension=${status.extensionPath}`, "--window-size=1280,900"],
  });
  // Dialogs belong to the extension: without a listener the driver would dismiss them itself.
  chrome.context.on("dialog", () => {});
  cdp = await chrome.browser.newBrowserCDPSession();
  const deadline = Date.now() + 30000;
  let connected = false;
  while (!connected && Date.now() < deadline) {
    connected = (await chromeUse({ action: "status" })).connected;
    if (!connected) await sleep(200);
  }
  assert.ok(connected, "the extension polls the bridge within 30 s");
});

after(async () => {
  await client?.close();
  await chrome?.close();
  pages?.close();
  if (state) fs.rmSync(state.root, { recursive: true, force: true });
});

let tabId;
let pageId;

async function snapshotRefs() {
  const snap = await chromeUse({ action: "snapshot", tabId });
  const ref = (pattern) => {
    const m = snap.snapshot.split("\n").find((l) => pattern.test(l))?.match(/\[ref=([^\]]+)\]/);
    assert.ok(m, `no line matching ${pattern} in\n${snap.snapshot}`);
    return m[1];
  };
  return { snap, ref };
}

test("navigate, snapshot, fill a form, click by reference, read the result, screenshot, evaluate", async () => {
  const tabs = await chromeUse({ action: "tabs" });
  assert.ok(tabs.tabs.length >= 1);
  const opened = await chromeUse({ action: "new", url: "about:blank" });
  tabId = opened.tabId;
  const nav = await chromeUse({ action: "navigate", tabId, pageId: opened.pageId, url: `${pages.base}/` });
  assert.equal(nav.loaded, true);
  assert.notEqual(nav.pageId, opened.pageId, "a new document has a new pageId");
  pageId = nav.pageId;

  const { snap, ref } = await snapshotRefs();
  assert.equal(snap.pageId, pageId);
  assert.equal(snap.title, "Checkout");
  assert.match(snap.snapshot, /- heading "Checkout" \[ref=e\d+\] level=1/);
  assert.match(snap.snapshot, /- text "Not paid"/);
  assert.equal(snap.truncated, false);

  await chromeUse({ action: "fill", tabId, pageId, ref: ref(/textbox "Email"/), text: "ann@example.org" });
  const chosen = await chromeUse({ action: "select", tabId, pageId, ref: ref(/combobox "Card"/), values: ["Mastercard"] });
  assert.deepEqual(chosen.selected, ["mc"]);
  const clicked = await chromeUse({ action: "click", tabId, pageId, ref: ref(/button "Pay"/) });
  assert.equal(clicked.clicked, true);

  const deadline = Date.now() + 10000;
  let text = "";
  while (!text.includes("Paid by") && Date.now() < deadline) text = (await chromeUse({ action: "snapshot", tabId, selector: "#out" })).snapshot;
  assert.equal(text, '- text "Paid by ann@example.org with mc"');
  assert.deepEqual(pages.payments, ["ann@example.org/mc"]);

  const shot = await chromeUse({ action: "screenshot", tabId });
  assert.ok(fs.existsSync(shot.imagePath), "the screenshot is kept on disk");
  const png = fs.readFileSync(shot.imagePath);
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  assert.equal(shot.content.at(-1).type, "image");
  assert.ok(shot.width > 0 && shot.screenshotId);
  if (process.env.QUORLEN_KEEP_SCREENSHOT) fs.copyFileSync(shot.imagePath, process.env.QUORLEN_KEEP_SCREENSHOT);

  const evaluated = await chromeUse({ action: "evaluate", tabId, pageId, expression: "({ out: document.getElementById('out').textContent, n: 1 + 1 })" });
  assert.deepEqual(evaluated.result.value, { out: "Paid by ann@example.org with mc", n: 2 });
  const logged = await chromeUse({ action: "console", tabId, filter: "paid" });
  assert.equal(logged.records.at(-1).text, "paid mc");
  const requests = await chromeUse({ action: "network", tabId, filter: "/pay" });
  assert.equal(requests.records.length, 1);
  assert.equal(requests.records[0].status, 200);

  const stale = await chromeUse({ action: "click", tabId, pageId: crypto.randomUUID(), ref: ref(/button "Pay"/) }, "BROWSER_PAGE_CHANGED");
  assert.match(stale.message, /new snapshot/);
  assert.equal(pages.payments.length, 1, "a refused click sends nothing");
});

test("input at the pixels of a scaled viewport screenshot", async () => {
  const { snap } = await snapshotRefs();
  const box = await chromeUse({ action: "evaluate", tabId, pageId, expression: "(() => { const r = document.getElementById('pay').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()" });
  const shot = await chromeUse({ action: "screenshot", tabId, scale: 0.5 });
  assert.equal(shot.width, Math.round(shot.viewport.width * 0.5));
  const before = pages.payments.length;
  const { x, y } = box.result.value;
  await chromeUse({ action: "click", tabId, pageId: snap.pageId, screenshotId: shot.screenshotId, x: x * 0.5, y: y * 0.5 });
  const deadline = Date.now() + 10000;
  while (pages.payments.length === before && Date.now() < deadline) await sleep(50);
  assert.equal(pages.payments.length, before + 1, "the click at the screenshot's pixels pressed Pay once");
  const full = await chromeUse({ action: "screenshot", tabId, fullPage: true, scale: 0.25 });
  assert.equal(full.screenshotId, undefined, "only viewport screenshots address input");
});

test("snapshot budgets truncate explicitly; frames have references of their own", async () => {
  const opened = await chromeUse({ action: "new", url: `${pages.base}/framed` });
  const t = opened.tabId;
  const small = await chromeUse({ action: "snapshot", tabId: t, maxNodes: 5 });
  assert.equal(small.nodes, 5);
  assert.equal(small.truncated, true);
  assert.ok(small.omittedNodes > 30, `omitted ${small.omittedNodes}`);
  assert.match(small.snapshot, /… truncated: \d+ more nodes not shown/);
  const narrow = await chromeUse({ action: "snapshot", tabId: t, maxChars: 200, maxNodes: 0 });
  assert.ok(narrow.snapshot.split("\n").slice(0, -1).join("\n").length <= 200, narrow.snapshot);
  assert.equal(narrow.truncated, true);

  const all = await chromeUse({ action: "snapshot", tabId: t, maxNodes: 0, maxChars: 0 });
  assert.equal(all.truncated, false, all.snapshot);
  assert.match(all.snapshot, /- text "Item 40"/);
  const frameLine = all.snapshot.split("\n").find((l) => /button "Inner button"/.test(l));
  assert.ok(frameLine, all.snapshot);
  const ref = frameLine.match(/\[ref=(f\d+e\d+)\]/)[1];
  await chromeUse({ action: "click", tabId: t, pageId: all.pageId, ref });
  const frameId = ref.match(/^f(\d+)/)[1];
  const inner = await chromeUse({ action: "evaluate", tabId: t, pageId: all.pageId, frameId, expression: "document.querySelector('button').textContent" });
  assert.equal(inner.result.value, "Pressed inside");

  const dom = await chromeUse({ action: "snapshot", tabId: t, format: "dom", selector: "ul", maxNodes: 3 });
  assert.equal(dom.tree[0].nodes[0].role, "list");
  assert.equal(dom.truncated, true);
  await chromeUse({ action: "close", tabId: t });
});

test("keys, typing, hover, drag and drop, a dialog, scrolling and history", async () => {
  const opened = await chromeUse({ action: "new", url: `${pages.base}/interact` });
  const t = opened.tabId;
  let p = opened.pageId;
  const snap = await chromeUse({ action: "snapshot", tabId: t });
  const ref = (pattern) => snap.snapshot.split("\n").find((l) => pattern.test(l)).match(/\[ref=([^\]]+)\]/)[1];
  const text = async (id) => (await chromeUse({ action: "evaluate", tabId: t, pageId: p, expression: `document.getElementById(${JSON.stringify(id)}).textContent` })).result.value;

  await chromeUse({ action: "type", tabId: t, pageId: p, ref: ref(/textbox "Name"/), text: "Ann" });
  await chromeUse({ action: "key", tabId: t, pageId: p, ref: ref(/textbox "Name"/), key: "Enter" });
  assert.equal(await text("hello"), "Hello Ann");
  await chromeUse({ action: "hover", tabId: t, pageId: p, ref: ref(/button "Hover me"/) });
  assert.equal(await text("hover"), "hovered");
  const dragged = await chromeUse({ action: "drag", tabId: t, pageId: p, ref: ref(/button "Item"/), toRef: ref(/region "Zone"/) });
  assert.equal(dragged.dataTransfer, true);
  assert.equal(await text("zone"), "dropped item-1");

  const asked = await chromeUse({ action: "click", tabId: t, pageId: p, ref: ref(/button "Ask"/) });
  assert.deepEqual([asked.dialog.type, asked.dialog.message], ["confirm", "Really?"]);
  assert.equal((await chromeUse({ action: "snapshot", tabId: t })).dialog.message, "Really?", "a snapshot names the open dialog");
  await chromeUse({ action: "click", tabId: t, pageId: p, ref: ref(/button "Ask"/) }, "BROWSER_DIALOG_OPEN");
  const answered = await chromeUse({ action: "dialog", tabId: t, pageId: p, accept: false });
  assert.equal(answered.handled, "confirm");
  assert.equal(await text("answer"), "declined");

  const scrolled = await chromeUse({ action: "scroll", tabId: t, pageId: p, ref: ref(/button "Ask"/), deltaY: 600 });
  assert.ok(scrolled.scrollY > 0, JSON.stringify(scrolled));

  const second = await chromeUse({ action: "navigate", tabId: t, pageId: p, url: `${pages.base}/interact?second` });
  const started = Date.now();
  const back = await chromeUse({ action: "navigate", tabId: t, pageId: second.pageId, direction: "back" });
  assert.equal(back.url, `${pages.base}/interact`);
  assert.equal(back.loaded, true);
  const forward = await chromeUse({ action: "navigate", tabId: t, pageId: back.pageId, direction: "forward" });
  assert.equal(forward.url, `${pages.base}/interact?second`);
  assert.equal(forward.loaded, true);
  assert.ok(Date.now() - started < 20000, "history moves end when the page is back, cached or not");
  const reloaded = await chromeUse({ action: "navigate", tabId: t, pageId: forward.pageId, direction: "reload" });
  assert.equal(reloaded.loaded, true);
  assert.notEqual(reloaded.pageId, forward.pageId, "a reload is a new document");
  p = reloaded.pageId;

  assert.equal((await chromeUse({ action: "attach", tabId })).active, true, "attach selects the first tab again");
  assert.equal((await chromeUse({ action: "release", tabId: t })).released, true);
  assert.equal((await chromeUse({ action: "attach", tabId: t, inspectionOnly: true })).pageId, p);
  await chromeUse({ action: "click", tabId: t, pageId: p, ref: ref(/button "Ask"/) }, "BROWSER_INSPECTION_ONLY");
  await chromeUse({ action: "close", tabId: t });
});

test("a forced service-worker stop: the same browser takes the next command", async () => {
  const before = await chromeUse({ action: "status" });
  const [worker] = await serviceWorkers();
  assert.ok(worker, "the extension's service worker runs");
  const stopped = Date.now();
  await cdp.send("Target.closeTarget", { targetId: worker.targetId });
  const gone = Date.now() + 5000;
  while ((await serviceWorkers()).some((w) => w.targetId === worker.targetId) && Date.now() < gone) await sleep(20);
  // The command waits on the bridge while Chrome has no worker for the extension; the test watches
  // for the worker to come back meanwhile.
  let restarted = null;
  let done = false;
  const pending = chromeUse({ action: "snapshot", tabId, timeoutSeconds: 60 }).then((v) => ({ v, at: Date.now() }));
  pending.finally(() => (done = true)).catch(() => {});
  const watch = (async () => {
    while (restarted === null && !done) {
      if ((await serviceWorkers()).length > 0) restarted = Date.now();
      else await sleep(20);
    }
  })();
  const { v: snap, at } = await pending;
  await watch;
  const served = at - stopped;
  assert.equal(snap.pageId, pageId);
  const after = await chromeUse({ action: "status" });
  assert.deepEqual(after.browsers.map((b) => b.id), before.browsers.map((b) => b.id), "the incarnation id survives the restart");
  // Work that needs the debugger session and the records still goes on.
  const evaluated = await chromeUse({ action: "evaluate", tabId, pageId, expression: "document.title" });
  assert.equal(evaluated.result.value, "Checkout");
  assert.equal((await chromeUse({ action: "console", tabId, filter: "paid" })).records.length >= 1, true);
  const restart = restarted === null ? "not seen" : `${restarted - stopped} ms`;
  const taken = restarted === null ? "" : `, ${at - restarted} ms after the worker started again`;
  console.log(`measured: after a forced service-worker stop the worker restarted in ${restart}; the waiting command was served ${served} ms after the stop${taken}`);
});

test("a page that never loads answers before the deadline, and the tab stays usable", async () => {
  const started = Date.now();
  const nav = await chromeUse({ action: "navigate", tabId, pageId, url: `${pages.base}/never`, timeoutSeconds: SLOW_SECONDS });
  assert.ok(Date.now() - started < SLOW_SECONDS * 1000, "the answer comes before the command's lifetime ends");
  assert.equal(nav.loaded, false);
  assert.match(nav.message, /did not finish loading/);
  const back = await chromeUse({ action: "navigate", tabId, pageId: nav.pageId, url: `${pages.base}/` });
  assert.equal(back.loaded, true);
  pageId = back.pageId;
});

test("a tab that closes mid-command ends that command at once", async () => {
  const url = `${pages.base}/?closing`;
  const opened = await chromeUse({ action: "new", url });
  // The expression tells the test server that it runs, then never finishes.
  const expression = "fetch('/started').then(() => new Promise(() => {}))";
  const running = client.call("chrome_use", { action: "evaluate", tabId: opened.tabId, pageId: opened.pageId, expression, timeoutSeconds: 30 });
  const until = Date.now() + 20000;
  while (pages.started.length === 0 && Date.now() < until) await sleep(20);
  assert.equal(pages.started.length, 1, "the expression runs");
  const { targetInfos } = await cdp.send("Target.getTargets");
  const target = targetInfos.find((t) => t.type === "page" && t.url === url);
  assert.ok(target, "the tab's page target");
  const started = Date.now();
  await cdp.send("Target.closeTarget", { targetId: target.targetId });
  const r = await running;
  assert.ok(Date.now() - started < 10000, "not held until the command's expiry");
  assert.equal(r.isError, true, r.text);
  assert.equal(r.structuredContent.error.code, "BROWSER_TAB_CLOSED");
  await chromeUse({ action: "snapshot", tabId: opened.tabId }, "BROWSER_TAB_NOT_FOUND");
});

test("no command runs twice, and an expired one not at all", async () => {
  const { ref } = await snapshotRefs();
  const pay = ref(/button "Pay"/);
  const before = pages.payments.length;
  for (let i = 0; i < 3; i++) await chromeUse({ action: "click", tabId, pageId, ref: pay });
  const deadline = Date.now() + 10000;
  while (pages.payments.length < before + 3 && Date.now() < deadline) await sleep(50);
  await sleep(300);
  assert.equal(pages.payments.length, before + 3, "three clicks, three payments");
  const r = await client.call("chrome_use", { action: "click", tabId, pageId, ref: pay, timeoutSeconds: 0.001 });
  assert.equal(r.isError, true);
  assert.ok(["BROWSER_NOT_DISPATCHED", "BROWSER_RESULT_UNCONFIRMED"].includes(r.structuredContent.error.code), r.text);
  await sleep(500);
  assert.equal(pages.payments.length, before + 3, "the expired click did nothing");
});

// A sibling process's view: the bridge's own routes, with the pairing from bridge.json.
async function bridgePost(route, body) {
  const { port, token } = JSON.parse(fs.readFileSync(path.join(state.chromeUse, "bridge.json"), "utf8"));
  const response = await fetch(`http://127.0.0.1:${port}${route}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  return response.json();
}

test("a command cancelled while it waits behind another is dropped before its input", async () => {
  const { ref } = await snapshotRefs();
  const before = pages.payments.length;
  pages.started.length = 0;
  const slow = bridgePost("/invoke", { _rpcId: crypto.randomUUID(), action: "evaluate", tabId, pageId, expression: "fetch('/started').then(() => new Promise((r) => setTimeout(() => r('slow'), 3000)))", timeoutSeconds: 30 });
  const until = Date.now() + 20000;
  while (pages.started.length === 0 && Date.now() < until) await sleep(20);
  const id = crypto.randomUUID();
  const click = bridgePost("/invoke", { _rpcId: id, action: "click", tabId, pageId, ref: ref(/button "Pay"/), timeoutSeconds: 30 });
  await sleep(500); // claimed by now, queued behind the slow command on the same tab
  const cancelled = await bridgePost("/cancel", { id });
  assert.deepEqual(cancelled, { cancelled: true, dispatched: true });
  assert.equal((await click).error.code, "BROWSER_RESULT_UNCONFIRMED");
  assert.equal((await slow).value.result.value, "slow");
  await sleep(500);
  assert.equal(pages.payments.length, before, "the cancelled click never reached the page");
});

test("measured: snapshot round trip from call_methods through the extension", async () => {
  const times = [];
  for (let i = 0; i < 25; i++) {
    const t = process.hrtime.bigint();
    await chromeUse({ action: "snapshot", tabId });
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log(`measured: snapshot round trip median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms over ${times.length}`);
});

test("a browser started again on its profile is a new incarnation", async () => {
  const status = await chromeUse({ action: "status" });
  const known = new Set(status.browsers.map((b) => b.id));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorlen-chromium-again-"));
  const args = [`--disable-extensions-except=${status.extensionPath}`, `--load-extension=${status.extensionPath}`];
  const newcomer = async () => {
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      const fresh = (await chromeUse({ action: "status" })).browsers.find((b) => !known.has(b.id));
      if (fresh) return fresh.id;
      await sleep(200);
    }
    assert.fail("the started browser polls within 30 s");
  };
  try {
    const first = await launchChromium({ profile, args });
    const firstId = await newcomer().finally(() => first.close());
    known.add(firstId);
    const second = await launchChromium({ profile, args });
    const secondId = await newcomer().finally(() => second.close());
    assert.notEqual(secondId, firstId);
  } finally {
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
});
