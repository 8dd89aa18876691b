/*
 * Builds the two pages of an imitation Ashby board as HTML strings: a posting that links to the
 * application, and an application whose script draws the form in the browser. The C++ side merely
 * splices in settings; suggestions, redrawing, checking and sending happen in the page's script.
 * kReadAshbyValues is shared: the application page calls it to decide what is missing and what to
 * send, and kReadFormValues in boards.cpp runs the same text on a form still open in a tab, so
 * sent and unsent forms are read by one rule.
 */
#include "ashby.h"

namespace tovrin::control::testing {

// The text lands inside a double-quoted script string in ashby_application_page, which is why its
// apostrophes do no harm; a double quote, a backslash or a line break added here would change or
// break that script. The page shows it once the POST has come back with a success status.
const char* const kAshbySuccessText =
    "You're in the queue. Acme's hiring team reads every word, and you will hear from a person within a week.";

// Walks the form entry by entry and collects {name: [values]}. An entry with aria-pressed buttons
// gives the pressed button's text under the hidden checkbox's name and then skips the generic
// loop: "No" leaves that box unticked, so reading the box would lose the answer. Files give their
// name, ticked boxes and radios their first label's text ("on" without a label), other inputs
// their trimmed text; hidden inputs and empty values are left out. With English ticked, the name
// ending in "-labeled-checkbox-0" gets ["English"]. The string must stay a single function
// expression, since both users embed it as one.
const char* const kReadAshbyValues = R"JS((container) => {
  const out = {};
  const add = (name, value) => { if (name && value !== '') (out[name] = out[name] || []).push(value); };
  for (const entry of container.querySelectorAll('.ashby-application-form-field-entry')) {
    const buttons = Array.from(entry.querySelectorAll('button[aria-pressed]'));
    if (buttons.length) {
      const box = entry.querySelector('input[type=checkbox]');
      const pressed = buttons.find((b) => b.getAttribute('aria-pressed') === 'true');
      if (box && pressed) add(box.name, pressed.textContent.trim());
      continue;
    }
    for (const input of entry.querySelectorAll('input, textarea')) {
      if (input.type === 'file') { if (input.files.length) add(input.name, input.files[0].name); continue; }
      if (input.type === 'checkbox' || input.type === 'radio') {
        if (input.checked) add(input.name, input.labels.length ? input.labels[0].textContent.trim() : 'on');
        continue;
      }
      if (input.type !== 'hidden') add(input.name, input.value.trim());
    }
  }
  return out;
})JS";

// Returns a page whose script draws the form 300 ms after load. With `autofill`, a file put into
// either upload input starts a timer, restarted by a further upload; when it ends, draw() builds
// name, email and phone from the parsed values and the other questions empty. With parse_delay_ms
// at 1500, a location chosen 1000 ms after the upload is gone 500 ms later. The resume entry and
// the autofill pane are created outside draw() and moved into the new form, which keeps the
// attached file. Without `autofill` the pane is absent, parse() returns at once and the delay has
// no effect.
std::string ashby_application_page(const std::string& send_to, bool autofill, int parse_delay_ms) {
  // The values are pasted in unescaped: `send_to` sits between single quotes, so it must hold no
  // such quote, backslash or line break. The conditional needs its parentheses because + binds
  // tighter than ?:. In the script, the location search uses the text before the first comma, so
  // "Austin, Texas" looks for "austin" and offers two places. Choosing acts on mousedown with its
  // default prevented, so the box keeps the focus and its blur handler does not empty it. Submit
  // checks the entries whose title has the _required_ class, then posts the same values it
  // checked, with the resume as the real file.
  return R"(<!doctype html><html><head><title>Platform Engineer @ Acme</title>
<style>[role=listbox]{border:1px solid #ccc}[role=option]{padding:4px;cursor:pointer}
._yesno_y7x2p_1 button{margin-right:8px}</style></head><body>
<div id="root"><div class="ashby-job-posting-brand-header"><h1 class="ashby-job-posting-heading">Platform Engineer</h1>
<p>Austin, Texas, United States</p></div><div id="form-root"><p>Loading…</p></div></div>
<script>
const SEND_TO = ')" +
         send_to + R"(';
const AUTOFILL = )" +
         (autofill ? "true" : "false") + R"(;
const PARSE_DELAY = )" +
         std::to_string(parse_delay_ms) + R"(;
const SUCCESS = ")" +
         kAshbySuccessText + R"(";
const PLACES = ['Austin, Texas, United States', 'Austin, Minnesota, United States',
  'Boston, Massachusetts, United States', 'London, England, United Kingdom'];
const ID = {
  phone: '7c0d9e1f-2a3b-4c5d-8e6f-708192a3b4c5', linkedin: '8d1eaf20-3b4c-4d5e-9f70-8192a3b4c5d6',
  authorized: '9e2fb031-4c5d-4e6f-a081-92a3b4c5d6e7', sponsorship: 'af30c142-5d6e-4f70-b192-a3b4c5d6e7f8',
  languages: 'b041d253-6e7f-4081-82a3-b4c5d6e7f809', goYears: 'c152e364-7f80-4192-93b4-c5d6e7f8091a',
};
const readValues = )" +
         kReadAshbyValues + R"(;
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  node.append(...children);
  return node;
}
function title(id, text, required) {
  return el('label', {for: id, class: 'ashby-application-form-question-title' + (required ? ' _required_1jz4e_96' : '')},
    text);
}
function entry(tag, ...children) { return el(tag, {class: '_fieldEntry_hkhf8_29 ashby-application-form-field-entry'}, ...children); }
function textEntry(id, text, required, type, value) {
  const input = el('input', {id, name: id, type: type || 'text', class: '_input_1wkz4_28', placeholder: 'Type here...'});
  input.value = value || '';
  return entry('div', title(id, text, required), input);
}
// "Yes" ticks the hidden checkbox, "No" leaves it unticked: only the
// pressed button says which was chosen.
function yesNoEntry(id, text, required) {
  const box = el('input', {type: 'checkbox', id, name: id, tabindex: '-1', style: 'display:none'});
  const yes = el('button', {type: 'button', class: '_option_y7x2p_1', 'aria-pressed': 'false'}, 'Yes');
  const no = el('button', {type: 'button', class: '_option_y7x2p_1', 'aria-pressed': 'false'}, 'No');
  const press = (button) => {
    for (const b of [yes, no]) b.setAttribute('aria-pressed', String(b === button));
    box.checked = button === yes;
  };
  yes.addEventListener('click', () => press(yes));
  no.addEventListener('click', () => press(no));
  return entry('div', title(id, text, required), el('div', {class: '_yesno_y7x2p_1'}, yes, no, box));
}
function checkboxesEntry(id, text, required, options) {
  return entry('fieldset', title(id, text, required), ...options.map((option, n) => {
    const boxId = id + '-labeled-checkbox-' + n;
    return el('div', {class: '_option_1v5e2_35'}, el('input', {type: 'checkbox', id: boxId, name: boxId}),
      el('label', {for: boxId}, option));
  }));
}
function locationEntry() {
  const id = '_systemfield_location';
  const input = el('input', {id, name: id, type: 'text', role: 'combobox', 'aria-autocomplete': 'list',
    'aria-expanded': 'false', placeholder: 'Start typing...', autocomplete: 'off', class: '_input_1wkz4_28'});
  const list = el('div', {role: 'listbox', class: '_results_3k1mz_12'});
  list.hidden = true;
  let chosen = '';
  let timer = 0;
  input.addEventListener('input', () => {
    chosen = '';
    clearTimeout(timer);
    timer = setTimeout(() => {
      const typed = input.value.split(',')[0].trim().toLowerCase();
      const found = typed.length < 2 ? [] : PLACES.filter((p) => p.toLowerCase().startsWith(typed));
      list.replaceChildren(...found.map((place) => {
        const option = el('div', {role: 'option', class: '_option_3k1mz_20'}, place);
        option.addEventListener('mousedown', (event) => {
          event.preventDefault();
          chosen = place;
          input.value = place;
          list.hidden = true;
        });
        return option;
      }));
      list.hidden = found.length === 0;
    }, 250);
  });
  input.addEventListener('blur', () => setTimeout(() => {
    if (input.value !== chosen) input.value = '';
    list.hidden = true;
  }, 150));
  return entry('div', title(id, 'Location', true), input, list);
}

// The resume entry lives through every drawing of the form: the file stays
// attached.
const resume = el('input', {type: 'file', id: '_systemfield_resume', name: '_systemfield_resume', style: 'display:none'});
const resumeName = el('span', {class: '_fileName_2b8d1_4'});
const resumeEntry = entry('div', title('_systemfield_resume', 'Resume', true),
  el('div', {class: '_container_2b8d1_1'}, el('button', {type: 'button', class: '_button_2b8d1_9'}, 'Upload File'),
    resumeName, resume));
const autofillFile = el('input', {type: 'file', style: 'display:none'});
const pane = el('div', {class: '_autofillPane_1pwoq_1'}, el('h3', {}, 'Autofill from resume'),
  el('p', {}, 'Upload your resume here to autofill key application fields.'),
  el('button', {type: 'button', class: '_button_1pwoq_9'}, 'Upload file'), autofillFile);
pane.querySelector('button').addEventListener('click', () => autofillFile.click());
resumeEntry.querySelector('button').addEventListener('click', () => resume.click());

// What the resume says, once parsed: the form is drawn again from it.
let parsed = null;
let parsing = 0;
const parse = () => {
  if (!AUTOFILL) return;
  clearTimeout(parsing);
  parsing = setTimeout(() => {
    parsed = {name: 'Ada Lovelace', email: 'ada@example.com', phone: '(512) 555-0100'};
    draw();
  }, PARSE_DELAY);
};
resume.addEventListener('change', () => { resumeName.textContent = resume.files.length ? resume.files[0].name : ''; parse(); });
autofillFile.addEventListener('change', () => {
  if (!autofillFile.files.length) return;
  const files = new DataTransfer();
  files.items.add(autofillFile.files[0]);
  resume.files = files.files;
  resumeName.textContent = resume.files[0].name;
  parse();
});

function draw() {
  const v = parsed || {};
  const submit = el('button', {type: 'submit', class: 'ashby-application-form-submit-button _submitButton_oj0x8_408'},
    'Submit Application');
  const form = el('div', {class: 'ashby-application-form-container _container_1q2w3_1'},
    ...(AUTOFILL ? [pane] : []),
    el('div', {class: '_section_1q2w3_20'},
      textEntry('_systemfield_name', 'Name', true, 'text', v.name),
      textEntry('_systemfield_email', 'Email', true, 'email', v.email),
      resumeEntry,
      textEntry(ID.phone, 'Phone Number', true, 'tel', v.phone),
      locationEntry(),
      textEntry(ID.linkedin, 'LinkedIn Profile', false, 'text'),
      yesNoEntry(ID.authorized, 'Are you legally authorized to work in the United States?', true),
      yesNoEntry(ID.sponsorship, 'Will you now or in the future require visa sponsorship to work in the United States?',
        true),
      checkboxesEntry(ID.languages, 'Languages spoken', true, ['English', 'French', 'German']),
      textEntry(ID.goYears, 'How many years of professional experience do you have with Go?', true, 'number')),
    submit);
  submit.addEventListener('click', async (event) => {
    event.preventDefault();
    for (const old of form.querySelectorAll('._fieldError_1q2w3_50')) old.remove();
    const values = readValues(form);
    let ok = true;
    for (const field of form.querySelectorAll('.ashby-application-form-field-entry')) {
      if (!field.querySelector('.ashby-application-form-question-title._required_1jz4e_96')) continue;
      const names = Array.from(field.querySelectorAll('input')).map((i) => i.name);
      if (names.some((n) => values[n])) continue;
      ok = false;
      field.append(el('p', {class: '_fieldError_1q2w3_50', role: 'alert'}, 'This field is required'));
    }
    if (!ok) return;
    const body = new FormData();
    for (const [name, list] of Object.entries(values)) {
      for (const value of list) {
        if (name === '_systemfield_resume') body.append(name, resume.files[0], value); else body.append(name, value);
      }
    }
    const sent = await fetch(SEND_TO, {method: 'POST', body});
    if (sent.ok) document.getElementById('form-root').replaceChildren(
      el('div', {class: 'ashby-application-form-success-container _successContainer_1q2w3_80'},
        el('h2', {}, 'Platform Engineer'), el('p', {}, SUCCESS)));
  });
  document.getElementById('form-root').replaceChildren(form);
}
window.addEventListener('load', () => setTimeout(draw, 300));
</script></body></html>)";
}

// Both the Application tab and the apply button lead to `application`, so a visitor who starts
// here reaches the form by following a link; the posting itself has no input. BoardSites serves it
// at the job's root and passes that root plus "/application".
std::string ashby_posting_page(const std::string& application) {
  // `application` goes into two double-quoted href attributes as it stands, so a double quote in
  // it would cut the link short. The selected tab's empty href resolves to the posting's own
  // address: following it loads the same page again.
  return R"(<!doctype html><html><head><title>Platform Engineer @ Acme</title></head><body>
<div id="root"><div class="ashby-job-posting-brand-header"><h1 class="ashby-job-posting-heading">Platform Engineer</h1></div>
<div role="tablist"><a role="tab" aria-selected="true" href="">Overview</a>
<a role="tab" aria-selected="false" href=")" +
         application + R"(">Application</a></div>
<div class="_descriptionText_oj0x8_198"><p>We build engines. You will keep them running.</p></div>
<a class="_button_oj0x8_29 ashby-job-posting-apply-button" href=")" +
         application + R"(">Apply for this Job</a></div></body></html>)";
}

}  // namespace tovrin::control::testing
