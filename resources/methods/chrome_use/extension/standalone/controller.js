// The service worker: pairs with the agent's loopback bridge, long-polls it for commands, claims
// each one once, runs it against the tab it names and posts exactly one result.
//
// Chrome stops idle service workers and may stop this one at any moment. Everything the worker
// needs to go on lives in session storage (the browser incarnation id, screenshots, records), the
// listeners below are registered when the module loads, and every wake (alarm, browser start,
// install, any event) starts a fresh poll. An alarm wakes a stopped worker: every 5 seconds for the
// unpacked extension that the agent generates (Chrome stretches it to 30 seconds for a packed one);
// while the worker runs, the extension calls it makes on each poll keep it from being idled out.
import { exchange, paired, PROTOCOL, BridgeRefused } from "./bridge.js";
import { BrowserError, CommandContext, Dropped, errorResult, parseTabId, sleep, timeoutError } from "./command.js";
import { consoleRecords, evaluate, networkRecords } from "./diagnostics.js";
import { click, dialog, drag, fill, hover, key, scroll, select, type } from "./input.js";
import { screenshot, snapshot } from "./observe.js";
import { currentPageId, lastPageId, openDialog, restore } from "./session.js";
import { attachTab, closeTab, navigate, openTab, release, tabInfo, tabs } from "./tabs.js";

const POLL_TIMEOUT_MS = 35_000; // the bridge holds a poll for up to 20 s
const MESSAGE_TIMEOUT_MS = 10_000;
const KEEPALIVE = "quorlen-keepalive";
const KEEPALIVE_MINUTES = 5 / 60;

const DIALOG_OPEN = "A JavaScript dialog blocks this page; answer it with action=dialog first.";

const ACTIONS = {
  tabs: { run: tabs, tab: false },
  new: { run: openTab, tab: false },
  attach: { run: attachTab },
  release: { run: release },
  close: { run: closeTab },
  snapshot: { run: snapshot },
  screenshot: { run: screenshot },
  navigate: { run: navigate, mutation: true },
  click: { run: click, mutation: true },
  hover: { run: hover, mutation: true },
  fill: { run: fill, mutation: true },
  type: { run: type, mutation: true },
  select: { run: select, mutation: true },
  key: { run: key, mutation: true },
  scroll: { run: scroll, mutation: true },
  drag: { run: drag, mutation: true },
  dialog: { run: dialog, mutation: true },
  evaluate: { run: evaluate, mutation: true },
  console: { run: consoleRecords },
  network: { run: networkRecords },
};

// One id per browser start: session storage outlives a stopped worker and is emptied when the
// browser starts again. The promise keeps two wakes of one worker from drawing two ids.
let incarnation = null;
function browserId() {
  incarnation ??= (async () => {
    const { browserId: known } = await chrome.storage.session.get("browserId");
    if (known) return known;
    const fresh = crypto.randomUUID();
    await chrome.storage.session.set({ browserId: fresh });
    return fresh;
  })();
  return incarnation;
}

function browserName() {
  const brands = navigator.userAgentData?.brands ?? [];
  const brand = brands.find((b) => b.brand === "Google Chrome") ?? brands.find((b) => b.brand === "Chromium");
  return brand ? `${brand.brand} ${brand.version}` : "Chrome";
}

// "enabled" tells the bridge whether this browser can act: the user may withhold site access.
async function enabled() {
  try {
    return await chrome.permissions.contains({ permissions: ["debugger", "scripting", "tabs"], origins: ["<all_urls>"] });
  } catch {
    return false;
  }
}

const tabQueues = new Map(); // native tab -> tail of the commands queued for it

async function inspectionOnlyTabs() {
  return new Set((await chrome.storage.session.get("inspectionOnly")).inspectionOnly ?? []);
}

async function markInspectionOnly(tab, on) {
  const set = await inspectionOnlyTabs();
  if (on) set.add(tab);
  else set.delete(tab);
  await chrome.storage.session.set({ inspectionOnly: [...set] });
}

async function run(ctx) {
  const c = ctx.command;
  const action = ACTIONS[c.action];
  if (!action) throw new BrowserError("BROWSER_UNSUPPORTED", `This extension does not perform action ${JSON.stringify(c.action)}.`);
  if (action.tab !== false) {
    ctx.tab = parseTabId(c.tabId, ctx.browserId);
    await tabInfo(ctx);
    if (action.mutation && (await inspectionOnlyTabs()).has(ctx.tab)) {
      throw new BrowserError("BROWSER_INSPECTION_ONLY", "This tab was attached for inspection only; attach again without inspectionOnly before sending input.");
    }
    if (action.mutation) {
      const current = c.action === "dialog" || openDialog(ctx.tab) ? lastPageId(ctx.tab) : await currentPageId(ctx.tab);
      if (!c.pageId || c.pageId.toLowerCase() !== current) {
        throw new BrowserError("BROWSER_PAGE_CHANGED", "The tab shows another page than pageId names; take a new snapshot and use its pageId.");
      }
      if (c.action !== "dialog" && openDialog(ctx.tab)) throw new BrowserError("BROWSER_DIALOG_OPEN", DIALOG_OPEN);
    }
  }
  // An open dialog holds the page's scripts: observation says so instead of waiting for them.
  const dialogOpen = action.tab !== false && openDialog(ctx.tab);
  if (dialogOpen && c.action === "snapshot") {
    const t = await tabInfo(ctx);
    return { value: { pageId: lastPageId(ctx.tab), tabId: c.tabId, url: t.url ?? "", title: t.title ?? "", snapshot: "", nodes: 0, truncated: false, dialog: dialogOpen, message: DIALOG_OPEN } };
  }
  if (dialogOpen && c.action === "screenshot") throw new BrowserError("BROWSER_DIALOG_OPEN", DIALOG_OPEN);
  const result = await action.run(ctx);
  if (c.action === "attach") await markInspectionOnly(ctx.tab, !!c.inspectionOnly);
  if (c.action === "release" || c.action === "close") await markInspectionOnly(ctx.tab, false);
  return result;
}

async function postResult(ctx, result) {
  try {
    await exchange({ action: "result", browserId: ctx.browserId, id: ctx.command.id, epoch: ctx.epoch, result }, MESSAGE_TIMEOUT_MS);
  } catch (e) {
    // 409: the bridge no longer waits for this command (expired or cancelled); nothing to do.
    if (!(e instanceof BridgeRefused)) console.warn("result not delivered", e.message);
  }
}

// Claims one request and runs it. Input for one tab runs one command after another (observation,
// closing and releasing do not wait behind it); a command that waited in that queue past its expiry
// is refused without acting.
async function handle(id, epoch, me) {
  const reply = await exchange({ action: "claim", browserId: me, id, epoch }, MESSAGE_TIMEOUT_MS);
  const command = reply.command;
  if (!command || typeof command !== "object") return;
  const ctx = new CommandContext(command, me, epoch);
  const native = /:(\d+)$/.exec(command.tabId ?? "")?.[1];
  const queueKey = native && ACTIONS[command.action]?.mutation ? native : `unqueued:${id}`;
  const previous = tabQueues.get(queueKey) ?? Promise.resolve();
  let done;
  const mine = new Promise((resolve) => (done = resolve));
  const tail = previous.then(() => mine);
  tabQueues.set(queueKey, tail);
  try {
    await previous;
    let result;
    if (ctx.expired() || !(ctx.expiresAt > 0)) {
      result = errorResult(new BrowserError("BROWSER_EXPIRED", "The command expired before the browser could run it; nothing was done."));
    } else {
      try {
        // Whatever a step waits for, the command ends by its deadline and frees its tab's queue.
        result = await ctx.bounded(run(ctx), () => errorResult(timeoutError(`The ${command.action} command`)), 400);
      } catch (e) {
        if (e instanceof Dropped) return;
        result = errorResult(e);
      }
    }
    await postResult(ctx, result);
  } finally {
    done();
    if (tabQueues.get(queueKey) === tail) tabQueues.delete(queueKey);
  }
}

let polling = false;
// The poll loop: one per worker instance, started by every wake, running as long as the worker.
async function pollLoop() {
  if (polling) return;
  if (!paired()) {
    console.warn("config.js does not pair this extension with a loopback bridge; load the folder that chrome_use status names");
    return;
  }
  polling = true;
  try {
    await restore();
    const me = await browserId();
    let backoff = 0;
    for (;;) {
      try {
        const reply = await exchange({ action: "poll", browserId: me, name: browserName(), enabled: await enabled() }, POLL_TIMEOUT_MS);
        if (reply.protocol !== PROTOCOL) {
          console.warn(`bridge speaks protocol ${reply.protocol}, this extension ${PROTOCOL}; reload the extension`);
          await sleep(5000);
          continue;
        }
        backoff = 0;
        for (const id of reply.requests ?? []) {
          handle(String(id), reply.epoch, me).catch((e) => console.warn("command failed", e?.message));
        }
      } catch {
        // The agent is not running or restarts: try again, slowly growing to 5 s apart.
        backoff = Math.min(5000, backoff ? backoff * 2 : 250);
        await sleep(backoff);
      }
    }
  } finally {
    polling = false;
  }
}

function wake() {
  chrome.alarms.get(KEEPALIVE).then((alarm) => {
    if (alarm?.periodInMinutes !== KEEPALIVE_MINUTES) chrome.alarms.create(KEEPALIVE, { periodInMinutes: KEEPALIVE_MINUTES });
  });
  pollLoop();
}

chrome.alarms.onAlarm.addListener(wake);
chrome.runtime.onStartup.addListener(wake);
chrome.runtime.onInstalled.addListener(wake);
wake();
