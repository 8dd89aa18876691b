#include "sidecars/tovrin/controller/surface.h"

#include "common/text.h"
#include "sidecars/tovrin/application_engine/receipt.h"
#include "sidecars/tovrin/controller/controller.h"

namespace tovrin::control {
namespace {

using namespace std::chrono_literals;
namespace engine = sidecar::application_engine;

constexpr int kScans = 16;
constexpr int kScansAfterApply = 12;
constexpr cdp::Millis kScanPause{750};
constexpr cdp::Millis kLoadLimit{30'000};

// Visible: a box with a width or a height, or any client rectangle.
// Positional selectors count among every control the selector engine
// matches, hidden ones included, so that they name the scanned element.
constexpr std::string_view kFieldScan = R"JS((root) => {
  const CONTROLS = "input:not([type='hidden']), textarea, select";
  const scope = root || document;
  const everyControl = Array.from(document.querySelectorAll(CONTROLS));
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
  const kept = [];
  for (const el of scope.querySelectorAll(CONTROLS)) {
    const isFile = el.tagName === 'INPUT' && el.type === 'file';
    if ((el.getAttribute('aria-hidden') !== 'true' && visible(el)) || isFile || yesNo(el)) kept.push(el);
    if (kept.length >= 200) break;
  }
  return kept.map((el, position) => {
    const entry = el.closest('fieldset, .ashby-application-form-field-entry, .application-question');
    let question = '';
    if (entry) {
      const title = entry.querySelector('.ashby-application-form-question-title, .application-label .text, .application-label');
      if (title) question = textOf(title).replace('\u2731', '').trim();
    }
    let optionLabel = '';
    if (el.labels && el.labels.length) {
      optionLabel = Array.from(el.labels).map((l) => textOf(l).trim()).join(' ').trim();
    } else {
      const label = el.closest('label');
      if (label) optionLabel = textOf(label).trim();
    }
    const nameAttr = el.getAttribute('name') || '';
    const id = el.id || '';
    const type = (el.getAttribute('type') || '').toLowerCase();
    let selector;
    if (type === 'radio' && id) selector = '#' + escape(id);
    else if (nameAttr) selector = '[name="' + escape(nameAttr) + '"]';
    else if (id) selector = '#' + escape(id);
    else selector = ":nth-match(input:not([type='hidden']), textarea, select, " + (everyControl.indexOf(el) + 1) + ')';
    const title = entry && entry.querySelector('.ashby-application-form-question-title');
    const required = !!el.required || el.getAttribute('aria-required') === 'true' ||
        !!(title && String(title.className).includes('_required_')) || !!(entry && entry.querySelector('.required'));
    const checkable = el.type === 'checkbox' || el.type === 'radio';
    return {
      name: nameAttr || id || ('unnamed_' + position),
      label: question || optionLabel || el.getAttribute('aria-label') || el.getAttribute('placeholder') || '',
      groupLabel: question,
      optionLabel: optionLabel,
      selector: selector,
      required: required,
      kind: yesNo(el) ? 'yesno' : (el.type || el.tagName.toLowerCase()),
      role: el.getAttribute('role') || '',
      valuePresent: checkable ? !!el.checked : String(el.value || '').trim() !== '',
    };
  });
})JS";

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
                    .count_and_evaluate("(submits) => submits === 1 ? (" + std::string(kFieldScan) + ")() : null");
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

// `rounds` scans with a pause after each one that finds nothing (before
// each one, after a click that changes the page).
std::optional<Surface> scan_rounds(const cdp::Page& page, int rounds, bool pause_first) {
  for (int round = 0; round < rounds; ++round) {
    if (pause_first) page.wait_for_timeout(kScanPause);
    if (auto found = scan_once(page)) return found;
    if (!pause_first) page.wait_for_timeout(kScanPause);
  }
  return std::nullopt;
}

bool click_apply(const cdp::Page& page) {
  for (auto& frame : surfaces_of(page)) {
    auto clicked = frame.evaluate(kApplyClick);
    if (clicked && clicked->is_boolean() && clicked->get<bool>()) return true;
  }
  return false;
}

}  // namespace

Result<json::Value> form_fields(const cdp::Frame& surface) { return surface.evaluate(kFieldScan); }

Result<json::Value> form_fields(const cdp::Locator& element) {
  return element.evaluate("(element) => (" + std::string(kFieldScan) + ")(element)");
}

std::optional<Surface> application_surface(const cdp::Page& page) {
  if (auto found = scan_rounds(page, kScans, false)) return found;
  if (!click_apply(page)) return std::nullopt;
  return scan_rounds(page, kScansAfterApply, true);
}

std::optional<Surface> application_surface_with_fallback(const cdp::Page& page, std::string_view target_url) {
  if (auto found = application_surface(page)) return found;
  auto embed = greenhouse_embed_url(target_url);
  if (!embed || page.url() == *embed) return std::nullopt;
  if (!page.go_to(*embed, cdp::WaitUntil::commit, kLoadLimit)) return std::nullopt;
  page.wait_for_timeout(kScanPause);
  return application_surface(page);
}

}  // namespace tovrin::control
