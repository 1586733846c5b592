// The harness itself: Debian's Chromium starts headless, loads a page served on loopback, takes a
// click and a screenshot, and goes away with its profile when closed.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { test } from "node:test";

const { launchChromium } = await import(process.env.QUORLEN_BROWSER_HARNESS);

const PAGE = `<!doctype html><title>harness</title>
<button id="b" onclick="document.getElementById('out').textContent = 'clicked'">Press</button>
<p id="out">waiting</p>`;

test("Chromium starts headless, serves a loopback page, a click and a screenshot", async () => {
  const server = http.createServer((req, res) => res.end(PAGE));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const chrome = await launchChromium();
  try {
    const page = await chrome.context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { timeout: 15000 });
    await page.click("#b", { timeout: 5000 });
    assert.equal(await page.textContent("#out"), "clicked");
    const png = await page.screenshot({ timeout: 10000 });
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  } finally {
    await chrome.close();
    server.closeAllConnections();
    server.close();
  }
  assert.equal(fs.existsSync(chrome.profile), false, "the profile folder is removed");
});
