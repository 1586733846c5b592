// Starts Debian's Chromium headless for a test and connects playwright-core to it over the DevTools
// protocol. The test owns the process: close() ends it (by its pid) and removes the fresh profile.
//
//   const browser = await launchChromium({ args: ["--load-extension=/path"] });
//   const page = await browser.context.newPage();
//   ...
//   await browser.close();
//
// Every wait is bounded; a Chromium that does not come up within `startTimeoutMs` fails the launch
// with the tail of its own output.
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export { chromium };

// The flags every test browser gets: no GPU, no QUIC, and none of the background traffic that this
// machine's closed network would refuse.
export const BASE_FLAGS = [
  "--headless=new",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The browser on PATH (or QUORLEN_CHROMIUM), as a user's machine would have it.
export function findChromium() {
  if (process.env.QUORLEN_CHROMIUM) return process.env.QUORLEN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      const found = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
      if (found) return found;
    } catch {
      // not on PATH: try the next name
    }
  }
  return null;
}

// Chromium refuses to start as root with its sandbox on; users are not root, so only then is it off.
export function sandboxFlags() {
  return process.getuid?.() === 0 ? ["--no-sandbox"] : [];
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function readDevToolsPort(profile, child, output, deadline) {
  const file = path.join(profile, "DevToolsActivePort");
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`Chromium exited with ${child.exitCode}:\n${output.join("")}`);
    try {
      const [port, wsPath] = fs.readFileSync(file, "utf8").split("\n");
      if (port && wsPath) return { port: Number(port), wsPath };
    } catch {
      // not written yet
    }
    await sleep(50);
  }
  throw new Error(`Chromium did not open its DevTools port in time:\n${output.slice(-20).join("")}`);
}

// Whether a process of the group still runs; zombies do not count (a container's first process
// may never reap the browser's helpers once they are orphaned).
function groupAlive(pgid) {
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[2]) === pgid && fields[0] !== "Z") return true;
  }
  return false;
}

async function waitExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return true;
  let timer;
  const exited = await Promise.race([
    new Promise((resolve) => child.once("exit", () => resolve(true))),
    new Promise((resolve) => (timer = setTimeout(() => resolve(false), ms))),
  ]);
  clearTimeout(timer);
  return exited;
}

// Options: args (extra flags), executable, profile (a user-data folder to use and keep; default a
// fresh one that close() removes), startTimeoutMs (default 30000), url (first page, default
// about:blank). Returns { browser, context, cdpUrl, profile, pid, output, close }.
export async function launchChromium(options = {}) {
  const executable = options.executable ?? findChromium();
  if (!executable) throw new Error("chromium is not installed (scripts/install-deps.sh installs it)");
  // A profile the caller names outlives the browser (to start it again on the same profile).
  const ownProfile = !options.profile;
  const profile = options.profile ?? fs.mkdtempSync(path.join(os.tmpdir(), "quorlen-chromium-"));
  const args = [
    ...BASE_FLAGS,
    ...sandboxFlags(),
    `--user-data-dir=${profile}`,
    "--remote-debugging-port=0",
    ...(options.args ?? []),
    options.url ?? "about:blank",
  ];
  // Its own process group: Debian's /usr/bin/chromium is a shell script that runs the browser as
  // its child, so the whole group is what this launch started and what close() ends.
  const child = spawn(executable, args, { stdio: ["ignore", "pipe", "pipe"], detached: true });
  const output = [];
  const keep = (d) => {
    output.push(d.toString());
    if (output.length > 200) output.shift();
  };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);

  const close = async () => {
    await browser?.close().catch(() => {});
    const signalGroup = (signal) => {
      try {
        process.kill(-child.pid, signal);
      } catch {
        // the group is gone already
      }
    };
    signalGroup("SIGTERM");
    if (!(await waitExit(child, 5000))) signalGroup("SIGKILL");
    await waitExit(child, 5000);
    // The browser itself may outlive the wrapper script by a moment.
    for (let i = 0; i < 50 && groupAlive(child.pid); i++) await sleep(100);
    if (groupAlive(child.pid)) signalGroup("SIGKILL");
    // Chromium's crash handler leaves the group and lingers with the output pipes for seconds.
    child.stdout.destroy();
    child.stderr.destroy();
    if (ownProfile) fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    else fs.rmSync(path.join(profile, "DevToolsActivePort"), { force: true });
  };

  let browser;
  try {
    const deadline = Date.now() + (options.startTimeoutMs ?? 30000);
    const { port, wsPath } = await readDevToolsPort(profile, child, output, deadline);
    const cdpUrl = `ws://127.0.0.1:${port}${wsPath}`;
    browser = await chromium.connectOverCDP(cdpUrl, { timeout: Math.max(1000, deadline - Date.now()) });
    return { browser, context: browser.contexts()[0], cdpUrl, profile, pid: child.pid, output, close };
  } catch (e) {
    await close();
    throw e;
  }
}
