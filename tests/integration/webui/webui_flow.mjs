// The web UI as a person meets it: `quorlen-agent ui --browser` serves it, a stand-in xdg-open
// hands its address over, and headless Chromium clicks through it against the real local server,
// a real agent process, the stand-in systemctl and the TLS test gateway.
//
// Run by webui_test.cpp inside its private environment:
//   node webui_flow.mjs <program> <state dir> <gateway> <output dir> <opened log>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";

const { launchChromium } = await import(process.env.QUORLEN_BROWSER_HARNESS);
const [program, state, gateway, outDir, openedLog] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, probe, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const ui = spawn(program, ["ui", "--browser", "--state-dir", state, "--gateway", gateway], {
  stdio: ["ignore", "pipe", "pipe"],
});
let uiOutput = "";
ui.stdout.on("data", (d) => (uiOutput += d));
ui.stderr.on("data", (d) => (uiOutput += d));

let chrome;
try {
  const url = await waitFor("the UI address from xdg-open", () => {
    try {
      return fs.readFileSync(openedLog, "utf8").split("\n")[0];
    } catch {
      return null;
    }
  });
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);

  chrome = await launchChromium();
  const page = await chrome.context.newPage();
  const problems = [];
  // Refused API calls are part of the flow; anything else on the console (a blocked script or
  // style, a script error) is a fault of the page.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(url, { timeout: 15000 });

  const heading = page.locator("#agent-heading");
  const shot = async (name, width, height) => {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(outDir, `${name}-${width}x${height}.png`), fullPage: true, timeout: 10000 });
  };

  // A computer that is not enrolled yet says so and offers both ways to enroll.
  await waitFor("the first status", async () => (await heading.textContent()) === "這台電腦尚未註冊");
  assert.equal(await page.locator("#service-actions").isHidden(), true);
  assert.equal(await page.locator("#fact-gateway").textContent(), "可連線");
  await shot("not-enrolled", 1280, 800);
  await shot("not-enrolled", 390, 844);
  await page.setViewportSize({ width: 1280, height: 800 });

  // An empty token is caught on the page; the label stays tied to its field.
  await page.getByRole("button", { name: "以 Token 註冊" }).click();
  assert.equal(await page.getByLabel("API Token").getAttribute("aria-invalid"), "true");

  // A token the gateway refuses: the person reads why, in words, with the details below.
  await page.getByLabel("API Token").fill("expired-token");
  await page.getByRole("button", { name: "以 Token 註冊" }).click();
  // The answer appears in the card the person works in.
  const notice = page.locator("#enroll-card .notice");
  await waitFor("the refusal", async () => (await notice.count()) > 0 && !(await notice.isHidden()));
  assert.equal(await notice.getAttribute("role"), "alert");
  assert.equal(await page.locator("#enroll-card .notice-title").textContent(), "註冊沒有完成");
  assert.match(await page.locator("#enroll-card .notice-text").textContent(), /Token/);
  assert.doesNotMatch(await page.content(), /expired-token/, "the token is not echoed into the page");
  await shot("enroll-refused", 1280, 800);
  await shot("enroll-refused", 390, 844);
  await page.setViewportSize({ width: 1280, height: 800 });

  // The right token enrolls the computer; the machine id appears and the agent can start.
  await page.getByLabel("API Token").fill("enroll-token-good");
  await page.getByLabel("裝置名稱").fill("Test desk");
  await page.getByRole("button", { name: "以 Token 註冊" }).click();
  await waitFor("the enrollment", async () => (await heading.textContent()) === "Agent 已停止");
  assert.match(await page.locator("#agent-card .notice-title").textContent(), /machine-7/);
  assert.equal(await page.locator("#fact-machine-note").textContent(), "machine-7");
  assert.equal(await page.locator("#enroll-card").isHidden(), true);
  assert.equal(await page.getByLabel("API Token").isVisible(), false, "the token field is gone with the card");
  assert.equal(await page.getByLabel("API Token").inputValue(), "", "and the token is not kept in it");

  // Start: a real agent process appears; the page says it runs and names its process.
  await page.getByRole("button", { name: "啟動", exact: true }).click();
  await waitFor("the running agent", async () => (await heading.textContent()) === "Agent 執行中", 20000);
  const note = await page.locator("#fact-running-note").textContent();
  const pid = Number(/\d+/.exec(note)[0]);
  assert.ok(alive(pid), `agent ${pid} runs`);
  assert.match(fs.readFileSync(`/proc/${pid}/cmdline`, "utf8"), /run\0--state-dir\0/);
  assert.equal(await page.locator("#agent-card .notice-title").textContent(), "Agent 已啟動。");
  assert.equal(await page.evaluate(() => document.activeElement.id), "btn-restart", "focus moves to a visible control");
  await waitFor("the announcement", async () => (await page.locator("#live").textContent()) === "Agent 已啟動。");
  await shot("running", 1280, 800);
  await shot("running", 390, 844);
  // Readable on the narrowest phones: nothing runs off the side at 320 px.
  await page.setViewportSize({ width: 320, height: 640 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth), "no sideways scrolling at 320 px");
  await page.screenshot({ path: path.join(outDir, "running-320x640.png"), fullPage: true, timeout: 10000 });
  await page.setViewportSize({ width: 1280, height: 800 });

  // The fleet link opens the gateway's page in the system browser, not in this window.
  await page.locator("#fleet-link").click();
  await waitFor("the fleet page", () => fs.readFileSync(openedLog, "utf8").includes(`${gateway}/\n`));

  // Stop: the process is gone.
  await page.getByRole("button", { name: "停止", exact: true }).click();
  await waitFor("the stopped agent", async () => (await heading.textContent()) === "Agent 已停止", 20000);
  await waitFor("the agent's exit", () => !alive(pid), 10000);

  // Autostart through the stand-in systemctl, by keyboard: focus the switch, press Space.
  const sw = page.getByRole("switch", { name: "登入時自動啟動" });
  await sw.focus();
  await page.keyboard.press("Space");
  await waitFor("autostart on", async () => (await sw.getAttribute("aria-checked")) === "true");
  await sw.focus();
  await page.keyboard.press("Enter");
  await waitFor("autostart off", async () => (await sw.getAttribute("aria-checked")) === "false");

  // Account sign-in: the page asks for the browser, the gateway's authorization page sends the
  // browser back to the local callback, and the page notices by itself.
  await page.getByRole("button", { name: "在瀏覽器中登入" }).click();
  const authorize = await waitFor("the authorization page", () => {
    const lines = fs.readFileSync(openedLog, "utf8").split("\n");
    return lines.find((line) => line.startsWith(`${gateway}/oauth/authorize?`));
  });
  assert.ok(authorize.startsWith(`${gateway}/oauth/authorize?`), authorize);
  const callback = await new Promise((resolve, reject) => {
    const request = https.get(authorize, { ca: fs.readFileSync(process.env.SSL_CERT_FILE) }, (answer) => {
      answer.resume();
      resolve(answer.headers.location);
    });
    request.on("error", reject);
    request.setTimeout(10000, () => request.destroy(new Error("authorization page timed out")));
  });
  const tab = await chrome.context.newPage();
  await tab.setViewportSize({ width: 1280, height: 800 });
  await tab.goto(callback, { timeout: 15000 });
  assert.equal(await tab.locator("h1").textContent(), "登入完成");
  await tab.screenshot({ path: path.join(outDir, "sign-in-complete-1280x800.png"), timeout: 10000 });
  await tab.setViewportSize({ width: 390, height: 844 });
  await tab.screenshot({ path: path.join(outDir, "sign-in-complete-390x844.png"), timeout: 10000 });
  await tab.close();
  await waitFor("the signed-in account", async () => (await page.locator("#fact-account").textContent()) === "已登入", 20000);
  await page.getByRole("button", { name: "登出帳號" }).click();
  await waitFor("the signed-out account", async () => (await page.locator("#fact-account").textContent()) === "未登入");

  // An update check that cannot be answered is shown as a failure, not as "up to date".
  await page.getByRole("button", { name: "檢查更新" }).click();
  const updateTitle = page.locator("#update-card .notice-title");
  await waitFor("the update answer", async () => (await updateTitle.count()) > 0 && (await updateTitle.textContent()) === "無法檢查更新");
  assert.match(await page.locator("#update-card .notice-text").textContent(), /無法取得更新資訊/);
  await shot("update-failed", 1280, 800);

  // Dark mode follows the system.
  await page.emulateMedia({ colorScheme: "dark" });
  await shot("dark", 1280, 800);
  await shot("dark", 390, 844);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, "rgb(15, 22, 21)");

  assert.deepEqual(problems, [], "no script errors and no blocked resources");
  console.log("web UI flow: ok");
} finally {
  // The program first: nothing below may leave it running.
  ui.kill("SIGTERM");
  await Promise.race([new Promise((resolve) => ui.once("exit", resolve)), sleep(5000)]);
  if (ui.exitCode === null && ui.signalCode === null) ui.kill("SIGKILL");
  if (uiOutput) console.log("ui said:", uiOutput.trim());
  await chrome?.close().catch((e) => console.log("closing Chromium:", e.message));
}
