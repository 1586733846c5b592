// Input: trusted mouse, wheel and keyboard events through the debugger, at an element's reference
// or at a point of a viewport screenshot, plus filling fields, choosing options and answering
// dialogs. Every action asks the bridge once, right before its first event, whether it may still run.
import { BrowserError, sleep } from "./command.js";
import { inFrame, parseRef, screenshotPoint } from "./observe.js";
import { currentPageId, dialogHandled, lastPageId, onDialog, openDialog, send } from "./session.js";

const BUTTONS = { left: 1, right: 2, middle: 4 };

async function pointOf(ctx, ref, x, y) {
  if (ref) {
    const { frameId } = parseRef(ref);
    return inFrame(ctx.tab, frameId, "locate", { ref });
  }
  return screenshotPoint(ctx, ctx.command.screenshotId, x, y);
}

// Input into a page can open a JavaScript dialog, which holds the event until someone answers it:
// the action then reports the dialog instead of waiting for an answer that only `dialog` can give.
async function untilDialog(ctx, work) {
  work.catch(() => {}); // still pending when a dialog answers first; its end is of no interest then
  let stop;
  const opened = new Promise((resolve) => (stop = onDialog(ctx.tab, resolve)));
  try {
    const done = await ctx.bounded(
      Promise.race([work.then(() => null), opened]),
      () => ({ pending: true }),
    );
    if (done?.pending) return { inputPending: true };
    return done ? { dialog: done } : {};
  } finally {
    stop();
  }
}

function mouse(tab, type, point, extra = {}) {
  return send(tab, "Input.dispatchMouseEvent", { type, x: point.x, y: point.y, ...extra });
}

async function press(ctx, point, { button = "left", clickCount = 1, holdMs = 0 }) {
  const tab = ctx.tab;
  await mouse(tab, "mouseMoved", point);
  for (let n = 1; n <= clickCount; n++) {
    await mouse(tab, "mousePressed", point, { button, buttons: BUTTONS[button], clickCount: n });
    if (holdMs) await sleep(Math.min(holdMs, ctx.remaining()));
    await mouse(tab, "mouseReleased", point, { button, buttons: 0, clickCount: n });
  }
}

// What every input result says: where it went and which page the tab shows afterwards.
async function after(ctx, extra) {
  await sleep(50);
  let pageId;
  try {
    pageId = openDialog(ctx.tab) ? lastPageId(ctx.tab) : await ctx.bounded(currentPageId(ctx.tab), () => lastPageId(ctx.tab));
  } catch {
    pageId = lastPageId(ctx.tab);
  }
  return { value: { tabId: ctx.command.tabId, pageId, ...extra } };
}

export async function click(ctx) {
  const c = ctx.command;
  const point = await pointOf(ctx, c.ref, c.x, c.y);
  await ctx.beforeInput();
  const outcome = await untilDialog(ctx, press(ctx, point, c));
  return after(ctx, { clicked: true, ref: c.ref, x: point.x, y: point.y, button: c.button ?? "left", ...outcome });
}

export async function hover(ctx) {
  const c = ctx.command;
  const point = await pointOf(ctx, c.ref, c.x, c.y);
  await ctx.beforeInput();
  const outcome = await untilDialog(ctx, mouse(ctx.tab, "mouseMoved", point));
  return after(ctx, { hovered: true, ref: c.ref, x: point.x, y: point.y, ...outcome });
}

export async function scroll(ctx) {
  const c = ctx.command;
  const point = await pointOf(ctx, c.ref, c.x, c.y);
  await ctx.beforeInput();
  const deltaX = c.deltaX ?? 0;
  const deltaY = c.deltaY ?? 0;
  if (deltaX || deltaY) await mouse(ctx.tab, "mouseWheel", point, { deltaX, deltaY });
  await sleep(100); // wheel scrolling is applied asynchronously by the compositor
  const { frameId } = c.ref ? parseRef(c.ref) : { frameId: 0 };
  const viewport = await inFrame(ctx.tab, frameId, "viewport", {});
  return after(ctx, { scrolled: true, ref: c.ref, deltaX, deltaY, scrollX: viewport.scrollX, scrollY: viewport.scrollY });
}

// Drags with the mouse; an HTML drag-and-drop that the page starts is carried through the
// debugger's drag interception, since Chrome starts no native drag from synthetic mouse events.
export async function drag(ctx) {
  const c = ctx.command;
  const from = await pointOf(ctx, c.ref, c.x, c.y);
  const to = c.toRef ? await inFrame(ctx.tab, parseRef(c.toRef).frameId, "locate", { ref: c.toRef, inView: true }) : await screenshotPoint(ctx, c.screenshotId, c.toX, c.toY);
  await ctx.beforeInput();
  const button = c.button ?? "left";
  const tab = ctx.tab;
  let dragData = null;
  const listener = (source, method, params) => {
    if (source.tabId === tab && method === "Input.dragIntercepted") dragData = params.data;
  };
  chrome.debugger.onEvent.addListener(listener);
  await send(tab, "Input.setInterceptDrags", { enabled: true });
  try {
    await mouse(tab, "mouseMoved", from);
    await mouse(tab, "mousePressed", from, { button, buttons: BUTTONS[button], clickCount: 1 });
    if (c.holdMs) await sleep(Math.min(c.holdMs, ctx.remaining()));
    const steps = 10;
    for (let i = 1; i <= steps && !dragData; i++) {
      const p = { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps };
      await mouse(tab, "mouseMoved", p, { button, buttons: BUTTONS[button] });
      if (i === 1) await sleep(30); // the page's dragstart is reported asynchronously
    }
    if (dragData) {
      for (const type of ["dragEnter", "dragOver", "drop"]) {
        await send(tab, "Input.dispatchDragEvent", { type, x: to.x, y: to.y, data: dragData, modifiers: 0 });
      }
    }
    await mouse(tab, "mouseReleased", to, { button, buttons: 0, clickCount: 1 });
  } finally {
    chrome.debugger.onEvent.removeListener(listener);
    send(tab, "Input.setInterceptDrags", { enabled: false }).catch(() => {});
  }
  return after(ctx, { dragged: true, from, to, ref: c.ref, toRef: c.toRef, dataTransfer: !!dragData });
}

export async function fill(ctx) {
  const c = ctx.command;
  const { frameId } = parseRef(c.ref);
  await ctx.beforeInput();
  const answer = await inFrame(ctx.tab, frameId, "fill", { ref: c.ref, text: c.text });
  return after(ctx, { filled: true, ref: c.ref, value: answer.value });
}

export async function select(ctx) {
  const c = ctx.command;
  const { frameId } = parseRef(c.ref);
  await ctx.beforeInput();
  const answer = await inFrame(ctx.tab, frameId, "select", { ref: c.ref, values: c.values });
  return after(ctx, { selected: answer.value, ref: c.ref });
}

// Keys by their DOM names; a single character stands for itself.
const KEYS = {
  Enter: [13, "Enter", "\r"], Tab: [9, "Tab"], Escape: [27, "Escape"], Backspace: [8, "Backspace"],
  Delete: [46, "Delete"], Space: [32, "Space", " "], " ": [32, "Space", " "], ArrowUp: [38, "ArrowUp"],
  ArrowDown: [40, "ArrowDown"], ArrowLeft: [37, "ArrowLeft"], ArrowRight: [39, "ArrowRight"], Home: [36, "Home"],
  End: [35, "End"], PageUp: [33, "PageUp"], PageDown: [34, "PageDown"], Insert: [45, "Insert"],
};
for (let i = 1; i <= 12; i++) KEYS[`F${i}`] = [111 + i, `F${i}`];
const MODIFIERS = { Alt: 1, Control: 2, Ctrl: 2, Meta: 4, Cmd: 4, Command: 4, Shift: 8 };

function keyDefinition(name) {
  if (KEYS[name]) {
    const [code, codeName, text] = KEYS[name];
    return { key: name === "Space" ? " " : name, code: codeName, windowsVirtualKeyCode: code, text };
  }
  if ([...name].length === 1) {
    const upper = name.toUpperCase();
    const letter = /^[A-Z]$/.test(upper);
    const digit = /^[0-9]$/.test(name);
    return {
      key: name,
      code: letter ? `Key${upper}` : digit ? `Digit${name}` : "",
      windowsVirtualKeyCode: letter || digit ? upper.charCodeAt(0) : 0,
      text: name,
    };
  }
  throw new BrowserError("BROWSER_INVALID_INPUT", `Unknown key ${JSON.stringify(name)}; use a DOM key name such as Enter, Tab, ArrowDown or a single character, with modifiers joined by "+".`);
}

function parseChord(text) {
  const parts = text === "+" ? ["+"] : text.split("+").filter((p, i, all) => p !== "" || i === all.length - 1);
  const keyName = parts.pop() || "+";
  let modifiers = 0;
  for (const m of parts) {
    if (!MODIFIERS[m]) throw new BrowserError("BROWSER_INVALID_INPUT", `Unknown modifier ${JSON.stringify(m)}; use Alt, Control, Meta or Shift.`);
    modifiers |= MODIFIERS[m];
  }
  return { def: keyDefinition(keyName), modifiers };
}

async function sendKey(ctx, def, modifiers, holdMs = 0) {
  const withText = def.text && !(modifiers & (MODIFIERS.Control | MODIFIERS.Alt | MODIFIERS.Meta));
  const base = { key: def.key, code: def.code, windowsVirtualKeyCode: def.windowsVirtualKeyCode, modifiers };
  await send(ctx.tab, "Input.dispatchKeyEvent", { type: withText ? "keyDown" : "rawKeyDown", ...base, ...(withText ? { text: def.text, unmodifiedText: def.text } : {}) });
  if (holdMs) await sleep(Math.min(holdMs, ctx.remaining()));
  await send(ctx.tab, "Input.dispatchKeyEvent", { type: "keyUp", ...base });
}

export async function key(ctx) {
  const c = ctx.command;
  const { def, modifiers } = parseChord(c.key);
  if (c.ref) await inFrame(ctx.tab, parseRef(c.ref).frameId, "focus", { ref: c.ref });
  await ctx.beforeInput();
  const outcome = await untilDialog(ctx, sendKey(ctx, def, modifiers, c.holdMs ?? 0));
  return after(ctx, { pressed: c.key, ref: c.ref, ...outcome });
}

// Types text key by key into the focused reference (characters without a key of their own are
// inserted as text), so pages see the keyboard events a person would cause.
export async function type(ctx) {
  const c = ctx.command;
  await inFrame(ctx.tab, parseRef(c.ref).frameId, "focus", { ref: c.ref, editable: true });
  await ctx.beforeInput();
  const work = (async () => {
    for (const ch of c.text) {
      if (ctx.remaining() <= 0) throw new BrowserError("BROWSER_TIMEOUT", "Typing stopped at the command's expiry; part of the text was typed. Inspect before repeating.");
      if (ch === "\n") await sendKey(ctx, keyDefinition("Enter"), 0);
      else if (/^[\x20-\x7e]$/.test(ch)) await sendKey(ctx, keyDefinition(ch), 0);
      else await send(ctx.tab, "Input.insertText", { text: ch });
    }
  })();
  const outcome = await untilDialog(ctx, work);
  return after(ctx, { typed: [...c.text].length, ref: c.ref, ...outcome });
}

export async function dialog(ctx) {
  const c = ctx.command;
  const open = openDialog(ctx.tab);
  if (!open) throw new BrowserError("BROWSER_NO_DIALOG", "No JavaScript dialog is open in this tab.");
  await ctx.beforeInput();
  const params = { accept: c.accept };
  if (open.type === "prompt" && c.text !== undefined && c.text !== null) params.promptText = c.text;
  await send(ctx.tab, "Page.handleJavaScriptDialog", params);
  dialogHandled(ctx.tab);
  return after(ctx, { handled: open.type, message: open.message, accepted: c.accept });
}
