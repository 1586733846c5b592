// JavaScript evaluation in the page and the console and network records of an attached tab.
import { BrowserError } from "./command.js";
import { currentPageId, networkRecord, onTabClosed, readRecords, send } from "./session.js";

const BODY_MAX_CHARS = 1_000_000;

function remoteValue(result) {
  if (result.type === "undefined") return { value: null, type: "undefined" };
  if ("value" in result) return { value: result.value, type: result.type };
  if (result.unserializableValue) return { value: result.unserializableValue, type: result.type };
  return { value: result.description ?? null, type: result.subtype ?? result.type, byDescription: true };
}

// Objects that have no faithful JSON copy are described instead of copied as "{}".
const DESCRIBED = new Set(["node", "function", "error", "window", "promise", "proxy", "weakmap", "weakset", "generator", "wasmvalue"]);

// Evaluates the expression in the page's own context (awaiting a promise it returns) and reports
// a JSON copy of the value, or the description of a value without one (a DOM node, a cycle).
export async function evaluate(ctx) {
  const c = ctx.command;
  await ctx.beforeInput();
  let stopClosed;
  const closed = new Promise((_, reject) => {
    stopClosed = onTabClosed(ctx.tab, () => reject(new BrowserError("BROWSER_TAB_CLOSED", "The tab closed while the expression ran.")));
  });
  const bounded = (promise) =>
    ctx.bounded(Promise.race([promise, closed]), () => {
      throw new BrowserError("BROWSER_TIMEOUT", "The expression did not finish before the command expired; it may still be running.");
    });
  if (c.frameId !== undefined && c.frameId !== null && String(c.frameId) !== "0") {
    try {
      return await evaluateInFrame(ctx, Number(c.frameId), bounded);
    } finally {
      stopClosed();
    }
  }
  const group = `quorlen-${c.id}`;
  try {
    const r = await bounded(send(ctx.tab, "Runtime.evaluate", { expression: c.expression, awaitPromise: true, returnByValue: false, userGesture: true, replMode: true, objectGroup: group }));
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new BrowserError("BROWSER_EVALUATE_FAILED", d.exception?.description ?? d.text ?? "The expression threw.");
    }
    let result = r.result;
    // Evaluation in REPL mode (which allows top-level await) hands back a returned promise as it is.
    if (result.subtype === "promise" && result.objectId) {
      const settled = await bounded(send(ctx.tab, "Runtime.awaitPromise", { promiseObjectId: result.objectId, returnByValue: false }));
      if (settled.exceptionDetails) {
        const d = settled.exceptionDetails;
        throw new BrowserError("BROWSER_EVALUATE_FAILED", d.exception?.description ?? d.text ?? "The promise was rejected.");
      }
      result = settled.result;
    }
    if (result.objectId && !DESCRIBED.has(result.subtype) && result.type !== "function") {
      const copy = await bounded(send(ctx.tab, "Runtime.callFunctionOn", { objectId: result.objectId, functionDeclaration: "function () { return this; }", returnByValue: true }));
      if (!copy.exceptionDetails) result = { ...copy.result, description: result.description };
    }
    return { value: { tabId: c.tabId, pageId: await currentPageId(ctx.tab), result: remoteValue(result) } };
  } finally {
    stopClosed();
    send(ctx.tab, "Runtime.releaseObjectGroup", { objectGroup: group }).catch(() => {});
  }
}

// A frame's own context is reached through the scripting API (the debugger addresses frames by ids
// of its own); the page's content security policy may forbid evaluating text there.
async function evaluateInFrame(ctx, frameId, bounded) {
  const c = ctx.command;
  if (!Number.isInteger(frameId)) throw new BrowserError("BROWSER_INVALID_INPUT", "frameId must be a frame number from snapshot.");
  const run = chrome.scripting.executeScript({
    target: { tabId: ctx.tab, frameIds: [frameId] },
    world: "MAIN",
    injectImmediately: true,
    args: [c.expression],
    func: async (expression) => {
      try {
        const value = await (0, eval)(expression);
        if (value === undefined) return { ok: true, result: { value: null, type: "undefined" } };
        if (value instanceof Node) return { ok: true, result: { value: value.nodeName.toLowerCase(), type: "node", byDescription: true } };
        try {
          return { ok: true, result: { value: JSON.parse(JSON.stringify(value)), type: typeof value } };
        } catch {
          return { ok: true, result: { value: String(value), type: typeof value, byDescription: true } };
        }
      } catch (e) {
        return { ok: false, error: String(e?.stack ?? e) };
      }
    },
  });
  let answer;
  try {
    answer = (await bounded(run))?.[0]?.result;
  } catch (e) {
    if (e instanceof BrowserError) throw e;
    throw new BrowserError("BROWSER_PERMISSION", `Chrome does not let extensions evaluate in this frame: ${e.message}`);
  }
  if (!answer) throw new BrowserError("BROWSER_ERROR", "The frame did not answer.");
  if (!answer.ok) throw new BrowserError("BROWSER_EVALUATE_FAILED", answer.error);
  return { value: { tabId: c.tabId, pageId: await currentPageId(ctx.tab), frameId: String(frameId), result: answer.result } };
}

function query(c) {
  return { after: c.after ?? 0, limit: c.limit ?? 100, filter: c.filter ?? null, clear: !!c.clear };
}

export async function consoleRecords(ctx) {
  return { value: { tabId: ctx.command.tabId, ...readRecords(ctx.tab, "console", query(ctx.command)) } };
}

// The network records, or with requestId the one request, its response body included when `body`.
export async function networkRecords(ctx) {
  const c = ctx.command;
  if (!c.requestId) return { value: { tabId: c.tabId, ...readRecords(ctx.tab, "network", query(c)) } };
  const record = networkRecord(ctx.tab, c.requestId);
  if (!record) throw new BrowserError("BROWSER_REQUEST_NOT_FOUND", `No recorded request ${c.requestId} in this tab.`);
  const { started, ...value } = record;
  if (c.body) {
    try {
      const r = await send(ctx.tab, "Network.getResponseBody", { requestId: c.requestId });
      value.bodyBase64Encoded = r.base64Encoded;
      value.bodyTruncated = r.body.length > BODY_MAX_CHARS;
      value.body = value.bodyTruncated ? r.body.slice(0, BODY_MAX_CHARS) : r.body;
      if (value.bodyTruncated) value.bodyLength = r.body.length;
    } catch (e) {
      value.bodyUnavailable = e.message;
    }
  }
  return { value: { tabId: c.tabId, request: value } };
}
