// The field scan both drivers run on the page and on each frame: every
// control that is kept, with its name, label, kind and a selector.
() => {
  const escape = (v) => (window.CSS && CSS.escape ? CSS.escape(v) : String(v).replace(/[^A-Za-z0-9_-]/g, (c) => '\\' + c));
  const visible = (el) => el.offsetWidth > 0 || el.offsetHeight > 0 || el.getClientRects().length > 0;
  const text = (el) => (el ? (el.innerText || el.textContent || '').trim() : '');
  const out = [];
  const all = Array.from(document.querySelectorAll("input:not([type='hidden']), textarea, select"));
  for (const el of all) {
    if (out.length >= 200) break;
    if (el.getAttribute('aria-hidden') === 'true') continue;
    if (!visible(el) && el.type !== 'file') continue;
    const position = out.length;
    const entry = el.closest('fieldset, .application-question');
    const question = entry ? text(entry.querySelector('.application-label, legend')) : '';
    const labels = el.labels ? Array.from(el.labels).map(text).join(' ') : '';
    const selector = el.type === 'radio' && el.id ? '#' + escape(el.id)
      : el.name ? '[name="' + escape(el.name) + '"]'
      : el.id ? '#' + escape(el.id)
      : ":nth-match(input:not([type='hidden']), textarea, select, " + (position + 1) + ')';
    out.push({
      name: el.name || el.id || 'unnamed_' + position,
      label: question || labels || el.getAttribute('aria-label') || el.placeholder || '',
      selector,
      required: el.required || el.getAttribute('aria-required') === 'true',
      kind: el.type || el.tagName.toLowerCase(),
      valuePresent: el.type === 'checkbox' || el.type === 'radio' ? el.checked : String(el.value || '').trim() !== '',
    });
  }
  return out;
}
