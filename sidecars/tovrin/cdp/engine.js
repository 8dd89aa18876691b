// The automation layer's page side. It runs in an isolated world of each
// frame, so the page's own scripts can neither see it nor change the DOM
// methods it calls. Every element is found again for every call.
//
// A locator is a list of steps applied to the frame's document in turn:
//   {css: "selector"}             CSS with :visible, :has-text("..."),
//                                 :nth-match(list, n) and the "xpath=" prefix
//   {nth: n}                      the n-th match (from 0; -1 is the last)
//   {role, names, exact}          elements of an ARIA role by accessible name
// Answers are plain JSON: {wait: reason} while an action cannot happen yet,
// {error: message} when it never will.
// Installed with every new document of a frame, and again on demand: the
// first one to run wins.
globalThis.tovrin ??= (() => {
  'use strict';

  const collapse = (text) => String(text).replace(/\s+/g, ' ').trim();

  class SelectorError extends Error {}

  // ---- selector parsing -------------------------------------------------

  // Splits `text` at top-level occurrences of `separator` (outside quotes,
  // brackets and parentheses).
  function splitTopLevel(text, separator) {
    const parts = [];
    let depth = 0, quote = '', start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\\') { i++; continue; }
      if (quote) { if (c === quote) quote = ''; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(' || c === '[') depth++;
      else if (c === ')' || c === ']') depth--;
      else if (c === separator && depth === 0) { parts.push(text.slice(start, i)); start = i + 1; }
    }
    if (quote || depth !== 0) throw new SelectorError('unbalanced quotes or brackets');
    parts.push(text.slice(start));
    return parts;
  }

  // The text between the parentheses that open at `open`; returns [text, index after ")"].
  function parenthesised(text, open) {
    let depth = 0, quote = '';
    for (let i = open; i < text.length; i++) {
      const c = text[i];
      if (c === '\\') { i++; continue; }
      if (quote) { if (c === quote) quote = ''; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')' && --depth === 0) return [text.slice(open + 1, i), i + 1];
    }
    throw new SelectorError('unbalanced parentheses');
  }

  function unquote(text) {
    const t = text.trim();
    if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0])
      return t.slice(1, -1).replace(/\\(.)/g, '$1');
    return t;
  }

  // One compound selector: its native CSS and our pseudo-classes.
  function parseCompound(text) {
    const compound = { native: '', customs: [] };
    let native = '';
    let quote = '', depth = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\\') { native += text.slice(i, i + 2); i++; continue; }
      if (quote) { if (c === quote) quote = ''; native += c; continue; }
      if (c === '"' || c === "'") { quote = c; native += c; continue; }
      if (c === '[' || c === '(') depth++;
      if (c === ']' || c === ')') depth--;
      if (c === ':' && depth === 0 && text[i + 1] !== ':' && text[i - 1] !== ':') {
        const rest = text.slice(i + 1);
        if (/^visible(?![\w-])/.test(rest)) {
          compound.customs.push({ kind: 'visible' });
          i += 'visible'.length;
          continue;
        }
        const m = /^(has-text|nth-match)\(/.exec(rest);
        if (m) {
          const [arg, after] = parenthesised(text, i + 1 + m[1].length);
          if (m[1] === 'has-text') {
            compound.customs.push({ kind: 'hasText', text: collapse(unquote(arg)).toLowerCase() });
          } else {
            const cut = arg.lastIndexOf(',');
            const n = cut < 0 ? NaN : Number(arg.slice(cut + 1).trim());
            if (!Number.isInteger(n) || n < 1) throw new SelectorError(':nth-match needs a selector list and a position from 1');
            compound.customs.push({ kind: 'nthMatch', list: parseList(arg.slice(0, cut)), n });
          }
          i = after - 1;
          continue;
        }
      }
      native += c;
    }
    compound.native = native.trim();
    return compound;
  }

  // One complex selector: compounds with the combinator before each.
  function parseComplex(text) {
    const chain = [];
    let current = '', combinator = '', pendingSpace = false;
    let depth = 0, quote = '';
    const flush = () => {
      if (!current.trim()) return;
      chain.push({ combinator: chain.length ? (combinator || ' ') : '', compound: parseCompound(current) });
      current = ''; combinator = '';
    };
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\\') { current += text.slice(i, i + 2); i++; continue; }
      if (quote) { if (c === quote) quote = ''; current += c; continue; }
      if (depth === 0 && /\s/.test(c)) { pendingSpace = true; continue; }
      if (depth === 0 && (c === '>' || c === '+' || c === '~')) {
        flush();
        if (!chain.length) throw new SelectorError('a combinator needs an element before it');
        combinator = c; pendingSpace = false;
        continue;
      }
      if (pendingSpace && current) { flush(); }
      pendingSpace = false;
      if (c === '"' || c === "'") quote = c;
      if (c === '[' || c === '(') depth++;
      if (c === ']' || c === ')') depth--;
      current += c;
    }
    flush();
    if (!chain.length || combinator) throw new SelectorError('empty selector');
    const custom = chain.some((link) => link.compound.customs.length > 0);
    // Every native part must be valid CSS by itself.
    for (const link of chain) if (link.compound.native) document.createDocumentFragment().querySelector(link.compound.native);
    return { text: text.trim(), chain, custom };
  }

  function parseList(text) {
    return splitTopLevel(text, ',').map(parseComplex);
  }

  const parsedCache = new Map();
  function parseSelector(text) {
    let parsed = parsedCache.get(text);
    if (!parsed) {
      try {
        parsed = parseList(text);
      } catch (e) {
        throw new SelectorError(`invalid selector "${text}": ${e.message}`);
      }
      parsedCache.set(text, parsed);
    }
    return parsed;
  }

  // ---- matching ---------------------------------------------------------

  function isVisible(el) {
    const style = el.ownerDocument.defaultView.getComputedStyle(el);
    if (style.visibility !== 'visible') return false;
    const rect = el.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  }

  function elementText(el) {
    return collapse(el.textContent || '').toLowerCase();
  }

  function matchesCompound(el, compound, root) {
    if (compound.native && !el.matches(compound.native)) return false;
    for (const custom of compound.customs) {
      if (custom.kind === 'visible' && !isVisible(el)) return false;
      if (custom.kind === 'hasText' && !elementText(el).includes(custom.text)) return false;
      if (custom.kind === 'nthMatch' && queryList(root, custom.list)[custom.n - 1] !== el) return false;
    }
    return true;
  }

  function matchesChain(el, chain, i, root) {
    if (!matchesCompound(el, chain[i].compound, root)) return false;
    if (i === 0) return true;
    switch (chain[i].combinator) {
      case '>': return !!el.parentElement && matchesChain(el.parentElement, chain, i - 1, root);
      case '+': return !!el.previousElementSibling && matchesChain(el.previousElementSibling, chain, i - 1, root);
      case '~':
        for (let p = el.previousElementSibling; p; p = p.previousElementSibling)
          if (matchesChain(p, chain, i - 1, root)) return true;
        return false;
      default:
        for (let p = el.parentElement; p; p = p.parentElement)
          if (matchesChain(p, chain, i - 1, root)) return true;
        return false;
    }
  }

  function documentOrder(elements) {
    const unique = [...new Set(elements)];
    unique.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    return unique;
  }

  function queryComplex(scope, complex) {
    if (!complex.custom) return [...scope.querySelectorAll(complex.text)];
    const chain = complex.chain;
    const last = chain[chain.length - 1].compound;
    const root = scope.ownerDocument || scope;
    return [...scope.querySelectorAll(last.native || '*')].filter((el) => matchesChain(el, chain, chain.length - 1, root));
  }

  function queryList(scope, list) {
    if (list.length === 1) return queryComplex(scope, list[0]);
    return documentOrder(list.flatMap((complex) => queryComplex(scope, complex)));
  }

  function queryXPath(scope, expression) {
    const doc = scope.ownerDocument || scope;
    let snapshot;
    try {
      snapshot = doc.evaluate(expression, scope, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    } catch (e) {
      throw new SelectorError(`invalid selector "xpath=${expression}": ${e.message}`);
    }
    const out = [];
    for (let i = 0; i < snapshot.snapshotLength; i++) {
      const node = snapshot.snapshotItem(i);
      if (node.nodeType === Node.ELEMENT_NODE) out.push(node);
    }
    return out;
  }

  function query(scope, selector) {
    const text = selector.trim();
    if (text.startsWith('xpath=')) return queryXPath(scope, text.slice(6));
    return queryList(scope, parseSelector(text));
  }

  // ---- roles and accessible names -----------------------------------------

  function roleOf(el) {
    const explicit = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (explicit) return explicit.toLowerCase();
    const tag = el.localName;
    if (tag === 'button') return 'button';
    if (tag === 'input') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
      if (type === 'checkbox' || type === 'radio') return type;
      return type === 'hidden' ? '' : 'textbox';
    }
    if ((tag === 'a' || tag === 'area') && el.hasAttribute('href')) return 'link';
    if (tag === 'option') return 'option';
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'textarea') return 'textbox';
    return '';
  }

  function hiddenFromAccessibility(el) {
    for (let node = el; node; node = node.parentElement)
      if (node.getAttribute('aria-hidden') === 'true') return true;
    // Options of a closed select have no box of their own.
    const box = el.localName === 'option' ? el.closest('select') || el : el;
    if (!box.checkVisibility({ visibilityProperty: true })) return true;
    return false;
  }

  function textFromContent(node) {
    let out = '';
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) out += child.data;
      else if (child.nodeType === Node.ELEMENT_NODE) {
        if (child.getAttribute('aria-hidden') === 'true') continue;
        const style = child.ownerDocument.defaultView.getComputedStyle(child);
        if (style.display === 'none' && child.localName !== 'option') continue;
        const label = child.getAttribute('aria-label');
        if (label && label.trim()) out += ' ' + label + ' ';
        else if (child.localName === 'img') out += ' ' + (child.getAttribute('alt') || '') + ' ';
        else out += ' ' + textFromContent(child) + ' ';
      }
    }
    return out;
  }

  function accessibleName(el) {
    const doc = el.ownerDocument;
    const labelledBy = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
    if (labelledBy.length) {
      const text = collapse(labelledBy.map((id) => doc.getElementById(id)).filter(Boolean)
        .map((n) => textFromContent(n)).join(' '));
      if (text) return text;
    }
    const label = collapse(el.getAttribute('aria-label') || '');
    if (label) return label;
    if (el.localName === 'input') {
      const type = (el.getAttribute('type') || 'text').toLowerCase();
      if (['button', 'submit', 'reset'].includes(type))
        return collapse(el.value || (type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : ''));
      if (type === 'image') return collapse(el.getAttribute('alt') || el.value || '');
    }
    if (el.labels && el.labels.length) {
      const text = collapse([...el.labels].map((n) => textFromContent(n)).join(' '));
      if (text) return text;
    }
    const role = roleOf(el);
    if (['button', 'link', 'option', 'checkbox', 'radio', 'tab', 'menuitem', 'heading', 'cell'].includes(role)) {
      const text = collapse(textFromContent(el));
      if (text) return text;
    }
    return collapse(el.getAttribute('title') || '');
  }

  function queryRole(scope, step) {
    const wanted = step.names.map(collapse);
    const lowered = wanted.map((n) => n.toLowerCase());
    return [...scope.querySelectorAll('*')].filter((el) => {
      if (roleOf(el) !== step.role || hiddenFromAccessibility(el)) return false;
      const name = accessibleName(el);
      if (!wanted.length) return true;
      return step.exact ? wanted.includes(name) : lowered.includes(name.toLowerCase());
    });
  }

  // ---- locators -----------------------------------------------------------

  function resolve(steps) {
    let current = [document];
    for (const step of steps) {
      if (step.nth !== undefined) {
        const index = step.nth < 0 ? current.length + step.nth : step.nth;
        current = index >= 0 && index < current.length ? [current[index]] : [];
      } else if (step.role !== undefined) {
        current = documentOrder(current.flatMap((scope) => queryRole(scope, step)));
      } else {
        const found = current.flatMap((scope) => query(scope, step.css));
        current = current.length > 1 ? documentOrder(found) : found;
      }
    }
    return current.filter((node) => node.nodeType === Node.ELEMENT_NODE);
  }

  function describe(el) {
    let text = '<' + el.localName;
    if (el.id) text += ` id="${el.id}"`;
    if (typeof el.className === 'string' && el.className.trim()) text += ` class="${collapse(el.className)}"`;
    return text + '>';
  }

  // Runs `body` on the one element of `steps`, turning selector faults into answers.
  function withOne(steps, body) {
    let elements;
    try {
      elements = resolve(steps);
    } catch (e) {
      if (e instanceof SelectorError || e instanceof DOMException) return { error: e.message };
      throw e;
    }
    if (elements.length === 0) return { wait: 'no element matches the selector' };
    if (elements.length > 1) return { error: `the selector matches ${elements.length} elements, not one` };
    return body(elements[0]);
  }

  function isDisabled(el) {
    if (el.matches(':disabled')) return true;
    for (let node = el; node; node = node.parentElement)
      if (node.getAttribute('aria-disabled') === 'true') return true;
    return false;
  }

  // A frame of a tab in the background may never paint: a timer stands in.
  const nextFrame = () => new Promise((done) => {
    requestAnimationFrame(() => done());
    setTimeout(done, 100);
  });

  // A press the browser routes into a frame of another process goes where
  // the parent last painted the frame, which can lag behind a scroll: it may
  // reach another element than the one looked at. Armed with the element,
  // the frame's window sees the press before the page does (listening from
  // the document's start, ahead of the page's own listeners), and a press
  // that misses is kept from the page: nothing is chosen, focused or sent.
  let armed = null;

  for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']) {
    window.addEventListener(type, (event) => {
      if (!armed) return;
      if (!armed.verdict) {
        const path = event.composedPath();
        const el = armed.el;
        const onIt = path.includes(el) || (el.labels && [...el.labels].some((label) => path.includes(label)));
        armed.verdict = onIt ? 'hit' : `the press reached ${describe(event.target)}, not the element`;
      }
      if (armed.verdict === 'hit') return;
      event.preventDefault();
      event.stopImmediatePropagation();
    }, true);
  }

  function arm(el) {
    armed = { el, verdict: '' };
  }

  // How the last armed press went: {hit: true}, or {missed: why}.
  function clickVerdict() {
    const verdict = armed ? armed.verdict : 'hit';
    armed = null;
    if (verdict === 'hit') return { hit: true };
    return { missed: verdict || 'the press never reached this frame' };
  }

  // The point to click in this frame's viewport once the element is visible,
  // enabled, stable over one animation frame and not covered; `watch` arms
  // the frame for the press.
  async function clickPoint(steps, watch) {
    let element = null;
    const first = withOne(steps, (el) => {
      if (!isVisible(el)) return { wait: 'element is not visible' };
      if (isDisabled(el)) return { wait: 'element is disabled' };
      element = el;
      return null;
    });
    if (first) return first;
    const el = element;
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const before = el.getBoundingClientRect();
    await nextFrame();
    if (!el.isConnected) return { wait: 'element was detached from the document' };
    const rect = el.getBoundingClientRect();
    if (rect.x !== before.x || rect.y !== before.y || rect.width !== before.width || rect.height !== before.height)
      return { wait: 'element is not stable' };
    const x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    const hit = el.ownerDocument.elementFromPoint(x, y);
    if (!hit) return { wait: 'element is outside the viewport' };
    if (hit !== el && !el.contains(hit)) {
      // A label's own control counts as the element (clicking either is the same).
      if (!(el.labels && [...el.labels].some((l) => l === hit || l.contains(hit))))
        return { wait: `${describe(hit)} intercepts pointer events` };
    }
    if (watch) arm(el);
    return { x, y };
  }

  const valueInputTypes = new Set(['date', 'time', 'datetime-local', 'month', 'week', 'color', 'range']);
  const textInputTypes = new Set(['', 'text', 'email', 'number', 'password', 'search', 'tel', 'url']);

  // Selects the whole content of a text control or an editable element.
  function selectAll(el) {
    if (el.isContentEditable && el.localName !== 'input' && el.localName !== 'textarea') {
      const range = el.ownerDocument.createRange();
      range.selectNodeContents(el);
      const selection = el.ownerDocument.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    } else {
      el.select();
    }
  }

  // Replaces an element's content in this one call where the page takes it:
  // the browser's editor inserts the text over the selection as a paste
  // would, so the page sees the same trusted beforeinput and input events
  // and may shape or refuse the text as it would the user's. Types whose
  // value cannot be typed are set here too. {insert: true} asks the caller
  // for the browser's text input instead: the content is selected again.
  function prepareFill(steps, value) {
    return withOne(steps, (el) => {
      if (!isVisible(el)) return { wait: 'element is not visible' };
      if (isDisabled(el)) return { wait: 'element is disabled' };
      if (el.localName === 'input') {
        const type = (el.getAttribute('type') || '').toLowerCase();
        if (valueInputTypes.has(type)) {
          el.focus();
          el.value = value;
          if (el.value !== value) return { error: `"${value}" is not a valid ${type} value` };
          el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
          el.dispatchEvent(new Event('change', { bubbles: true }));
          return { done: true };
        }
        if (!textInputTypes.has(type)) return { error: `an input of type "${type}" cannot be filled` };
      } else if (el.localName !== 'textarea' && !el.isContentEditable) {
        return { error: 'element is not an input, a textarea or editable' };
      }
      if (el.readOnly) return { wait: 'element is read-only' };
      el.focus();
      selectAll(el);
      const doc = el.ownerDocument;
      if (value === '' ? doc.execCommand('delete', false) : doc.execCommand('insertText', false, value))
        return { done: true };
      selectAll(el);
      return { insert: true };
    });
  }

  function focus(steps) {
    return withOne(steps, (el) => {
      el.focus();
      return { done: true };
    });
  }

  function checkedOf(el) {
    const role = roleOf(el);
    if (el.localName === 'input' && (el.type === 'checkbox' || el.type === 'radio'))
      return { checked: el.checked, radio: el.type === 'radio' };
    if (role === 'checkbox' || role === 'radio' || role === 'switch')
      return { checked: el.getAttribute('aria-checked') === 'true', radio: role === 'radio' };
    return { error: 'element is not a checkbox or a radio button' };
  }

  function checkedState(steps) {
    return withOne(steps, checkedOf);
  }

  // Brings a checkbox or radio button to `wanted` in this one call where the
  // page lets a click through: the element is visible, enabled and what a
  // click at its centre would hit (it or its label), and the click changes
  // its state. Otherwise nothing is clicked here and {click: true} asks the
  // caller for real mouse input, which waits and says why it cannot click.
  function setChecked(steps, wanted) {
    return withOne(steps, (el) => {
      const state = checkedOf(el);
      if (state.error) return state;
      if (state.checked === wanted) return { done: true };
      if (!wanted && state.radio) return { error: 'a radio button cannot be unchecked' };
      if (!isVisible(el) || isDisabled(el)) return { click: true };
      el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      const rect = el.getBoundingClientRect();
      const hit = el.ownerDocument.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
      const reached = hit && (hit === el || el.contains(hit)
        || (el.labels && [...el.labels].some((l) => l === hit || l.contains(hit))));
      if (!reached) return { click: true };
      el.click();
      return checkedOf(el).checked === wanted ? { done: true } : { click: true };
    });
  }

  // The option whose label is `wanted`, else the one whose value is.
  function selectOption(steps, wanted) {
    return withOne(steps, (el) => {
      if (el.localName !== 'select') return { error: 'element is not a select' };
      if (isDisabled(el)) return { wait: 'element is disabled' };
      const options = [...el.options];
      const option = options.find((o) => collapse(o.label) === collapse(wanted))
        || options.find((o) => o.value === wanted);
      if (!option) return { wait: `no option has the label or value "${wanted}"` };
      if (option.disabled) return { wait: 'the option is disabled' };
      for (const o of options) o.selected = o === option;
      el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return { value: option.value };
    });
  }

  function fileInput(steps) {
    return withOne(steps, (el) => {
      if (el.localName !== 'input' || (el.getAttribute('type') || '').toLowerCase() !== 'file')
        return { error: 'element is not a file input' };
      return { done: true };
    });
  }

  // The one element itself (for its remote handle), or null.
  function element(steps) {
    let found = null;
    withOne(steps, (el) => { found = el; return null; });
    return found;
  }

  function innerText(steps) {
    return withOne(steps, (el) => ({ text: el.innerText }));
  }

  function attribute(steps, name) {
    return withOne(steps, (el) => ({ value: el.getAttribute(name) }));
  }

  function state(steps, wanted) {
    return withOne(steps, (el) => (wanted === 'visible' && !isVisible(el) ? { wait: 'element is not visible' } : { done: true }));
  }

  function guarded(body) {
    return (...args) => {
      try {
        return body(...args);
      } catch (e) {
        if (e instanceof SelectorError || e instanceof DOMException) return { error: e.message };
        throw e;
      }
    };
  }

  function content() {
    let text = '';
    if (document.doctype) text = new XMLSerializer().serializeToString(document.doctype);
    if (document.documentElement) text += document.documentElement.outerHTML;
    return text;
  }

  return {
    count: guarded((steps) => ({ count: resolve(steps).length })),
    allInnerTexts: guarded((steps) => ({ texts: resolve(steps).map((el) => el.innerText) })),
    clickPoint,
    clickVerdict,
    prepareFill,
    focus,
    checkedState,
    setChecked,
    selectOption,
    fileInput,
    element,
    innerText,
    attribute,
    state,
    content,
  };
})();
