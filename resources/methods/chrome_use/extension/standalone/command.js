// One claimed command while it runs: its deadline, the bridge's permission for late input, and the
// failures a command can end with. A command never acts after its expiry: every wait is cut at the
// deadline, and input asks the bridge first whether the command is still wanted.
import { exchange } from "./bridge.js";

// Results must reach the bridge before its own deadline for the request, which matches expiresAt.
const RESULT_MARGIN_MS = 1000;

// An expected failure, posted to the bridge as {"error": {"code", "message"}}.
export class BrowserError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

// The command is no longer wanted (cancelled, expired on the bridge, or claimed by an older bridge
// incarnation): drop it without acting and without a result.
export class Dropped extends Error {}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

export class CommandContext {
  constructor(command, browserId, epoch) {
    this.command = command;
    this.browserId = browserId;
    this.epoch = epoch;
    this.expiresAt = Number(command.expiresAt);
    this.deadline = this.expiresAt - RESULT_MARGIN_MS;
    this.tab = null; // the native tab number, once the command names a tab
  }

  remaining() {
    return this.deadline - Date.now();
  }

  expired() {
    return !(Date.now() < this.expiresAt);
  }

  // Before input that must not run late: refuses past the deadline, and drops the command when the
  // bridge no longer holds it as claimed (cancelled or expired there).
  async beforeInput() {
    if (this.remaining() <= 0) {
      throw new BrowserError("BROWSER_EXPIRED", "The command expired before its input was sent; nothing was done.");
    }
    const reply = await exchange(
      { action: "check", browserId: this.browserId, id: this.command.id, epoch: this.epoch },
      Math.max(1000, Math.min(5000, this.remaining())),
    );
    if (reply.allowed !== true) throw new Dropped();
  }

  // Runs `promise` but gives up at the deadline (plus `slackMs`) with `onTimeout()` (a value or a
  // thrown error).
  async bounded(promise, onTimeout, slackMs = 0) {
    let timer;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        try {
          resolve(onTimeout());
        } catch (e) {
          reject(e);
        }
      }, Math.max(0, this.remaining() + slackMs));
    });
    try {
      return await Promise.race([promise, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }
}

export function timeoutError(what) {
  return new BrowserError(
    "BROWSER_TIMEOUT",
    `${what} did not finish before the command expired; it may still complete. Inspect before repeating.`,
  );
}

// "UUID:nativeId" of this browser, as the bridge routed it, to the native tab number.
export function parseTabId(tabId, browserId) {
  const match = /^([0-9a-fA-F-]{36}):(\d+)$/.exec(tabId ?? "");
  if (!match || match[1] !== browserId) {
    throw new BrowserError("BROWSER_TAB_INVALID", "Use the exact tabId returned by tabs.");
  }
  return Number(match[2]);
}

export function tabHandle(browserId, nativeId) {
  return `${browserId}:${nativeId}`;
}

// Any failure as the error object of a result; messages of Chrome's own errors are kept.
export function errorResult(e) {
  if (e instanceof BrowserError) return { error: { code: e.code, message: e.message } };
  return { error: { code: "BROWSER_ERROR", message: String(e?.message ?? e ?? "Browser operation failed") } };
}
