// Debugger sessions with tabs and what they observe: the page identity (pageId), an open JavaScript
// dialog, and the console and network records. Chrome keeps a debugger session when it stops this
// service worker, so after a restart attach() finds the session still there and adopts it; the
// records and dialogs are mirrored into session storage so a restart does not lose them.
import { BrowserError } from "./command.js";

const RECORD_CAP = 1000;
const PROTOCOL_VERSION = "1.3";

const attached = new Set(); // tabs whose session this worker has set up
const pageIds = new Map(); // tab -> {loaderId, pageId}
const dialogs = new Map(); // tab -> {type, message, defaultPrompt, url}
const records = new Map(); // tab -> {console: [], network: [], seq, dropped}
const closedWaiters = new Map(); // tab -> Set of callbacks
let restored = null;
let early = []; // events that arrive before the saved state is back, replayed after it (null then)
let saveTimer = null;

function state(tab) {
  let r = records.get(tab);
  if (!r) {
    r = { console: [], network: [], networkById: {}, seq: 0, droppedConsole: 0, droppedNetwork: 0 };
    records.set(tab, r);
  }
  return r;
}

// Loads what an earlier instance of this worker recorded; every entry point awaits it once.
export function restore() {
  restored ??= chrome.storage.session.get("sessions").then(({ sessions }) => {
    for (const [tab, saved] of Object.entries(sessions ?? {})) {
      const t = Number(tab);
      if (saved.records) records.set(t, saved.records);
      if (saved.dialog) dialogs.set(t, saved.dialog);
      if (saved.page) pageIds.set(t, saved.page);
    }
    const waiting = early;
    early = null;
    for (const args of waiting) onEvent(...args);
  });
  return restored;
}

function scheduleSave() {
  if (saveTimer) return;
  saveTimer = setTimeout(() => {
    saveTimer = null;
    const sessions = {};
    for (const t of new Set([...records.keys(), ...dialogs.keys(), ...pageIds.keys()])) {
      sessions[t] = { records: records.get(t), dialog: dialogs.get(t), page: pageIds.get(t) };
    }
    chrome.storage.session.set({ sessions }).catch(() => {});
  }, 300);
}

function forget(tab) {
  attached.delete(tab);
  dialogs.delete(tab);
  pageIds.delete(tab);
  records.delete(tab);
  scheduleSave();
}

export function isAttached(tab) {
  return attached.has(tab);
}

// Chrome's own failure texts, as the client can act on them.
function mapChromeError(e, tab) {
  const text = String(e?.message ?? e);
  if (/No tab with given id|No target with given id|Cannot find tab/i.test(text)) {
    return new BrowserError("BROWSER_TAB_NOT_FOUND", `Tab ${tab} no longer exists; call tabs for the current list.`);
  }
  if (/Debugger is not attached/i.test(text)) {
    attached.delete(tab);
    return new BrowserError("BROWSER_DETACHED", "The debugger session with this tab ended; repeat attach, then observe.");
  }
  if (/Cannot access|cannot be scripted|chrome:\/\/|Cannot attach/i.test(text)) {
    return new BrowserError("BROWSER_PERMISSION", `Chrome does not let extensions control this page: ${text}`);
  }
  return new BrowserError("BROWSER_ERROR", text);
}

export async function send(tab, method, params = {}) {
  try {
    return await chrome.debugger.sendCommand({ tabId: tab }, method, params);
  } catch (e) {
    throw mapChromeError(e, tab);
  }
}

// Attaches the debugger (or adopts the session a previous worker instance left) and enables the
// domains whose events feed dialogs and records.
export async function attach(tab) {
  await restore();
  if (attached.has(tab)) return;
  try {
    await chrome.debugger.attach({ tabId: tab }, PROTOCOL_VERSION);
  } catch (e) {
    if (!/already attached/i.test(String(e?.message))) throw mapChromeError(e, tab);
  }
  await send(tab, "Page.enable");
  await send(tab, "Runtime.enable");
  await send(tab, "Network.enable", { maxPostDataSize: 0 });
  attached.add(tab);
  await currentPageId(tab);
}

export async function detach(tab) {
  await restore();
  try {
    await chrome.debugger.detach({ tabId: tab });
  } catch {
    // not attached: nothing to release
  }
  forget(tab);
}

async function pageIdFor(tab, loaderId) {
  const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(`${tab}/${loaderId}`)));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes.subarray(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

async function remember(tab, loaderId) {
  const known = pageIds.get(tab);
  if (known?.loaderId === loaderId) return known.pageId;
  const pageId = await pageIdFor(tab, loaderId);
  pageIds.set(tab, { loaderId, pageId });
  scheduleSave();
  return pageId;
}

// The page identity: one UUID per top-level document, derived from Chrome's loader id, so it changes
// with every navigation to a new document and reads the same in every worker instance. Chrome holds
// debugger commands while a navigation is pending, so a known identity (kept current by navigation
// events) answers when the tab does not answer within `waitMs`.
export async function currentPageId(tab, waitMs = 1000) {
  const fresh = send(tab, "Page.getFrameTree").then(({ frameTree }) => remember(tab, frameTree.frame.loaderId));
  const known = pageIds.get(tab);
  if (!known) return fresh;
  fresh.catch(() => {});
  let timer;
  const fallback = new Promise((resolve) => (timer = setTimeout(() => resolve(known.pageId), waitMs)));
  try {
    return await Promise.race([fresh, fallback]);
  } finally {
    clearTimeout(timer);
  }
}

// The last page id seen, for when the page itself cannot answer (a dialog blocks it).
export function lastPageId(tab) {
  return pageIds.get(tab)?.pageId ?? null;
}

export function openDialog(tab) {
  return dialogs.get(tab) ?? null;
}

export function dialogHandled(tab) {
  dialogs.delete(tab);
  scheduleSave();
}

// Resolves when the tab closes; the returned function stops watching.
export function onTabClosed(tab, callback) {
  let set = closedWaiters.get(tab);
  if (!set) closedWaiters.set(tab, (set = new Set()));
  set.add(callback);
  return () => set.delete(callback);
}

const dialogWaiters = new Set();
// Calls back when a dialog opens in the tab; the returned function stops watching.
export function onDialog(tab, callback) {
  const entry = { tab, callback };
  dialogWaiters.add(entry);
  return () => dialogWaiters.delete(entry);
}

function push(tab, kind, record) {
  const r = state(tab);
  record.seq = ++r.seq;
  const list = r[kind];
  list.push(record);
  if (list.length > RECORD_CAP) {
    const gone = list.shift();
    if (kind === "network") delete r.networkById[gone.requestId];
    r[kind === "console" ? "droppedConsole" : "droppedNetwork"]++;
  }
  if (kind === "network") r.networkById[record.requestId] = record;
  scheduleSave();
}

function remoteText(arg) {
  if (arg.type === "string") return arg.value;
  if ("value" in arg) return JSON.stringify(arg.value);
  if (arg.unserializableValue) return arg.unserializableValue;
  return arg.description ?? arg.type;
}

function onEvent(source, method, params) {
  const tab = source.tabId;
  if (tab === undefined) return;
  if (early) {
    early.push([source, method, params]);
    restore();
    return;
  }
  switch (method) {
    case "Page.javascriptDialogOpening":
      dialogs.set(tab, { type: params.type, message: params.message, defaultPrompt: params.defaultPrompt ?? "", url: params.url });
      scheduleSave();
      for (const w of dialogWaiters) if (w.tab === tab) w.callback(dialogs.get(tab));
      break;
    case "Page.javascriptDialogClosed":
      dialogHandled(tab);
      break;
    case "Page.frameNavigated":
      if (!params.frame.parentId) {
        dialogHandled(tab);
        remember(tab, params.frame.loaderId);
      }
      break;
    case "Runtime.consoleAPICalled": {
      const frame = params.stackTrace?.callFrames?.[0];
      push(tab, "console", {
        time: Math.round(params.timestamp),
        level: params.type,
        text: (params.args ?? []).map(remoteText).join(" "),
        url: frame?.url,
        line: frame ? frame.lineNumber + 1 : undefined,
      });
      break;
    }
    case "Runtime.exceptionThrown": {
      const d = params.exceptionDetails;
      push(tab, "console", {
        time: Math.round(params.timestamp),
        level: "exception",
        text: d.exception?.description ?? d.text,
        url: d.url,
        line: d.lineNumber + 1,
      });
      break;
    }
    case "Network.requestWillBeSent":
      push(tab, "network", {
        requestId: params.requestId,
        method: params.request.method,
        url: params.request.url,
        type: params.type,
        startedAt: Math.round(params.wallTime * 1000),
        started: params.timestamp,
      });
      break;
    case "Network.responseReceived": {
      const r = state(tab).networkById[params.requestId];
      if (r) Object.assign(r, { status: params.response.status, mimeType: params.response.mimeType });
      break;
    }
    case "Network.loadingFinished":
    case "Network.loadingFailed": {
      const r = state(tab).networkById[params.requestId];
      if (!r) break;
      r.durationMs = Math.round((params.timestamp - r.started) * 1000);
      if (method === "Network.loadingFinished") r.encodedDataLength = params.encodedDataLength;
      else Object.assign(r, { failed: true, errorText: params.errorText, canceled: params.canceled || undefined });
      scheduleSave();
      break;
    }
  }
}

// Records after `after`, newest `limit` of those that match `filter`; `clear` empties the list.
export function readRecords(tab, kind, { after, limit, filter, clear }) {
  const r = state(tab);
  const needle = filter ? filter.toLowerCase() : null;
  const text = (x) => (kind === "console" ? `${x.level} ${x.text}` : `${x.method} ${x.url} ${x.status ?? ""}`);
  const matching = r[kind].filter((x) => x.seq > after && (!needle || text(x).toLowerCase().includes(needle)));
  const chosen = matching.slice(-limit).map(({ started, ...rest }) => rest);
  const result = {
    records: chosen,
    matched: matching.length,
    omitted: matching.length - chosen.length,
    lastSeq: r.seq,
    droppedByCap: kind === "console" ? r.droppedConsole : r.droppedNetwork,
  };
  if (clear) {
    r[kind] = [];
    if (kind === "network") r.networkById = {};
    scheduleSave();
  }
  return result;
}

export function networkRecord(tab, requestId) {
  return state(tab).networkById[requestId] ?? null;
}

// Listeners are registered when the module loads, as a restarted worker must have them at once.
chrome.debugger.onEvent.addListener(onEvent);
chrome.debugger.onDetach.addListener((source) => {
  if (source.tabId !== undefined) attached.delete(source.tabId);
});
chrome.tabs.onRemoved.addListener((tab) => {
  for (const callback of closedWaiters.get(tab) ?? []) callback();
  closedWaiters.delete(tab);
  forget(tab);
});
