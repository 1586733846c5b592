// Tabs and navigation: listing, opening, attaching to, releasing and closing tabs, and moving a tab
// through its history. A navigation reports whether the page finished loading before the command's
// deadline instead of waiting past it.
import { BrowserError, tabHandle } from "./command.js";
import { attach, currentPageId, detach, isAttached, lastPageId, onTabClosed, send } from "./session.js";

function describe(browserId, t) {
  return {
    tabId: tabHandle(browserId, t.id),
    windowId: t.windowId,
    active: t.active,
    title: t.title ?? "",
    url: t.url ?? t.pendingUrl ?? "",
    status: t.status,
    attached: isAttached(t.id),
  };
}

export async function tabs(ctx) {
  const c = ctx.command;
  const all = await chrome.tabs.query({});
  const needle = c.filter ? c.filter.toLowerCase() : null;
  const matching = all.filter((t) => !needle || `${t.title} ${t.url}`.toLowerCase().includes(needle));
  const limit = c.limit ?? 100;
  const listed = matching.slice(0, limit).map((t) => describe(ctx.browserId, t));
  return { value: { browserId: ctx.browserId, tabs: listed, count: matching.length, omitted: matching.length - listed.length } };
}

export async function tabInfo(ctx) {
  try {
    return await chrome.tabs.get(ctx.tab);
  } catch {
    throw new BrowserError("BROWSER_TAB_NOT_FOUND", `Tab ${ctx.command.tabId} does not exist; call tabs for the current list.`);
  }
}

async function observed(ctx, extra = {}) {
  const t = await tabInfo(ctx);
  const pageId = await ctx.bounded(currentPageId(ctx.tab), () => lastPageId(ctx.tab));
  return { value: { ...describe(ctx.browserId, t), pageId, ...extra } };
}

// Starts a navigation with `start` and waits for the new document's load event, at most until the
// deadline. Navigations start through the tabs API, which returns at once: a debugger navigation
// to a server that never answers would hold the debugger session until it did.
async function navigateAndWait(ctx, start) {
  const tab = ctx.tab;
  let settle;
  const outcome = new Promise((resolve, reject) => (settle = { resolve, reject }));
  const onEvent = (source, method, params) => {
    if (source.tabId !== tab) return;
    if (method === "Page.loadEventFired" || method === "Page.navigatedWithinDocument") settle.resolve(true);
    // A page restored from the back-forward cache is loaded already and fires no load event.
    if (method === "Page.frameNavigated" && !params.frame.parentId && params.type === "BackForwardCacheRestore") settle.resolve(true);
  };
  const onError = (d) => {
    if (d.tabId === tab && d.frameId === 0 && d.error !== "net::ERR_ABORTED") {
      settle.reject(new BrowserError("BROWSER_NAVIGATION_FAILED", `Navigation failed: ${d.error}`));
    }
  };
  chrome.debugger.onEvent.addListener(onEvent);
  chrome.webNavigation.onErrorOccurred.addListener(onError);
  const stopClosed = onTabClosed(tab, () => settle.reject(new BrowserError("BROWSER_TAB_CLOSED", "The tab closed during the navigation.")));
  try {
    await ctx.bounded(start(), () => null);
    const loaded = await ctx.bounded(outcome, () => false);
    return { loaded };
  } finally {
    chrome.debugger.onEvent.removeListener(onEvent);
    chrome.webNavigation.onErrorOccurred.removeListener(onError);
    stopClosed();
  }
}

const NOT_LOADED = "The page did not finish loading before the command's deadline; observe it before acting.";

async function goTo(ctx, url) {
  await ctx.beforeInput();
  const nav = await navigateAndWait(ctx, () => chrome.tabs.update(ctx.tab, { url }));
  return observed(ctx, { ...nav, ...(nav.loaded ? {} : { message: NOT_LOADED }) });
}

export async function openTab(ctx) {
  const c = ctx.command;
  await ctx.beforeInput();
  const created = await chrome.tabs.create({ url: "about:blank", active: true });
  ctx.tab = created.id;
  ctx.command = { ...c, tabId: tabHandle(ctx.browserId, created.id) };
  await attach(ctx.tab);
  if (c.url && c.url !== "about:blank") return goTo(ctx, c.url);
  return observed(ctx, { loaded: true });
}

// Attaching selects the tab: it becomes the active tab of its window, so the page renders and runs
// at full speed. A look for inspection only leaves the user's selection alone.
export async function attachTab(ctx) {
  await tabInfo(ctx);
  if (!ctx.command.inspectionOnly) await chrome.tabs.update(ctx.tab, { active: true });
  await attach(ctx.tab);
  return observed(ctx, { inspectionOnly: !!ctx.command.inspectionOnly });
}

export async function release(ctx) {
  await tabInfo(ctx);
  await detach(ctx.tab);
  return { value: { tabId: ctx.command.tabId, released: true } };
}

export async function closeTab(ctx) {
  await tabInfo(ctx);
  await ctx.beforeInput();
  await chrome.tabs.remove(ctx.tab);
  return { value: { tabId: ctx.command.tabId, closed: true } };
}

export async function navigate(ctx) {
  const c = ctx.command;
  await attach(ctx.tab);
  const direction = c.direction ?? "url";
  if (direction === "url") return goTo(ctx, c.url);
  if (direction === "reload") {
    await ctx.beforeInput();
    const nav = await navigateAndWait(ctx, () => chrome.tabs.reload(ctx.tab));
    return observed(ctx, { direction, ...nav, ...(nav.loaded ? {} : { message: NOT_LOADED }) });
  }
  const history = await send(ctx.tab, "Page.getNavigationHistory");
  const target = history.entries[history.currentIndex + (direction === "back" ? -1 : 1)];
  if (!target) throw new BrowserError("BROWSER_NO_HISTORY", `There is no page to go ${direction} to in this tab.`);
  await ctx.beforeInput();
  const nav = await navigateAndWait(ctx, () => send(ctx.tab, "Page.navigateToHistoryEntry", { entryId: target.id }));
  return observed(ctx, { direction, ...nav, ...(nav.loaded ? {} : { message: NOT_LOADED }) });
}
