#include "sidecars/tovrin/controller/surface.h"

#include "common/text.h"
#include "sidecars/tovrin/application_engine/executor.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/controller/controller.h"

namespace tovrin::control {
namespace {

using namespace std::chrono_literals;
namespace engine = sidecar::application_engine;

// A page is searched until its documents have loaded and stopped changing,
// not for a fixed number of scans: a page with no form says so within a few
// seconds, and a form drawn by script after the load is still found.
constexpr int kSettledScans = 2;
constexpr cdp::Millis kScanPause{750};
constexpr cdp::Millis kFrameLoadLimit{30'000};
constexpr cdp::Millis kSettleWait{4'000};
constexpr cdp::Millis kSettleScriptLimit{6'000};

// Visible: a box with a width or a height, or any client rectangle.
// Positional selectors count among every control the selector engine
// matches, hidden ones included, so that they name the scanned element.
// Inside a dialog (`root`), the cards and boxes drawn with ARIA roles
// instead of inputs are controls too: LinkedIn's dialog draws its choices so.
// `held` tells whether a combobox holds a choice (engine::kHeldChoice).
constexpr std::string_view kFieldScan = R"JS((root, held) => {
  const CONTROLS = "input:not([type='hidden']), textarea, select";
  const ROLE_CONTROLS = "[role='radio'], [role='checkbox']";
  const scope = root || document;
  const everyControl = Array.from(document.querySelectorAll(CONTROLS));
  const everyRoleControl = Array.from(document.querySelectorAll(ROLE_CONTROLS));
  const drawn = (el) => !['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
  const textOf = (el) => (el ? (el.innerText !== undefined ? el.innerText : el.textContent) || '' : '');
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 || box.height > 0 || el.getClientRects().length > 0;
  };
  const yesNo = (el) => {
    if (el.tagName !== 'INPUT' || el.type !== 'checkbox' || !el.parentElement) return false;
    const texts = Array.from(el.parentElement.querySelectorAll('button')).map((b) => textOf(b).trim().toLowerCase());
    return texts.join('|') === 'yes|no';
  };
  const escape = (value) => (window.CSS && typeof CSS.escape === 'function')
      ? CSS.escape(value) : value.replace(/[^A-Za-z0-9_-]/g, (c) => '\\' + c);
  const quoted = (value) => '"' + String(value).replace(/["\\]/g, (c) => '\\' + c) + '"';
  // A question as the page shows it: the marks of a required one, the
  // controls and the option texts of a select inside it left out.
  const MARKS = '.asterisk, .required, [aria-hidden="true"]';
  // A label written twice (a copy hidden from assistive technology beside
  // one hidden from sight) is read once: the hidden copy whose words the
  // rest says again is left out.
  const plain = (text) => text.replace(/[*\u2731]/g, ' ').replace(/\s+/g, ' ').trim();
  const words = (node) => {
    if (!node) return '';
    const copy = node.cloneNode(true);
    for (const inner of copy.querySelectorAll('select, textarea, input, [role=listbox]')) inner.remove();
    for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) {
      const said = plain(hidden.textContent);
      if (said.length < 2 || !hidden.parentNode) continue;
      const mark = document.createComment('');
      hidden.replaceWith(mark);
      if (!plain(copy.textContent).includes(said)) mark.replaceWith(hidden);
      else mark.remove();
    }
    return plain(copy.textContent);
  };
  const marked = (node) => !!node && (!!node.querySelector(MARKS.split(', ').slice(0, 2).join(', ')) ||
      /[*\u2731]/.test(node.textContent));
  const roleOf = (el) => (el.getAttribute('role') || '').toLowerCase();
  const checkable = (el) => (drawn(el) ? ['checkbox', 'radio'].includes(roleOf(el))
      : el.type === 'checkbox' || el.type === 'radio');
  // The words of a group that are not its options': a question written
  // inside a group with no legend.
  const ownWords = (group) => {
    const copy = group.cloneNode(true);
    const any = CONTROLS + ', ' + ROLE_CONTROLS;
    for (const control of Array.from(copy.querySelectorAll(any + ', label'))) {
      let node = control;
      while (node.parentElement && node.parentElement !== copy && node.parentElement.querySelectorAll(any).length <= 1)
        node = node.parentElement;
      node.remove();
    }
    return words(copy);
  };
  // The question a radio button or check box answers: its group's legend,
  // the group's label, the board's question title, or the label of the
  // field that holds the group (never an option's own label).
  const groupQuestion = (el) => {
    const group = el.closest("fieldset, [role=radiogroup], [role=group], .application-question, " +
        ".ashby-application-form-field-entry, .field, .input-wrapper");
    if (!group) return {text: '', node: null};
    const title = group.querySelector('.ashby-application-form-question-title, .application-label .text, ' +
        '.application-label');
    if (title) return {text: words(title), node: title};
    if (group.matches('fieldset')) {
      const legend = group.querySelector(':scope > legend');
      if (legend) return {text: words(legend), node: legend};
    }
    if (group.matches('[role=radiogroup], [role=group]')) {
      const ids = (group.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
      const text = ids.map((id) => words(document.getElementById(id))).join(' ').trim() ||
          (group.getAttribute('aria-label') || '').trim();
      if (text) return {text, node: ids.length ? document.getElementById(ids[0]) : null};
    }
    for (const label of group.querySelectorAll('label')) {
      if (label.querySelector('input, select, textarea')) continue;
      if (!words(label) && group.matches('fieldset, [role=radiogroup], [role=group]')) continue;
      return {text: words(label), node: label};
    }
    if (group.matches('fieldset, [role=radiogroup], [role=group]')) {
      const text = ownWords(group);
      if (text) return {text, node: group};
    }
    return {text: '', node: null};
  };
  // The file input of Greenhouse's own upload form answers for the field
  // that shows it ("#resume_fieldset" for "#s3_upload_for_resume").
  const uploadOwner = (el) => {
    const form = el.closest("form[id^='s3_upload_for_']");
    if (!form) return null;
    return {id: form.id, field: document.getElementById(form.id.slice('s3_upload_for_'.length) + '_fieldset')};
  };
  const searchBox = (el) => {
    if (el.tagName !== 'INPUT' || !['', 'text', 'search'].includes((el.getAttribute('type') || '').toLowerCase()))
      return false;
    const auto = (el.getAttribute('aria-autocomplete') || '').toLowerCase();
    if (auto === 'list' || auto === 'both') return true;
    const holder = el.closest('.field, .application-field, .input-wrapper, .select-shell') || el.parentElement;
    return !!(holder && holder.querySelector('[role=listbox], .dropdown-results'));
  };
  // The boxes and buttons of one question entry are one question whatever
  // their names (Ashby names each of its checkboxes for itself).
  const ENTRY = 'fieldset, [role=radiogroup], [role=group], .ashby-application-form-field-entry, .application-question';
  const entries = new Map();
  const groupOf = (el) => {
    const holder = el.closest(ENTRY);
    if (!holder || holder.querySelectorAll("input[type='checkbox'], input[type='radio']").length < 2) return '';
    if (!entries.has(holder)) entries.set(holder, 'entry_' + entries.size);
    return entries.get(holder);
  };
  const pressed = (el) => Array.from(el.parentElement.querySelectorAll('button'))
      .some((b) => b.getAttribute('aria-pressed') === 'true');
  const kept = [];
  const candidates = Array.from(scope.querySelectorAll(root ? CONTROLS + ', ' + ROLE_CONTROLS : CONTROLS))
      .filter((el) => !drawn(el) || !el.querySelector(CONTROLS));
  for (const el of candidates) {
    const isFile = el.tagName === 'INPUT' && el.type === 'file';
    if ((el.getAttribute('aria-hidden') !== 'true' && visible(el)) || isFile || yesNo(el)) kept.push(el);
    if (kept.length >= 200) break;
  }
  return kept.map((el, position) => {
    const entry = el.closest('fieldset, .ashby-application-form-field-entry, .application-question');
    let question = '';
    let questionNode = null;
    if (checkable(el)) {
      ({text: question, node: questionNode} = groupQuestion(el));
    } else if (entry) {
      const title = entry.querySelector('.ashby-application-form-question-title, .application-label .text, .application-label');
      if (title) { question = words(title); questionNode = title; }
    }
    const upload = uploadOwner(el);
    if (upload && upload.field) {
      const label = upload.field.querySelector('label');
      if (label) { question = words(label); questionNode = label; }
    }
    let optionLabel = '';
    let labelNode = null;
    if (el.labels && el.labels.length) {
      optionLabel = Array.from(el.labels).map((l) => words(l)).join(' ').trim();
      labelNode = el.labels[0];
    } else if (el.closest('label')) {
      labelNode = el.closest('label');
      optionLabel = words(labelNode);
    } else if (el.getAttribute('aria-labelledby')) {
      const ids = el.getAttribute('aria-labelledby').split(/\s+/).filter(Boolean);
      optionLabel = ids.map((id) => words(document.getElementById(id))).join(' ').trim();
      labelNode = document.getElementById(ids[0]);
    }
    if (!optionLabel && drawn(el)) optionLabel = (el.getAttribute('aria-label') || '').trim() || words(el);
    // An option whose label is empty is named by the words beside it
    // ("Yes" in a paragraph next to its box), when nothing else sits there.
    const holder = el.parentElement;
    if (!optionLabel && checkable(el) && !yesNo(el) && holder &&
        holder.querySelectorAll(CONTROLS + ', ' + ROLE_CONTROLS).length === 1)
      optionLabel = words(holder);
    const nameAttr = upload ? upload.id : (el.getAttribute('name') || '');
    const id = el.id || '';
    const type = (el.getAttribute('type') || '').toLowerCase();
    let selector;
    if (upload) selector = '#' + escape(upload.id) + " input[type='file']";
    else if (checkable(el) && id) selector = '#' + escape(id);
    else if (checkable(el) && nameAttr && el.hasAttribute('value'))
      selector = 'input[name=' + quoted(nameAttr) + '][value=' + quoted(el.getAttribute('value')) + ']';
    else if (nameAttr) selector = '[name="' + escape(nameAttr) + '"]';
    else if (id) selector = '#' + escape(id);
    // A selector that would name another control too names this one by place.
    let unique = false;
    try { unique = !!selector && document.querySelectorAll(selector).length === 1; } catch (e) { unique = false; }
    if (!unique && drawn(el))
      selector = ":nth-match(" + ROLE_CONTROLS + ', ' + (everyRoleControl.indexOf(el) + 1) + ')';
    else if (!unique)
      selector = ":nth-match(input:not([type='hidden']), textarea, select, " + (everyControl.indexOf(el) + 1) + ')';
    const title = entry && entry.querySelector('.ashby-application-form-question-title');
    const required = !!el.required || el.getAttribute('aria-required') === 'true' ||
        !!(title && String(title.className).includes('_required_')) || !!(entry && entry.querySelector('.required')) ||
        marked(questionNode) || (!checkable(el) && marked(labelNode)) || (!!upload && marked(upload.field)) ||
        (checkable(el) && !!el.closest("fieldset[aria-required='true'], [role=radiogroup][aria-required='true'], " +
            "[role=group][aria-required='true']"));
    const combobox = el.getAttribute('role') === 'combobox' || searchBox(el);
    let valuePresent = checkable(el) ? (drawn(el) ? el.getAttribute('aria-checked') === 'true' : !!el.checked)
        : String(el.value || '').trim() !== '';
    if (combobox && !checkable(el)) valuePresent = held(el);
    if (yesNo(el)) valuePresent = !!el.checked || pressed(el);
    // A select still on its placeholder ("Select an option", the value
    // being the same words) holds no answer.
    if (el.tagName === 'SELECT' && el.selectedIndex >= 0 &&
        /^select an option$/i.test(String(el.options[el.selectedIndex].value).trim()))
      valuePresent = false;
    if (upload && upload.field) {
      const carried = upload.field.querySelector("input[type='hidden']");
      valuePresent = !!(carried && carried.value);
    }
    // Boxes of one question that carry no name of their own answer it
    // together (a "Yes" and a "No" box): they take their group's name.
    let groupName = '';
    if (checkable(el) && !yesNo(el) && !el.getAttribute('name')) {
      const group = el.closest('fieldset, [role=radiogroup], [role=group]');
      if (group && group.querySelectorAll(CONTROLS + ', ' + ROLE_CONTROLS).length > 1)
        groupName = group.id || (group.getAttribute('name') || '') || ('group_' + question);
    }
    const field = {
      name: groupName || nameAttr || id || ('unnamed_' + position),
      label: question || optionLabel || el.getAttribute('aria-label') || el.getAttribute('placeholder') || '',
      groupLabel: question,
      optionLabel: optionLabel,
      selector: selector,
      required: required,
      kind: yesNo(el) ? 'yesno' : (drawn(el) ? roleOf(el) : (el.type || el.tagName.toLowerCase())),
      role: combobox ? 'combobox' : (el.getAttribute('role') || ''),
      valuePresent: valuePresent,
    };
    if (checkable(el) && groupOf(el)) field.group = groupOf(el);
    if (el.tagName === 'SELECT') field.options = Array.from(el.options).map((o) => o.label.replace(/\s+/g, ' ').trim());
    return field;
  });
})JS";

// Resolves once the document has loaded and nothing in it has changed for
// 600 ms, or when `limit` milliseconds have passed.
constexpr std::string_view kSettleScript = R"JS((limit) => new Promise((done) => {
  const end = Date.now() + limit;
  let last = Date.now();
  const observer = new MutationObserver(() => { last = Date.now(); });
  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  const check = () => {
    const now = Date.now();
    if ((document.readyState === 'complete' && now - last >= 600) || now >= end) {
      observer.disconnect();
      done(true);
      return;
    }
    setTimeout(check, 100);
  };
  check();
}))JS";

// Clicks the first visible "Apply" control from the page itself.
constexpr std::string_view kApplyClick = R"JS(() => {
  const WORDS = ['apply', 'apply now', 'apply for this job'];
  for (const el of document.querySelectorAll("a, button:not([type='submit']), [role='button']")) {
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0) || getComputedStyle(el).visibility === 'hidden') continue;
    const text = ((el.innerText || '').trim() || el.value || el.getAttribute('aria-label') || '').trim().toLowerCase();
    if (WORDS.includes(text)) {
      el.click();
      return true;
    }
  }
  return false;
})JS";

// The field scan as one page function of its root (null: the document).
const std::string& field_scan() {
  static const std::string scan =
      "(root) => (" + std::string(kFieldScan) + ")(root, " + std::string(engine::kHeldChoice) + ")";
  return scan;
}

constexpr std::string_view kCoreWords[] = {"first name", "first_name", "last name", "last_name",
                                           "email",      "resume",     "cv"};

std::vector<cdp::Frame> surfaces_of(const cdp::Page& page) {
  std::vector<cdp::Frame> surfaces{page.main_frame()};
  for (auto& frame : page.frames()) {
    if (!frame.is_main()) surfaces.push_back(std::move(frame));
  }
  return surfaces;
}

std::optional<Surface> scan_once(const cdp::Page& page) {
  std::optional<Surface> best;
  long best_score = -1;
  for (auto& frame : surfaces_of(page)) {
    // One look per frame: its submit controls counted and, when there is
    // exactly one, its controls scanned in the same call.
    auto look = frame.locator(std::string(engine::SUBMIT_SELECTOR))
                    .count_and_evaluate("(submits) => submits === 1 ? (" + field_scan() + ")(null) : null");
    if (!look || look->first != 1) continue;
    json::Value* fields = &look->second;
    if (!fields->is_array()) continue;
    std::string words;
    for (const auto& field : *fields) {
      for (const char* key : {"name", "label"}) {
        if (field.contains(key) && field[key].is_string())
          words += text::to_lower(field[key].get<std::string>()) + "\n";
      }
    }
    long hits = 0;
    for (auto word : kCoreWords) hits += words.find(word) != std::string::npos ? 1 : 0;
    if (hits < 2) continue;
    const long score = 100 * hits + static_cast<long>(fields->size());
    if (score > best_score) {
      best_score = score;
      best = Surface{frame, std::move(*fields)};
    }
  }
  return best;
}

// Waits for every frame of the page to settle (each within its own limit).
void settle(const cdp::Page& page) {
  for (auto& frame : surfaces_of(page)) {
    if (!frame.evaluate(kSettleScript, json::Value(kSettleWait.count()), kSettleScriptLimit))
      page.wait_for_timeout(kScanPause);
  }
}

// Scans, and after each scan that finds nothing lets the page settle, at
// most `rounds` times.
std::optional<Surface> scan_settled(const cdp::Page& page, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (auto found = scan_once(page)) return found;
    settle(page);
  }
  return scan_once(page);
}

bool click_apply(const cdp::Page& page) {
  for (auto& frame : surfaces_of(page)) {
    auto clicked = frame.evaluate(kApplyClick);
    if (clicked && clicked->is_boolean() && clicked->get<bool>()) return true;
  }
  return false;
}

}  // namespace

Result<json::Value> form_fields(const cdp::Frame& surface) { return surface.evaluate(field_scan()); }

Result<json::Value> form_fields(const cdp::Locator& element) {
  return element.evaluate("(element) => (" + field_scan() + ")(element)");
}

std::optional<Surface> application_surface(const cdp::Page& page) {
  if (auto found = scan_settled(page, kSettledScans)) return found;
  if (!click_apply(page)) return std::nullopt;
  settle(page);
  return scan_settled(page, kSettledScans);
}

std::optional<Surface> application_surface_with_fallback(const cdp::Page& page, std::string_view target_url) {
  if (auto found = application_surface(page)) return found;
  auto embed = greenhouse_embed_url(target_url);
  if (!embed || page.url() == *embed) return std::nullopt;
  if (!page.go_to(*embed, cdp::WaitUntil::commit, kFrameLoadLimit)) return std::nullopt;
  settle(page);
  return application_surface(page);
}

}  // namespace tovrin::control
