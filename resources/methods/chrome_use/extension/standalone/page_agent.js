// The code that runs inside a page frame, in the extension's isolated world (the page's own scripts
// cannot see or change it). Chrome serialises `pageAgent` for every injection, so it must not use
// anything outside its own body. Element references live here: an element keeps its reference for
// the life of the document, and only references of the latest snapshot are accepted.
export function pageAgent(op, arg) {
  const S = (globalThis.__quorlenAgent ??= { next: 1, byRef: new Map(), refOf: new WeakMap(), current: new Set() });
  const prefix = arg?.framePrefix ?? "";

  const SKIP = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "HEAD", "META", "LINK", "SVG"]);
  const KEEP = new Set(["FORM", "NAV", "MAIN", "HEADER", "FOOTER", "ASIDE", "SECTION", "ARTICLE", "UL", "OL", "LI", "TABLE", "TR", "DIALOG", "FIELDSET", "IFRAME", "FRAME", "H1", "H2", "H3", "H4", "H5", "H6", "IMG"]);
  const ROLES = { A: "link", BUTTON: "button", SELECT: "combobox", TEXTAREA: "textbox", SUMMARY: "button", FORM: "form", NAV: "navigation", MAIN: "main", HEADER: "banner", FOOTER: "contentinfo", ASIDE: "complementary", SECTION: "region", ARTICLE: "article", UL: "list", OL: "list", LI: "listitem", TABLE: "table", TR: "row", DIALOG: "dialog", FIELDSET: "group", IFRAME: "frame", FRAME: "frame", LABEL: "label", P: "paragraph", IMG: "img", OPTION: "option" };
  const INPUT_ROLES = { checkbox: "checkbox", radio: "radio", button: "button", submit: "button", reset: "button", image: "button", range: "slider", number: "spinbutton", search: "searchbox", file: "button" };

  const clean = (t, max = 200) => {
    const s = (t ?? "").replace(/\s+/g, " ").trim();
    return s.length > max ? `${s.slice(0, max - 1)}…` : s;
  };
  const refFor = (el) => {
    let r = S.refOf.get(el);
    if (!r) {
      r = `${prefix}e${S.next++}`;
      S.refOf.set(el, r);
      S.byRef.set(r, new WeakRef(el));
    }
    return r;
  };
  const visible = (el) => {
    if (el.hidden || el.getAttribute("aria-hidden") === "true") return false;
    const cs = getComputedStyle(el);
    if (cs.display === "none" || cs.visibility === "hidden" || cs.visibility === "collapse") return false;
    return true;
  };
  const interactive = (el) => {
    const tag = el.tagName;
    if (tag === "A" && el.hasAttribute("href")) return true;
    if (["BUTTON", "SELECT", "TEXTAREA", "SUMMARY"].includes(tag)) return true;
    if (tag === "INPUT") return el.type !== "hidden";
    if (el.isContentEditable && !el.parentElement?.isContentEditable) return true;
    const role = el.getAttribute("role");
    if (role && /^(button|link|checkbox|radio|tab|menuitem|switch|textbox|combobox|option|slider|searchbox|spinbutton)$/.test(role)) return true;
    if (el.hasAttribute("onclick")) return true;
    const ti = el.getAttribute("tabindex");
    return ti !== null && Number(ti) >= 0;
  };
  const roleOf = (el) => {
    const explicit = el.getAttribute("role");
    if (explicit) return explicit.split(/\s+/)[0];
    const tag = el.tagName;
    if (/^H[1-6]$/.test(tag)) return "heading";
    if (tag === "INPUT") return INPUT_ROLES[el.type] ?? "textbox";
    if (tag === "SELECT" && (el.multiple || el.size > 1)) return "listbox";
    if (el.isContentEditable) return "textbox";
    return ROLES[tag] ?? "generic";
  };
  const nameOf = (el) => {
    const aria = el.getAttribute("aria-label");
    if (aria) return clean(aria, 120);
    const by = el.getAttribute("aria-labelledby");
    if (by) {
      const t = by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
      if (clean(t)) return clean(t, 120);
    }
    if (el.labels?.length) return clean([...el.labels].map((l) => l.innerText).join(" "), 120);
    const tag = el.tagName;
    if (tag === "IMG") return clean(el.alt, 120);
    if (tag === "INPUT" && ["button", "submit", "reset"].includes(el.type)) return clean(el.value, 120);
    if (["A", "BUTTON", "SUMMARY", "OPTION", "LABEL"].includes(tag) || /^H[1-6]$/.test(tag) || ["link", "button", "tab", "menuitem", "option"].includes(el.getAttribute("role"))) {
      return clean(el.innerText ?? el.textContent, 120);
    }
    return clean(el.getAttribute("placeholder") || el.getAttribute("title") || "", 120);
  };
  const describe = (el) => {
    const node = { ref: refFor(el), role: roleOf(el), name: nameOf(el) };
    const tag = el.tagName;
    if (/^H[1-6]$/.test(tag)) node.level = Number(tag[1]);
    if (tag === "A" && el.href) node.href = el.href.length > 160 ? `${el.href.slice(0, 159)}…` : el.href;
    if (tag === "INPUT" || tag === "TEXTAREA") {
      if (tag === "INPUT") node.type = el.type;
      if (el.type === "checkbox" || el.type === "radio") node.checked = el.checked;
      else if (el.type === "password") node.value = el.value ? `(${el.value.length} characters, hidden)` : "";
      else if (el.type !== "file") node.value = clean(el.value, 300);
      if (el.placeholder && node.name !== clean(el.placeholder, 120)) node.placeholder = clean(el.placeholder, 120);
    }
    if (tag === "SELECT") node.value = [...el.selectedOptions].map((o) => o.value);
    if (tag === "OPTION" && el.selected) node.selected = true;
    if (el.isContentEditable && tag !== "INPUT" && tag !== "TEXTAREA") node.value = clean(el.innerText, 300);
    if (el.disabled) node.disabled = true;
    if (el.required) node.required = true;
    if (el.getAttribute("aria-expanded")) node.expanded = el.getAttribute("aria-expanded") === "true";
    return node;
  };

  // Builds the compact tree: interactive and structural elements and visible text; plain wrappers
  // are flattened into their parent. Budgets count nodes and characters of the text form; whatever
  // does not fit is counted, never silently dropped.
  const snapshot = () => {
    const maxNodes = arg.maxNodes || Infinity;
    const maxChars = arg.maxChars || Infinity;
    const onlyInteractive = arg.filter === "interactive";
    const needle = onlyInteractive || !arg.filter ? null : arg.filter.toLowerCase();
    let root = document.body ?? document.documentElement;
    if (arg.selector) {
      try {
        root = document.querySelector(arg.selector);
      } catch (e) {
        return { error: `Invalid selector: ${e.message}` };
      }
      if (!root) return { error: `No element matches selector ${arg.selector}` };
    }
    let nodes = 0;
    let chars = 0;
    let omitted = 0;
    const current = new Set();
    const lines = [];
    const fits = (line) => nodes < maxNodes && chars + line.length + 1 <= maxChars;
    const line = (node, depth) => {
      let s = `${"  ".repeat(depth)}- ${node.role}`;
      if (node.name) s += ` ${JSON.stringify(node.name)}`;
      if (node.ref) s += ` [ref=${node.ref}]`;
      for (const k of ["level", "type", "checked", "selected", "disabled", "required", "expanded"]) {
        if (node[k] !== undefined && !(k === "type" && ["text", node.role].includes(node.type))) s += ` ${k}=${node[k]}`;
      }
      if (node.value !== undefined) s += ` value=${JSON.stringify(node.value)}`;
      if (node.placeholder) s += ` placeholder=${JSON.stringify(node.placeholder)}`;
      if (node.href) s += ` href=${node.href}`;
      return s;
    };
    const emit = (node, depth, out) => {
      const text = line(node, depth);
      if (!fits(text)) {
        omitted++;
        return false;
      }
      nodes++;
      chars += text.length + 1;
      lines.push(text);
      if (node.ref) current.add(node.ref);
      out.push(node);
      return true;
    };
    const matches = (node) => !needle || `${node.role} ${node.name ?? ""} ${node.value ?? ""}`.toLowerCase().includes(needle);
    const walk = (parent, depth, out) => {
      const kids = parent.shadowRoot ? [...parent.shadowRoot.childNodes, ...parent.childNodes] : [...parent.childNodes];
      for (const child of kids) {
        if (child.nodeType === Node.TEXT_NODE) {
          if (onlyInteractive) continue;
          const t = clean(child.textContent, 300);
          if (!t) continue;
          const p = child.parentElement;
          // Text already given as the name of its element (a button, a heading, a field's label).
          if (p && (interactive(p) || (KEEP.has(p.tagName) && nameOf(p) === t) || (p.tagName === "LABEL" && p.control))) continue;
          const node = { role: "text", name: t };
          if (matches(node)) emit(node, depth, out);
          continue;
        }
        if (child.nodeType !== Node.ELEMENT_NODE || SKIP.has(child.tagName.toUpperCase()) || !visible(child)) continue;
        const isInteractive = interactive(child);
        const keep = isInteractive || (!onlyInteractive && KEEP.has(child.tagName));
        if (!keep) {
          walk(child, depth, out);
          continue;
        }
        const node = describe(child);
        if (!matches(node)) {
          walk(child, depth, out);
          continue;
        }
        const placed = emit(node, depth, out);
        const children = [];
        if (child.tagName === "SELECT") {
          for (const o of child.options) {
            const opt = { role: "option", name: clean(o.label || o.text, 120), value: o.value, ...(o.selected ? { selected: true } : {}) };
            if (!placed || !emit(opt, depth + 1, children)) omitted++;
          }
        } else if (!isInteractive || (!node.name && !editable(child))) {
          walk(child, placed ? depth + 1 : depth, placed ? children : out);
        }
        if (placed && children.length) node.children = children;
      }
    };
    const tree = [];
    // A chosen root is itself part of the tree; the whole page starts below <body>.
    walk(arg.selector ? { childNodes: [root], shadowRoot: null } : root, 0, tree);
    S.current = current;
    return {
      text: lines.join("\n"),
      tree,
      nodes,
      omitted,
      truncated: omitted > 0,
      url: location.href,
      title: document.title,
      viewport: { scrollX, scrollY, width: innerWidth, height: innerHeight, documentWidth: document.documentElement.scrollWidth, documentHeight: document.documentElement.scrollHeight },
    };
  };

  const element = (ref) => {
    const el = S.current.has(ref) ? S.byRef.get(ref)?.deref() : null;
    if (!el || !el.isConnected) return null;
    return el;
  };
  const stale = (ref) => ({ error: "stale", message: `Reference ${ref} is not in the current snapshot; take a new snapshot.` });

  // The element's centre in top-level viewport coordinates, scrolled into view first; refuses an
  // element hidden under another one, since input there would land on something else.
  const locate = (ref) => {
    const el = element(ref);
    if (!el) return stale(ref);
    if (!arg.inView) el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
    const rect = [...el.getClientRects()].find((r) => r.width > 0 && r.height > 0);
    if (!rect) return { error: "hidden", message: `Reference ${ref} has no visible box to act on.` };
    const x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    // A second point of one gesture (a drag's destination) must be on screen with the first.
    if (arg.inView && (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight)) {
      return { error: "hidden", message: `Reference ${ref} is not in view together with the drag's start; scroll or use coordinates.` };
    }
    const hit = document.elementFromPoint(x, y);
    if (hit && hit !== el && !el.contains(hit) && !hit.contains(el) && !(el.tagName === "OPTION")) {
      const label = hit.closest("label");
      if (!(label && (label.control === el || label.contains(el)))) {
        return { error: "covered", message: `Reference ${ref} is covered by <${hit.tagName.toLowerCase()}> at its centre; inspect the page.` };
      }
    }
    let ox = 0;
    let oy = 0;
    for (let w = window; w !== w.top; w = w.parent) {
      let fe;
      try {
        fe = w.frameElement;
      } catch {
        fe = null;
      }
      if (!fe) return { error: "cross-origin", message: "Input by reference in a cross-origin frame is not supported; use screenshot coordinates." };
      const fr = fe.getBoundingClientRect();
      ox += fr.left + fe.clientLeft;
      oy += fr.top + fe.clientTop;
    }
    return { x: x + ox, y: y + oy };
  };

  const editable = (el) => el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && !["checkbox", "radio", "button", "submit", "reset", "image", "file", "hidden", "range", "color"].includes(el.type)) || el.isContentEditable;

  const setValue = (el, text) => {
    el.focus();
    if (el.isContentEditable) {
      el.textContent = text;
    } else {
      const proto = el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value").set.call(el, text);
    }
    el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  };

  switch (op) {
    case "snapshot":
      return snapshot();
    case "locate":
      return locate(arg.ref);
    case "viewport":
      return { scrollX, scrollY, width: innerWidth, height: innerHeight, dpr: devicePixelRatio, documentWidth: document.documentElement.scrollWidth, documentHeight: document.documentElement.scrollHeight };
    case "focus": {
      const el = element(arg.ref);
      if (!el) return stale(arg.ref);
      if (arg.editable && !editable(el)) return { error: "not-editable", message: `Reference ${arg.ref} is not an editable field.` };
      el.focus();
      if (arg.editable && !el.isContentEditable) el.setSelectionRange?.(el.value.length, el.value.length);
      return { focused: document.activeElement === el || el.contains(document.activeElement) };
    }
    case "fill": {
      const el = element(arg.ref);
      if (!el) return stale(arg.ref);
      if (!editable(el)) return { error: "not-editable", message: `Reference ${arg.ref} is not an editable field.` };
      if (el.disabled || el.readOnly) return { error: "not-editable", message: `Reference ${arg.ref} is disabled or read-only.` };
      setValue(el, arg.text);
      return { value: el.isContentEditable ? el.innerText : el.type === "password" ? `(${el.value.length} characters, hidden)` : el.value };
    }
    case "select": {
      const el = element(arg.ref);
      if (!el) return stale(arg.ref);
      if (el.tagName !== "SELECT") return { error: "not-select", message: `Reference ${arg.ref} is not a select element.` };
      if (!el.multiple && arg.values.length > 1) return { error: "not-select", message: `Reference ${arg.ref} accepts one value only.` };
      const options = [...el.options];
      const chosen = [];
      for (const v of arg.values) {
        const o = options.find((x) => x.value === v) ?? options.find((x) => clean(x.label || x.text) === clean(v));
        if (!o) return { error: "no-option", message: `No option of ${arg.ref} has the value or label ${JSON.stringify(v)}.` };
        chosen.push(o);
      }
      for (const o of options) o.selected = chosen.includes(o);
      el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      return { value: [...el.selectedOptions].map((o) => o.value) };
    }
    default:
      return { error: "unknown", message: `unknown page operation ${op}` };
  }
}
