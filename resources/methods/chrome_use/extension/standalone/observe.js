// Observation: snapshots of a tab's frames as a compact tree with element references, viewport and
// full-page screenshots, and the page-side helpers that input uses (locating and editing elements).
import { BrowserError } from "./command.js";
import { pageAgent } from "./page_agent.js";
import { attach, currentPageId, send } from "./session.js";

const SCREENSHOT_KEEP = 20;
const FULL_PAGE_MAX_CSS_PX = 16384;

// A reference names its frame: "e12" in the top document, "f7e12" in frame 7.
export function parseRef(ref) {
  const m = /^(?:f(\d+))?e\d+$/.exec(ref ?? "");
  if (!m) throw new BrowserError("BROWSER_REF_INVALID", `${JSON.stringify(ref)} is not a reference from snapshot.`);
  return { frameId: m[1] === undefined ? 0 : Number(m[1]), ref };
}

// Runs one page operation in one frame of the tab and returns its answer; a page answer with an
// `error` becomes a failure with a code of its own.
export async function inFrame(tab, frameId, op, arg) {
  let results;
  try {
    results = await chrome.scripting.executeScript({
      target: { tabId: tab, frameIds: [frameId] },
      world: "ISOLATED",
      injectImmediately: true,
      func: pageAgent,
      args: [op, { framePrefix: frameId ? `f${frameId}` : "", ...arg }],
    });
  } catch (e) {
    const text = String(e?.message ?? e);
    if (/No frame with id|No tab with id/i.test(text)) {
      throw new BrowserError("BROWSER_REF_STALE", "That frame is gone; take a new snapshot.");
    }
    throw new BrowserError("BROWSER_PERMISSION", `Chrome does not let extensions read this page: ${text}`);
  }
  const answer = results?.[0]?.result;
  if (answer === undefined || answer === null) throw new BrowserError("BROWSER_ERROR", "The page did not answer.");
  if (answer.error) {
    const codes = { stale: "BROWSER_REF_STALE", covered: "BROWSER_ELEMENT_COVERED", hidden: "BROWSER_ELEMENT_HIDDEN", "not-editable": "BROWSER_NOT_EDITABLE", "not-select": "BROWSER_NOT_SELECT", "no-option": "BROWSER_OPTION_NOT_FOUND", "cross-origin": "BROWSER_UNSUPPORTED" };
    throw new BrowserError(codes[answer.error] ?? "BROWSER_INVALID_INPUT", answer.message ?? answer.error);
  }
  return answer;
}

async function frames(tab) {
  const all = (await chrome.webNavigation.getAllFrames({ tabId: tab })) ?? [];
  return all.filter((f) => f.frameId !== 0 && !f.errorOccurred && /^(https?|file|about|data):/.test(f.url));
}

// The snapshot action: the top document first, then each frame in what is left of the budgets.
export async function snapshot(ctx) {
  const c = ctx.command;
  const tab = ctx.tab;
  await attach(tab);
  const pageId = await currentPageId(tab);
  const budget = { maxNodes: c.maxNodes ?? 300, maxChars: c.maxChars ?? 16000 };
  const arg = (left) => ({ ...left, filter: c.filter ?? null, selector: c.selector ?? null });
  const only = c.frameId === undefined || c.frameId === null ? null : Number(c.frameId);
  if (only !== null && !Number.isInteger(only)) throw new BrowserError("BROWSER_INVALID_INPUT", "frameId must be a frame number from snapshot.");

  const sections = [];
  let top;
  try {
    top = await ctx.bounded(inFrame(tab, only ?? 0, "snapshot", arg(budget)), () => {
      throw new BrowserError("BROWSER_TIMEOUT", "The page did not answer before the command expired.");
    });
  } catch (e) {
    // Chrome's error pages and its own pages cannot be read, but the client still needs the
    // pageId to navigate away.
    if (!(e instanceof BrowserError) || e.code !== "BROWSER_PERMISSION" || only) throw e;
    const t = await chrome.tabs.get(tab);
    return { value: { pageId, tabId: c.tabId, url: t.url ?? "", title: t.title ?? "", format: c.format ?? "text", snapshot: "", nodes: 0, truncated: false, omittedNodes: 0, unreadable: e.message } };
  }
  sections.push({ frameId: only ?? 0, ...top });
  let nodes = top.nodes;
  let chars = top.text.length;
  let omitted = top.omitted;
  const skippedFrames = [];
  if (only === null) {
    for (const f of await frames(tab)) {
      const left = {
        maxNodes: budget.maxNodes ? budget.maxNodes - nodes : 0,
        maxChars: budget.maxChars ? budget.maxChars - chars : 0,
      };
      if ((budget.maxNodes && left.maxNodes <= 1) || (budget.maxChars && left.maxChars <= 80) || ctx.remaining() < 500) {
        skippedFrames.push({ frameId: String(f.frameId), url: f.url });
        continue;
      }
      left.maxNodes = left.maxNodes ? left.maxNodes - 1 : 0; // the frame's own header line
      try {
        const part = await ctx.bounded(inFrame(tab, f.frameId, "snapshot", arg(left)), () => null);
        if (!part) {
          skippedFrames.push({ frameId: String(f.frameId), url: f.url });
          continue;
        }
        sections.push({ frameId: f.frameId, ...part });
        nodes += part.nodes + 1;
        chars += part.text.length + 1;
        omitted += part.omitted;
      } catch {
        skippedFrames.push({ frameId: String(f.frameId), url: f.url });
      }
    }
  }
  const truncated = omitted > 0 || skippedFrames.length > 0;
  const value = { pageId, tabId: c.tabId, url: top.url, title: top.title, format: c.format ?? "text" };
  if (value.format === "dom") {
    value.tree = sections.map((s) => ({ frameId: String(s.frameId), url: s.url, nodes: s.tree }));
  } else {
    value.snapshot = sections
      .map((s) => (s.frameId === (only ?? 0) ? s.text : `- frame ${s.frameId} ${JSON.stringify(s.url)}\n${s.text.replace(/^/gm, "  ")}`))
      .join("\n");
    if (truncated) value.snapshot += `\n… truncated: ${omitted} more nodes not shown (raise maxNodes/maxChars or narrow with selector/frameId).`;
  }
  Object.assign(value, { nodes, truncated, omittedNodes: omitted, viewport: top.viewport });
  if (skippedFrames.length) value.framesNotShown = skippedFrames;
  return { value };
}

// Width and height of a PNG from its header, to tie screenshot pixels to page coordinates.
function pngSize(base64) {
  const head = atob(base64.slice(0, 44));
  const u32 = (o) => ((head.charCodeAt(o) << 24) | (head.charCodeAt(o + 1) << 16) | (head.charCodeAt(o + 2) << 8) | head.charCodeAt(o + 3)) >>> 0;
  return { width: u32(16), height: u32(20) };
}

async function screenshots() {
  return (await chrome.storage.session.get("screenshots")).screenshots ?? [];
}

// The screenshot action. A viewport screenshot gets a screenshotId that input coordinates refer
// to: pixel (x, y) of that image maps back to the page as long as the page and its scroll stay.
export async function screenshot(ctx) {
  const c = ctx.command;
  const tab = ctx.tab;
  await attach(tab);
  const pageId = await currentPageId(tab);
  const scale = c.scale ?? 1;
  const metrics = await send(tab, "Page.getLayoutMetrics");
  const vv = metrics.cssVisualViewport;
  let clip;
  let clipped = false;
  if (c.fullPage) {
    const size = metrics.cssContentSize;
    clipped = size.height > FULL_PAGE_MAX_CSS_PX;
    clip = { x: 0, y: 0, width: Math.ceil(size.width), height: Math.ceil(Math.min(size.height, FULL_PAGE_MAX_CSS_PX)), scale };
  } else {
    clip = { x: vv.pageX, y: vv.pageY, width: vv.clientWidth, height: vv.clientHeight, scale };
  }
  const shot = await ctx.bounded(send(tab, "Page.captureScreenshot", { format: "png", clip, captureBeyondViewport: !!c.fullPage }), () => {
    throw new BrowserError("BROWSER_TIMEOUT", "The screenshot did not finish before the command expired.");
  });
  const { width, height } = pngSize(shot.data);
  const value = { pageId, tabId: c.tabId, fullPage: !!c.fullPage, scale, width, height, viewport: { x: vv.pageX, y: vv.pageY, width: vv.clientWidth, height: vv.clientHeight } };
  if (clipped) value.clippedAtCssHeight = FULL_PAGE_MAX_CSS_PX;
  if (!c.fullPage) {
    value.screenshotId = crypto.randomUUID();
    const entry = { id: value.screenshotId, tab, pageId, pageX: vv.pageX, pageY: vv.pageY, pxPerCss: width / vv.clientWidth, width, height };
    const kept = [entry, ...(await screenshots())].slice(0, SCREENSHOT_KEEP);
    await chrome.storage.session.set({ screenshots: kept });
  }
  return { value, image: { data: shot.data, mimeType: "image/png" } };
}

// Viewport coordinates (CSS pixels) of pixel (x, y) of a viewport screenshot of this page.
export async function screenshotPoint(ctx, screenshotId, x, y) {
  const entry = (await screenshots()).find((s) => s.id === screenshotId);
  if (!entry || entry.tab !== ctx.tab) {
    throw new BrowserError("BROWSER_SCREENSHOT_STALE", "Unknown screenshotId for this tab; take a viewport screenshot first.");
  }
  if (entry.pageId !== (await currentPageId(ctx.tab))) {
    throw new BrowserError("BROWSER_SCREENSHOT_STALE", "The page changed since that screenshot; take a new one.");
  }
  const vv = (await send(ctx.tab, "Page.getLayoutMetrics")).cssVisualViewport;
  if (Math.abs(vv.pageX - entry.pageX) > 0.5 || Math.abs(vv.pageY - entry.pageY) > 0.5) {
    throw new BrowserError("BROWSER_SCREENSHOT_STALE", "The page scrolled since that screenshot; take a new one.");
  }
  if (x >= entry.width || y >= entry.height) {
    throw new BrowserError("BROWSER_INVALID_INPUT", `Point (${x}, ${y}) lies outside the ${entry.width}x${entry.height} screenshot.`);
  }
  return { x: x / entry.pxPerCss, y: y / entry.pxPerCss };
}
