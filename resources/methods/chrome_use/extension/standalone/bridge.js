// The extension's side of the loopback bridge: one authenticated POST per browser-control message.
// The endpoint, token and protocol number come from config.js, which the agent writes beside these
// files when it pairs the extension; the token is sent only to that loopback endpoint.
import { CONFIG } from "./config.js";

export const PROTOCOL = 2;

// A reply the bridge refused (HTTP status other than 200), kept apart from transport failures.
export class BridgeRefused extends Error {
  constructor(status, body) {
    super(`bridge answered ${status}`);
    this.status = status;
    this.body = body;
  }
}

// The token goes to the loopback bridge only, whatever config.js says.
export function paired() {
  return /^http:\/\/127\.0\.0\.1:\d{1,5}$/.test(CONFIG?.endpoint ?? "") && typeof CONFIG?.token === "string" && CONFIG.protocol === PROTOCOL;
}

// Posts one message to /browser-control and returns the reply object. `timeoutMs` bounds the whole
// exchange (a poll waits up to 20 s on the bridge side, so its caller passes more than that).
export async function exchange(message, timeoutMs) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(`${CONFIG.endpoint}/browser-control`, {
      method: "POST",
      headers: { Authorization: `Bearer ${CONFIG.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(message),
      cache: "no-store",
      credentials: "omit",
      signal: abort.signal,
    });
    const body = await response.json().catch(() => null);
    if (response.status !== 200) throw new BridgeRefused(response.status, body);
    if (body === null || typeof body !== "object") throw new Error("bridge reply is not a JSON object");
    return body;
  } finally {
    clearTimeout(timer);
  }
}
