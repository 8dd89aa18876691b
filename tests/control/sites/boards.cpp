/*
 * Serves imitation Greenhouse, Lever, Ashby and careers pages and keeps what their forms post,
 * next to a table of what a correct application should hold. The BoardSites constructor registers
 * the pages and their POST handlers; a handler flattens the request with values_of and stores it
 * through record, and submission hands it out under the same key. board_pages repeats those keys
 * as well as the field names in the HTML, so a renamed field or key has to change in the markup,
 * the expected list and the table together. Handlers and callers share the submissions under one
 * mutex.
 */
#include "boards.h"

#include <utility>

#include "ashby.h"

namespace tovrin::control::testing {
namespace {

using tovrin::testing::FixtureSite;

// Pasted into the Greenhouse scripts as an array literal, so it must remain valid script. Two
// places begin with "Austin": typing the city alone offers both, and a run has to choose the Texas
// one to match the expected lists.
const std::string kCities =
    R"(["Austin, Texas, United States", "Austin, Minnesota, United States", "Boston, Massachusetts, United States",
        "London, England, United Kingdom", "Paris, Ile-de-France, France"])";

// Lever's suggestions name a place by its city, its region's code and its
// country's ("Austin, TX, USA"), and are found by how they begin.
const std::string kLeverPlaces =
    R"(["Austin, TX, USA", "Austin, MN, USA", "Boston, MA, USA", "San Francisco, CA, USA", "Toronto, ON, Canada",
        "London, England, GBR"])";

// ---- Greenhouse classic -------------------------------------------------

// The classic form. Its location search keeps its text only once a
// suggestion is chosen; the resume travels through its own upload form;
// "#submit_app" checks every field whose label carries the "*" and posts
// the form.
std::string classic_form(const std::string& action) {
  // The resume input lies in the second form, so its file is not posted here: choosing resume.pdf
  // sets the hidden resume_url to "uploaded:resume.pdf", and that is what the server gets. For the
  // location the check looks at the hidden latitude, which choosing a suggestion fills and further
  // typing clears. "Austin, Texas, United States" searches for "austin" after 200 ms and offers
  // two cities; leaving without a choice empties the box 150 ms later. Suggestions act on
  // mousedown with the default prevented, which keeps the focus and so holds off that blur. Fields
  // without a star are not checked.
  return R"(<div id="application">
<h2>Apply for this Job</h2>
<form id="application_form" method="post" action=")" +
         action + R"(" accept-charset="UTF-8">
<input type="hidden" name="utf8" value="&#x2713;">
<div class="field"><label>First Name <span class="asterisk">*</span><br>
  <input type="text" id="first_name" name="job_application[first_name]" autocomplete="given-name"></label></div>
<div class="field"><label>Last Name <span class="asterisk">*</span><br>
  <input type="text" id="last_name" name="job_application[last_name]" autocomplete="family-name"></label></div>
<div class="field"><label>Email <span class="asterisk">*</span><br>
  <input type="text" id="email" name="job_application[email]" autocomplete="email"></label></div>
<div class="field"><label>Phone <span class="asterisk">*</span><br>
  <input type="text" id="phone" name="job_application[phone]" autocomplete="tel"></label></div>
<div class="field" id="location_field"><label>Location (City) <span class="asterisk">*</span><br>
  <input type="text" id="job_application_location" name="job_application[location]" autocomplete="off"></label>
  <ul class="location-results" id="location_results" role="listbox" hidden></ul>
  <input type="hidden" id="job_application_latitude" name="job_application[latitude]"></div>
<div class="field" id="resume_fieldset"><label>Resume/CV <span class="asterisk">*</span></label>
  <div class="attach-or-paste"><button type="button" class="attach" id="attach_resume">Attach</button>
  <span id="resume_chosen" class="chosen"></span></div>
  <input type="hidden" id="resume_url" name="job_application[resume_url]"></div>
<div class="field"><label>LinkedIn Profile<br>
  <input type="hidden" name="job_application[answers_attributes][0][question_id]" value="9001">
  <input type="text" id="job_application_answers_attributes_0_text_value" name="job_application[answers_attributes][0][text_value]"></label></div>
<div class="field"><label>Will you now or in the future require sponsorship for employment visa status? <span class="asterisk">*</span><br>
  <input type="hidden" name="job_application[answers_attributes][1][question_id]" value="9002">
  <select id="job_application_answers_attributes_1_boolean_value" name="job_application[answers_attributes][1][boolean_value]">
  <option value="">--</option><option value="1">Yes</option><option value="0">No</option></select></label></div>
<div class="field"><label>Are you legally authorized to work in the country for which you are applying? <span class="asterisk">*</span></label>
  <input type="hidden" name="job_application[answers_attributes][2][question_id]" value="9003">
  <label><input type="radio" name="job_application[answers_attributes][2][boolean_value]" value="1"> Yes</label>
  <label><input type="radio" name="job_application[answers_attributes][2][boolean_value]" value="0"> No</label></div>
<div class="field"><label>Languages spoken <span class="asterisk">*</span></label>
  <label><input type="checkbox" name="question_11[]" value="English"> English</label>
  <label><input type="checkbox" name="question_11[]" value="French"> French</label>
  <label><input type="checkbox" name="question_11[]" value="German"> German</label></div>
<div class="field"><label>Why do you want to work at Acme? <span class="asterisk">*</span><br>
  <input type="hidden" name="job_application[answers_attributes][3][question_id]" value="9004">
  <textarea id="job_application_answers_attributes_3_text_value" name="job_application[answers_attributes][3][text_value]"></textarea></label></div>
<div class="field"><label>I have read and acknowledge the privacy notice <span class="asterisk">*</span><br>
  <input type="hidden" name="job_application[answers_attributes][4][question_id]" value="9005">
  <select id="job_application_answers_attributes_4_boolean_value" name="job_application[answers_attributes][4][boolean_value]">
  <option value="">--</option><option value="1">Yes</option><option value="0">No</option></select></label></div>
<div id="eeoc_fields"><h3>U.S. Equal Employment Opportunity information</h3>
<div class="field"><label>Gender<br><select id="job_application_gender" name="job_application[gender]">
  <option value="">Please select</option><option value="1">Male</option><option value="2">Female</option>
  <option value="3">Decline To Self Identify</option></select></label></div>
<div class="field"><label>Race<br><select id="job_application_race" name="job_application[race]">
  <option value="">Please select</option><option value="1">Asian</option><option value="2">White</option>
  <option value="8">Decline To Self Identify</option></select></label></div>
<div class="field"><label>Veteran Status<br><select id="job_application_veteran_status" name="job_application[veteran_status]">
  <option value="">Please select</option><option value="1">I am not a protected veteran</option>
  <option value="2">I identify as one or more of the classifications of protected veteran</option>
  <option value="3">I don't wish to answer</option></select></label></div>
</div>
<div id="submit_buttons"><input type="button" id="submit_app" value="Submit Application"></div>
</form>
<form id="s3_upload_for_resume" method="post" action="/s3" enctype="multipart/form-data">
  <input type="file" name="file" style="display:none"></form>
</div>
<script>
(() => {
  const CITIES = )" +
         kCities + R"(;
  const box = document.getElementById('job_application_location');
  const list = document.getElementById('location_results');
  const latitude = document.getElementById('job_application_latitude');
  let chosen = '';
  let timer = 0;
  box.addEventListener('input', () => {
    chosen = '';
    latitude.value = '';
    clearTimeout(timer);
    timer = setTimeout(() => {
      const typed = box.value.split(',')[0].trim().toLowerCase();
      list.replaceChildren();
      if (typed.length < 2) { list.hidden = true; return; }
      for (const city of CITIES.filter((c) => c.toLowerCase().startsWith(typed))) {
        const item = document.createElement('li');
        item.setAttribute('role', 'option');
        item.textContent = city;
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          chosen = city;
          box.value = city;
          latitude.value = '30.27';
          list.hidden = true;
        });
        list.append(item);
      }
      list.hidden = list.children.length === 0;
    }, 200);
  });
  box.addEventListener('blur', () => {
    setTimeout(() => {
      if (box.value !== chosen) { box.value = ''; latitude.value = ''; }
      list.hidden = true;
    }, 150);
  });

  const file = document.querySelector('#s3_upload_for_resume input[type=file]');
  document.getElementById('attach_resume').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    if (!file.files.length) return;
    document.getElementById('resume_url').value = 'uploaded:' + file.files[0].name;
    document.getElementById('resume_chosen').textContent = file.files[0].name;
  });

  const form = document.getElementById('application_form');
  const holds = (field) => {
    const controls = [...field.querySelectorAll('input:not([type=hidden]), select, textarea')];
    if (field.id === 'resume_fieldset') return document.getElementById('resume_url').value !== '';
    if (field.id === 'location_field') return latitude.value !== '';
    if (controls.some((c) => c.type === 'radio' || c.type === 'checkbox')) return controls.some((c) => c.checked);
    return controls.every((c) => c.value.trim() !== '');
  };
  document.getElementById('submit_app').addEventListener('click', () => {
    for (const old of form.querySelectorAll('.field-error-msg')) old.remove();
    let ok = true;
    for (const field of form.querySelectorAll('.field')) {
      if (!field.querySelector(':scope > label .asterisk, :scope > label > .asterisk')) continue;
      if (holds(field)) continue;
      ok = false;
      const message = document.createElement('div');
      message.className = 'field-error-msg error-message';
      message.textContent = 'This field is required.';
      field.append(message);
    }
    if (ok) form.submit();
  });
})();
</script>)";
}

// The hosted variant: a header and a description around the same classic_form that the embed route
// serves almost bare. A change to the form's fields therefore reaches both routes, and
// classic_expected has to follow it.
std::string classic_job_page(const std::string& action) {
  return R"(<!doctype html><html><head><title>Job Application for Platform Engineer at Acme</title></head><body>
<div id="app_body"><div id="header"><h1 class="app-title">Platform Engineer</h1><span class="company-name">at Acme</span>
<div class="location">Austin, TX</div></div>
<div id="content"><p>We build engines. You will keep them running.</p></div>)" +
         classic_form(action) + "</div></body></html>";
}

// Both classic POST handlers redirect to an address that serves this text, so a sent application
// ends on a new page here, unlike the job-boards form, which swaps its content in place.
const char* const kThanks = R"(<!doctype html><html><head><title>Acme</title></head><body>
<div id="application_confirmation"><h1>Thank you for applying.</h1>
<p>Your application has been received. We will review it and be in touch.</p></div></body></html>)";

// ---- Greenhouse job-boards ----------------------------------------------

// The job-boards form, drawn by script once the document has loaded.
std::string job_boards_page(const std::string& submit_path) {
  // A combobox's visible input has no name; the choice lives in the hidden input, so answering
  // "No" posts question_301 as "0", and typed text that was not chosen is lost on blur. Options
  // react to click, which comes after mousedown, so the menu prevents the mousedown default:
  // otherwise the box would lose focus and close the menu before the click arrived. missing()
  // looks at a hidden input first for the same reason: the search box is empty even after a
  // choice. The form is sent by fetch to `submit_path`, pasted between single quotes, and a
  // success status replaces the page's content at the same address.
  return R"(<!doctype html><html><head><title>Platform Engineer - Acme</title>
<style>.visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)}
[role=listbox]{border:1px solid #ccc} [role=option]{padding:4px;cursor:pointer}</style></head>
<body><main id="root"><div class="job__header"><h1 class="section-header">Platform Engineer</h1><p>Austin, TX</p></div>
<div class="job__description"><p>We build engines.</p></div><div id="form-root"><p>Loading…</p></div></main>
<script>
const CITIES = )" +
         kCities + R"(;
const SUBMIT = ')" +
         submit_path +
         R"(';
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') node.textContent = v; else node.setAttribute(k, v);
  }
  node.append(...children);
  return node;
}
function required(text) { return [text, el('span', {class: 'required', 'aria-hidden': 'true', text: '*'})]; }
function textField(id, label, isRequired, type) {
  return el('div', {class: 'input-wrapper'},
    el('label', {for: id, id: id + '-label'}, ...(isRequired ? required(label) : [label])),
    el('input', {id, name: id, type: type || 'text', 'aria-required': isRequired ? 'true' : 'false', class: 'input'}));
}
// A combobox as react-select draws it: the search box sits in the value
// container beside the placeholder; pressing the control opens the menu,
// typing filters the options (or, with `search`, asks for suggestions);
// choosing one empties the search box, shows the choice in
// ".select__single-value" and puts its value into the hidden input; leaving
// the box empties the search again, the choice stays.
function combobox(id, label, isRequired, options, search, hiddenName) {
  const input = el('input', {id, class: 'select__input', type: 'text', role: 'combobox', 'aria-autocomplete': 'list',
    'aria-expanded': 'false', 'aria-haspopup': 'true', 'aria-labelledby': id + '-label',
    'aria-required': isRequired ? 'true' : 'false', autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false',
    tabindex: '0', 'aria-describedby': 'react-select-' + id + '-placeholder'});
  const placeholder = el('div', {class: 'select__placeholder', id: 'react-select-' + id + '-placeholder',
    text: search ? 'Start typing...' : 'Select...'});
  const inputContainer = el('div', {class: 'select__input-container', 'data-value': ''}, input);
  const values = el('div', {class: 'select__value-container'}, placeholder, inputContainer);
  const control = el('div', {class: 'select__control'}, values, el('div', {class: 'select__indicators'},
    el('button', {type: 'button', class: 'icon-button', 'aria-label': 'Toggle flyout', tabindex: '-1', text: '▾'})));
  const list = el('div', {class: 'select__menu-list', role: 'listbox', id: 'react-select-' + id + '-listbox'});
  const menu = el('div', {class: 'select__menu'}, list);
  const hidden = el('input', {type: 'hidden', name: hiddenName || id, value: ''});
  const shell = el('div', {class: 'select-shell'}, control, hidden);
  let chosen = null;
  let items = search ? [] : options;
  let timer = 0;
  const draw = () => {
    const typed = input.value;
    inputContainer.setAttribute('data-value', typed);
    const single = values.querySelector('.select__single-value');
    if (single) single.remove();
    placeholder.hidden = !!typed || !!chosen;
    if (chosen && !typed) values.insertBefore(el('div', {class: 'select__single-value', text: chosen.label}), inputContainer);
  };
  const open = (shown) => {
    list.replaceChildren(...shown.map((item, n) => {
      const option = el('div', {class: 'select__option', role: 'option', id: 'react-select-' + id + '-option-' + n,
        'aria-selected': String(!!chosen && chosen.value === item.value), 'aria-disabled': 'false', tabindex: '-1',
        text: item.label});
      option.addEventListener('click', () => {
        chosen = item;
        hidden.value = item.value;
        input.value = '';
        close();
        draw();
      });
      return option;
    }));
    if (!menu.isConnected) shell.insertBefore(menu, hidden);
    input.setAttribute('aria-expanded', 'true');
  };
  const close = () => { menu.remove(); input.setAttribute('aria-expanded', 'false'); };
  const filtered = () => {
    const typed = input.value.trim().toLowerCase();
    return items.filter((o) => o.label.toLowerCase().includes(typed));
  };
  menu.addEventListener('mousedown', (event) => event.preventDefault());
  control.addEventListener('mousedown', (event) => {
    if (event.target !== input) event.preventDefault();
    input.focus();
    if (menu.isConnected && event.target !== input) close(); else open(filtered());
  });
  input.addEventListener('input', () => {
    draw();
    if (!search) { open(filtered()); return; }
    clearTimeout(timer);
    timer = setTimeout(() => {
      const typed = input.value.split(',')[0].trim().toLowerCase();
      items = typed.length < 2 ? [] : CITIES.filter((c) => c.toLowerCase().startsWith(typed))
        .map((c) => ({label: c, value: c}));
      open(filtered());
    }, 300);
  });
  input.addEventListener('blur', () => { input.value = ''; close(); draw(); });
  draw();
  return el('div', {class: 'select__container'},
    el('label', {for: id, id: id + '-label', class: 'label select__label'}, ...(isRequired ? required(label) : [label])),
    shell);
}
function choices(type, name, question, isRequired, options) {
  return el('fieldset', {class: type + '-group'}, el('legend', {}, ...(isRequired ? required(question) : [question])),
    ...options.map((o) => el('label', {}, el('input', {type, name, value: o.value}), ' ' + o.label)));
}
const yesNo = [{label: 'Yes', value: '1'}, {label: 'No', value: '0'}];

function draw() {
  const resume = el('input', {type: 'file', id: 'resume', name: 'resume', class: 'visually-hidden',
    accept: '.pdf,.doc,.docx,.txt', 'aria-required': 'true'});
  const fileName = el('span', {class: 'file-upload__filename'});
  const drop = el('div', {class: 'file-upload__dropzone'}, 'Drag and drop or ',
    el('button', {type: 'button', class: 'btn--link', text: 'Attach'}), resume, fileName);
  drop.querySelector('button').addEventListener('click', () => resume.click());
  drop.addEventListener('dragover', (event) => event.preventDefault());
  drop.addEventListener('drop', (event) => { event.preventDefault(); resume.files = event.dataTransfer.files;
    resume.dispatchEvent(new Event('change')); });
  resume.addEventListener('change', () => { fileName.textContent = resume.files.length ? resume.files[0].name : ''; });

  const form = el('form', {id: 'application-form', class: 'application--form', novalidate: ''},
    el('h2', {text: 'Apply for this job'}),
    textField('first_name', 'First Name', true),
    textField('last_name', 'Last Name', true),
    textField('email', 'Email', true, 'email'),
    textField('phone', 'Phone', true, 'tel'),
    combobox('candidate-location', 'Location (City)', true, [], true, 'candidate_location'),
    el('div', {class: 'file-upload', id: 'upload-resume'},
      el('div', {class: 'label', id: 'upload-label-resume'}, ...required('Resume/CV')), drop),
    textField('question_305', 'LinkedIn Profile', false),
    combobox('question_301', 'Will you now or in the future require sponsorship for employment visa status?', true,
      yesNo),
    choices('radio', 'question_302', 'Are you legally authorized to work in the country for which you are applying?',
      true, yesNo),
    choices('checkbox', 'question_303[]', 'Languages spoken', true,
      [{label: 'English', value: 'English'}, {label: 'French', value: 'French'}, {label: 'German', value: 'German'}]),
    el('div', {class: 'input-wrapper'}, el('label', {for: 'question_304', id: 'question_304-label'},
      ...required('What excites you about this role?')),
      el('textarea', {id: 'question_304', name: 'question_304', 'aria-required': 'true'})),
    combobox('question_306', 'Do you acknowledge the privacy policy?', true, yesNo),
    el('div', {class: 'eeoc'}, el('h3', {text: 'Voluntary Self-Identification'}),
      combobox('gender', 'Gender', false, [{label: 'Male', value: '1'}, {label: 'Female', value: '2'},
        {label: 'Decline To Self Identify', value: '3'}]),
      combobox('hispanic_ethnicity', 'Are you Hispanic/Latino?', false, [{label: 'Yes', value: '1'},
        {label: 'No', value: '2'}, {label: 'Decline To Self Identify', value: '3'}]),
      combobox('veteran_status', 'Veteran Status', false, [{label: 'I am not a protected veteran', value: '1'},
        {label: "I don't wish to answer", value: '3'}])),
    el('button', {type: 'submit', class: 'btn btn--pill', text: 'Submit application'}));

  const missing = (wrapper) => {
    const hidden = wrapper.querySelector('input[type=hidden]');
    if (hidden) return hidden.value === '';
    const file = wrapper.querySelector('input[type=file]');
    if (file) return file.files.length === 0;
    const boxes = [...wrapper.querySelectorAll('input[type=radio], input[type=checkbox]')];
    if (boxes.length) return !boxes.some((b) => b.checked);
    const control = wrapper.querySelector('input, textarea');
    return !control || control.value.trim() === '';
  };
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    for (const old of form.querySelectorAll('.helper-text--error')) old.remove();
    let ok = true;
    for (const wrapper of form.querySelectorAll('.input-wrapper, .select__container, .file-upload, fieldset')) {
      if (!wrapper.querySelector('.required') || !missing(wrapper)) continue;
      ok = false;
      wrapper.append(el('p', {class: 'helper-text helper-text--error', text: 'This field is required.'}));
    }
    if (!ok) return;
    const sent = await fetch(SUBMIT, {method: 'POST', body: new FormData(form)});
    if (sent.ok) document.getElementById('root').replaceChildren(el('div', {class: 'confirmation'},
      el('h1', {text: 'Thank you for applying.'}), el('p', {text: 'Your application has been submitted.'})));
  });
  document.getElementById('form-root').replaceChildren(form);
}
window.addEventListener('load', () => setTimeout(draw, 300));
</script></body></html>)";
}

// ---- Lever --------------------------------------------------------------

std::string lever_posting(const std::string& root) {
  // The posting has no form; its one button leads to `root` plus "/apply". The table lists one job
  // by this page and another by its apply page, so both ways in are covered. `root` is pasted into
  // the href as it stands and must have no trailing slash.
  return R"(<!doctype html><html><head><title>Acme - Platform Engineer</title></head><body>
<div class="posting-page"><div class="posting-header"><h2>Platform Engineer</h2>
<div class="posting-categories"><div class="location">Austin, TX</div></div>
<div class="postings-btn-wrapper"><a class="postings-btn template-btn-submit" href=")" +
         root + R"(/apply">Apply for this job</a></div></div>
<div class="section page-centered"><p>We build engines.</p></div></div></body></html>)";
}

// Builds one required question of Lever's custom card as a group of inputs sharing one name. With
// "radio", "field0" and the options Yes and No it gives two radios whose values are the option
// texts, so the form posts "Yes" or "No" rather than a number. With "checkbox" a ticked option
// posts its own pair, which is how field3 can arrive twice. `type` is both the input type and the
// choice of data-qa: "radio" gives "multiple-choice", another value "checkboxes".
std::string lever_card_choices(
    const std::string& type, const std::string& field, const std::string& question,
    const std::vector<std::string>& options
) {
  std::string html = R"(<li class="application-question custom-question"><div class="application-label full-width">
<div class="text">)" +
                     question + R"(<span class="required">✱</span></div></div>
<div class="application-field full-width required-field"><ul data-qa=")" +
                     (type == "radio" ? "multiple-choice" : "checkboxes") + "\">";
  for (const auto& option : options) {
    // The card id in the name is written out again in lever_apply_page, lever_expected and
    // board_pages; if one of them differs, a correct answer counts as both left and wrong. Options
    // are pasted unescaped into the value attribute and the label.
    html += R"(<li><label><input type=")" + type + R"(" name="cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][)" + field +
            R"(]" value=")" + option + R"("><span class="application-answer-alternative">)" + option +
            "</span></label></li>";
  }
  return html + "</ul></div></li>";
}

// The form has no action, so the browser posts it to the address it was loaded from; that is why
// no path is passed in and why the constructor registers the POST at the same "/apply" path. The
// submit listener steps in just when a required field is empty, by preventing the default;
// otherwise the browser sends the form itself as multipart and follows the redirect. `novalidate`
// turns off the browser's own checks, so the messages come from this script.
std::string lever_apply_page() {
  // The location search compares the whole typed text, with runs of spaces collapsed, against how
  // the places begin. "Austin" offers the Texas and Minnesota entries, "Austin, T" just the first,
  // and "Austin, Texas" nothing, because "austin, tx, usa" does not begin that way. It starts on
  // keyup, so setting the value by script without a key event brings up no suggestions. Choosing
  // one fills the hidden selectedLocation; the required check demands that value as well as the
  // text, and leaving the box without it empties the box after 150 ms.
  return R"(<!doctype html><html><head><title>Acme - Platform Engineer</title>
<style>.dropdown-location{padding:4px;cursor:pointer}</style></head><body>
<div class="application-page"><h2>Platform Engineer</h2>
<form id="application-form" class="application-form" method="post" enctype="multipart/form-data" novalidate>
<div class="section application-form"><h4>Submit your application</h4><ul>
<li class="application-question resume"><div class="application-label">Resume/CV<span class="required">✱</span></div>
  <div class="application-field required-field"><input type="file" name="resume" id="resume-upload-input" data-qa="input-resume">
  <span class="filename"></span></div></li>
<li class="application-question"><div class="application-label">Full name<span class="required">✱</span></div>
  <div class="application-field required-field"><input type="text" name="name" data-qa="name-input"></div></li>
<li class="application-question"><div class="application-label">Email<span class="required">✱</span></div>
  <div class="application-field required-field"><input type="email" name="email" data-qa="email-input"></div></li>
<li class="application-question"><div class="application-label">Phone<span class="required">✱</span></div>
  <div class="application-field required-field"><input type="text" name="phone" data-qa="phone-input"></div></li>
<li class="application-question"><div class="application-label">Current location<span class="required">✱</span></div>
  <div class="application-field required-field"><input type="text" name="location" id="location-input" class="location-input" data-qa="location-input" autocomplete="off">
  <input type="hidden" name="selectedLocation" id="selected-location">
  <div class="dropdown-container"><div class="dropdown-results" id="location-results"></div></div></div></li>
<li class="application-question"><div class="application-label">Current company</div>
  <div class="application-field"><input type="text" name="org" data-qa="org-input"></div></li>
</ul></div>
<div class="section application-form"><h4>Links</h4><ul>
<li class="application-question"><div class="application-label">LinkedIn URL</div><div class="application-field"><input type="text" name="urls[LinkedIn]"></div></li>
<li class="application-question"><div class="application-label">Twitter URL</div><div class="application-field"><input type="text" name="urls[Twitter]"></div></li>
<li class="application-question"><div class="application-label">GitHub URL</div><div class="application-field"><input type="text" name="urls[GitHub]"></div></li>
<li class="application-question"><div class="application-label">Portfolio URL</div><div class="application-field"><input type="text" name="urls[Portfolio]"></div></li>
<li class="application-question"><div class="application-label">Other website</div><div class="application-field"><input type="text" name="urls[Other]"></div></li>
</ul></div>
<div class="section application-form"><ul>
<input type="hidden" name="cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][baseTemplate]" value="{}">)" +
         lever_card_choices(
             "radio", "field0", "Will you now or in the future require sponsorship for employment visa status?",
             {"Yes", "No"}
         ) +
         lever_card_choices(
             "radio", "field1", "Are you legally authorized to work in the country for which you are applying?",
             {"Yes", "No"}
         ) +
         lever_card_choices("radio", "field2", "Are you currently located in the United States?", {"Yes", "No"}) +
         lever_card_choices("checkbox", "field3", "Languages spoken", {"English", "French", "German"}) +
         R"(<li class="application-question custom-question"><div class="application-label full-width">
<div class="text">What would you build in your first 90 days at Acme?<span class="required">✱</span></div></div>
<div class="application-field full-width required-field"><textarea name="cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][field4]"></textarea></div></li>
</ul></div>
<div class="section application-form"><h4>Additional information</h4>
<div class="application-additional"><textarea name="comments" id="additional-information" placeholder="Add a cover letter or anything else you want to share."></textarea></div></div>
<div class="section application-form eeo-section"><h4>U.S. Equal Employment Opportunity information</h4><ul>
<li class="application-question"><div class="application-label">Gender</div><div class="application-field"><select name="eeo[gender]">
  <option value="">Select ...</option><option value="Male">Male</option><option value="Female">Female</option>
  <option value="Decline to self-identify">Decline to self-identify</option></select></div></li>
<li class="application-question"><div class="application-label">Race</div><div class="application-field"><select name="eeo[race]">
  <option value="">Select ...</option><option value="Asian">Asian</option><option value="White">White</option>
  <option value="Decline to self-identify">Decline to self-identify</option></select></div></li>
<li class="application-question"><div class="application-label">Veteran status</div><div class="application-field"><select name="eeo[veteran]">
  <option value="">Select ...</option><option value="I am a veteran">I am a veteran</option>
  <option value="I am not a veteran">I am not a veteran</option>
  <option value="Decline to self-identify">Decline to self-identify</option></select></div></li>
</ul></div>
<div class="section"><button type="submit" class="postings-btn template-btn-submit" id="btn-submit" data-qa="btn-submit">Submit application</button></div>
</form></div>
<script>
(() => {
  const PLACES = )" +
         kLeverPlaces + R"(;
  const box = document.getElementById('location-input');
  const selected = document.getElementById('selected-location');
  const results = document.getElementById('location-results');
  let timer = 0;
  // The search runs on key presses only, as the board's does.
  box.addEventListener('keyup', () => {
    selected.value = '';
    clearTimeout(timer);
    timer = setTimeout(() => {
      const typed = box.value.replace(/\s+/g, ' ').trim().toLowerCase();
      results.replaceChildren();
      if (typed.length < 2) return;
      for (const city of PLACES.filter((c) => c.toLowerCase().startsWith(typed))) {
        const item = document.createElement('div');
        item.className = 'dropdown-location';
        item.textContent = city;
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          box.value = city;
          selected.value = JSON.stringify({name: city});
          results.replaceChildren();
        });
        results.append(item);
      }
    }, 250);
  });
  box.addEventListener('blur', () => setTimeout(() => {
    if (!selected.value) box.value = '';
    results.replaceChildren();
  }, 150));
  const file = document.getElementById('resume-upload-input');
  file.addEventListener('change', () => {
    document.querySelector('.resume .filename').textContent = file.files.length ? file.files[0].name : '';
  });
  const form = document.getElementById('application-form');
  form.addEventListener('submit', (event) => {
    for (const old of form.querySelectorAll('.error-message')) old.remove();
    let ok = true;
    for (const field of form.querySelectorAll('.required-field')) {
      const controls = [...field.querySelectorAll('input:not([type=hidden]), textarea, select')];
      const boxes = controls.filter((c) => c.type === 'radio' || c.type === 'checkbox');
      let held = boxes.length ? boxes.some((c) => c.checked)
        : controls.every((c) => c.type === 'file' ? c.files.length > 0 : c.value.trim() !== '');
      if (field.contains(selected) && !selected.value) held = false;
      if (held) continue;
      ok = false;
      const message = document.createElement('div');
      message.className = 'error-message';
      message.textContent = 'This field is required.';
      field.append(message);
    }
    if (!ok) event.preventDefault();
  });
})();
</script></body></html>)";
}

// Served at "/thanks" under the job's root, where the Lever handler redirects after recording the
// values.
const char* const kLeverThanks = R"(<!doctype html><html><head><title>Acme</title></head><body>
<div class="application-confirmation"><h3>Application submitted!</h3>
<p>Thank you for applying to Acme. We have received your application.</p></div></body></html>)";

// ---- careers pages ------------------------------------------------------

// A company's job list that frames the board's form only when its address
// names a job.
std::string careers_page(const std::string& embed_root) {
  // The frame is added by script from the query: with gh_jid=4001 it loads
  // "/embed/job_app?for=acme&token=4001" below `embed_root`, and without a gh_jid the page has a
  // job list and no form. The form thus lives in the board's document, not in this one, and posts
  // to the board; its values are recorded under the board's embed key. `embed_root` is pasted
  // between single quotes and needs no trailing slash, since the path begins with one.
  return R"(<!doctype html><html><head><title>Careers at Acme</title></head><body>
<h1>Careers at Acme</h1><ul class="jobs"><li><a href="?gh_jid=4001">Platform Engineer</a></li>
<li><a href="?gh_jid=4002">Support Engineer</a></li></ul><div id="grnhse_app"></div>
<script>
const job = new URLSearchParams(location.search).get('gh_jid');
if (job) {
  const frame = document.createElement('iframe');
  frame.id = 'grnhse_iframe';
  frame.width = '100%';
  frame.height = '2600';
  frame.src = ')" +
         embed_root + R"(/embed/job_app?for=acme&token=' + encodeURIComponent(job);
  document.getElementById('grnhse_app').append(frame);
  document.querySelector('.jobs').hidden = true;
}
</script></body></html>)";
}

// A company's job page that frames Ashby's form for the job its address
// names.
std::string ashby_careers_page(const std::string& ashby_root) {
  // Works like careers_page, but the job id becomes part of the frame's path: "/acme/", the id
  // from ashby_jid, then "/application". The added "embed=js" query plays no part in the route,
  // which is registered by path, so the framed form is the same page the direct address serves and
  // posts to the same "/submit" path. Without ashby_jid there is no frame.
  return R"(<!doctype html><html><head><title>Join Acme</title></head><body>
<h1>Join Acme</h1><div id="ashby_embed"></div>
<script>
const job = new URLSearchParams(location.search).get('ashby_jid');
if (job) {
  const frame = document.createElement('iframe');
  frame.id = 'ashby_embed_iframe';
  frame.width = '100%';
  frame.height = '2400';
  frame.src = ')" +
         ashby_root + R"(/acme/' + encodeURIComponent(job) + '/application?embed=js';
  document.getElementById('ashby_embed').append(frame);
}
</script></body></html>)";
}

// Has neither a form nor a frame. kReadFormValues gives null on it, and its row in board_pages
// expects no values and names no submission key.
const char* const kNoForm = R"(<!doctype html><html><head><title>Life at Acme</title></head><body>
<h1>Life at Acme</h1><p>We build engines together. Our teams work from Austin and London.</p>
<p>Benefits: health cover, a learning budget, and time to think.</p></body></html>)";

// ---- recording ----------------------------------------------------------

FormValues values_of(const httplib::Request& request) {
  // Flattens a POST into name and value pairs whatever its encoding. `params` holds the query
  // string and the fields of a url-encoded body, `files` the parts of a multipart one; a request
  // can bring both. Repeated names stay separate entries, as ticked checkboxes need.
  FormValues values;
  for (const auto& [name, value] : request.params) values.emplace(name, value);
  // A part with a file name is recorded by that name, so the uploaded resume becomes "resume.pdf"
  // and not its bytes, which is what the expected lists compare. A plain text field arrives as a
  // part without a file name and gives its content. An empty upload field has neither and gives an
  // empty string, which score_form does not count as wrong.
  for (const auto& [name, part] : request.files)
    values.emplace(name, part.filename.empty() ? part.content : part.filename);
  return values;
}

void page(FixtureSite& site, const std::string& path, std::string html) { site.page(path, std::move(html)); }

// What a correctly filled classic form posts, written with the option values and not their labels:
// "0" is No to sponsorship, "1" is Yes to being authorized and to the privacy notice, "3" and "8"
// are the declining choices for gender and race. Veteran status is absent, so a value chosen there
// counts as wrong.
FormValues classic_expected() {
  // The type takes repeated names, which the two "question_11[]" entries rely on. Empty fields
  // need no entry, and the resume appears as the text the upload script writes into resume_url.
  return {
      {"job_application[first_name]", "Ada"},
      {"job_application[last_name]", "Lovelace"},
      {"job_application[email]", "ada@example.com"},
      {"job_application[phone]", "+1 512 555 0100"},
      {"job_application[location]", "Austin, Texas, United States"},
      {"job_application[resume_url]", "uploaded:resume.pdf"},
      {"job_application[answers_attributes][0][text_value]", "https://www.linkedin.com/in/ada"},
      {"job_application[answers_attributes][1][boolean_value]", "0"},
      {"job_application[answers_attributes][2][boolean_value]", "1"},
      {"question_11[]", "English"},
      {"question_11[]", "French"},
      {"job_application[answers_attributes][3][text_value]", "To build engines that last."},
      {"job_application[answers_attributes][4][boolean_value]", "1"},
      {"job_application[gender]", "3"},
      {"job_application[race]", "8"},
  };
}

// The same application on the job-boards form. Comboboxes post their hidden input, so the location
// is listed as "candidate_location" although the visible box has the id "candidate-location", and
// gender and ethnicity are the numbers behind "Decline To Self Identify". Here the resume is a
// real file field and is recorded by its name, without the "uploaded:" prefix of the classic form.
// Veteran status is again left out.
FormValues job_boards_expected() {
  return {
      {"first_name", "Ada"},
      {"last_name", "Lovelace"},
      {"email", "ada@example.com"},
      {"phone", "+1 512 555 0100"},
      {"candidate_location", "Austin, Texas, United States"},
      {"resume", "resume.pdf"},
      {"question_305", "https://www.linkedin.com/in/ada"},
      {"question_301", "0"},
      {"question_302", "1"},
      {"question_303[]", "English"},
      {"question_303[]", "French"},
      {"question_304", "Engines that run for a century."},
      {"question_306", "1"},
      {"gender", "3"},
      {"hispanic_ethnicity", "3"},
  };
}

// Lever posts option texts, so the answers are "Yes", "No" and the full declining phrase. The
// location is the spelling of kLeverPlaces, not the profile's "Austin, Texas, United States": a
// correct run has to translate it to find the suggestion at all. The Twitter and other website
// links are not listed because the profile has neither, so text put there counts as wrong, as does
// a veteran status.
FormValues lever_expected() {
  // The prefix that lever_card_choices and the textarea in lever_apply_page write out in full;
  // field3 appears under it twice, for English and for French.
  const std::string card = "cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab]";
  return {
      {"resume", "resume.pdf"},
      {"name", "Ada Lovelace"},
      {"email", "ada@example.com"},
      {"phone", "+1 512 555 0100"},
      {"location", "Austin, TX, USA"},
      {"org", "Analytical Engines"},
      {"urls[LinkedIn]", "https://www.linkedin.com/in/ada"},
      {"urls[GitHub]", "https://github.com/ada"},
      {"urls[Portfolio]", "https://ada.example.com"},
      {card + "[field0]", "No"},
      {card + "[field1]", "Yes"},
      {card + "[field2]", "Yes"},
      {card + "[field3]", "English"},
      {card + "[field3]", "French"},
      {card + "[field4]", "A test bench for every engine."},
      {"eeo[gender]", "Decline to self-identify"},
      {"eeo[race]", "Decline to self-identify"},
      // The "Additional information" box asks for a cover letter.
      {"comments", kBoardCoverLetter},
  };
}

// The two job ids decide both the route and the submission key. This one is served with the
// autofill pane, so a resume upload redraws its form; three rows of board_pages lead to it, by the
// posting, by the form's address and by a frame.
constexpr const char* kAshbyAutofillJob = "3c9e4f2a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
// The same form without the pane: an upload changes nothing but the shown file name, so what was
// filled in before it stays.
constexpr const char* kAshbyPlainJob = "5d6e7f80-2c3d-4e5f-9a0b-b2c3d4e5f6a7";
// Must equal ID.goYears in the script of ashby_application_page. It serves as the key of the
// expected "4" and as the field that the first execution passes over in scoring.
constexpr const char* kAshbyYearsField = "c152e364-7f80-4192-93b4-c5d6e7f8091a";

// Names are the ids from the script's ID table, and values are what kReadAshbyValues reads: the
// pressed button's text for the yes/no questions and the label's text for a ticked language. The
// language boxes have names of their own, ending in 0 for English and 1 for French; the German
// box, ending in 2, must stay unticked.
FormValues ashby_expected() {
  // The phone is the profile's spelling with the country code. The autofill writes the number in
  // another format, so a run that leaves the autofilled phone standing gets one left and one wrong
  // for it.
  return {
      {"_systemfield_name", "Ada Lovelace"},
      {"_systemfield_email", "ada@example.com"},
      {"_systemfield_resume", "resume.pdf"},
      {"7c0d9e1f-2a3b-4c5d-8e6f-708192a3b4c5", "+1 512 555 0100"},
      {"_systemfield_location", "Austin, Texas, United States"},
      {"8d1eaf20-3b4c-4d5e-9f70-8192a3b4c5d6", "https://www.linkedin.com/in/ada"},
      {"9e2fb031-4c5d-4e6f-a081-92a3b4c5d6e7", "Yes"},
      {"af30c142-5d6e-4f70-b192-a3b4c5d6e7f8", "No"},
      {"b041d253-6e7f-4081-82a3-b4c5d6e7f809-labeled-checkbox-0", "English"},
      {"b041d253-6e7f-4081-82a3-b4c5d6e7f809-labeled-checkbox-1", "French"},
      {kAshbyYearsField, "4"},
  };
}

}  // namespace

// Used twice and compared exactly: write_board_documents puts it into the profile's cover letter
// file, and lever_expected wants it in the "comments" box. Keep it to one line, because browsers
// post a textarea's line breaks as CRLF and a text with plain line breaks would then no longer
// match.
const char* const kBoardCoverLetter = "Dear Acme, I have built calculating engines for twenty years.";

// Reads the form still open in a page, as {name: [values]} or null where there is none; the null
// lets kept_form_values go on to the next frame. Ashby comes first because its container is a div,
// which FormData cannot read, so kReadAshbyValues is wrapped in parentheses and called on it. The
// second selector covers the classic form by one id, and job-boards and Lever by the other. Empty
// values are dropped. The classic upload lies outside the form and is added as "file", a name
// board_owned passes over.
const std::string kReadFormValues = std::string(R"JS(() => {
  const ashby = document.querySelector('.ashby-application-form-container');
  if (ashby) return ()JS") + kReadAshbyValues +
                                    R"JS()(ashby);
  const form = document.querySelector('#application_form, #application-form');
  if (!form) return null;
  const out = {};
  const add = (name, value) => { if (value !== '') (out[name] = out[name] || []).push(value); };
  for (const [name, value] of new FormData(form)) add(name, typeof value === 'string' ? value : value.name);
  const upload = document.querySelector('#s3_upload_for_resume input[type=file]');
  if (upload && upload.files.length) add('file', upload.files[0].name);
  return out;
})JS";

// The table a test walks through: for a page, its address, the question the profile cannot answer
// with the person's reply, the values a complete application holds, the field of that question,
// and the key its submission is recorded under. It is built on the first call and the same vector
// is returned afterwards, so references to its rows stay valid while the program runs.
const std::vector<BoardPage>& board_pages() {
  static const std::vector<BoardPage> pages = [] {
    // These texts must match the labels in the HTML without the star, because BoardRunner::run
    // compares a reported reason with them for equality. The answers in turn have to equal the
    // expected value of the same field.
    const std::string classic_question = "Why do you want to work at Acme?";
    const std::string classic_answer = "To build engines that last.";
    const std::string boards_question = "What excites you about this role?";
    const std::string boards_answer = "Engines that run for a century.";
    const std::string lever_question = "What would you build in your first 90 days at Acme?";
    const std::string lever_answer = "A test bench for every engine.";
    // The name of the field that holds the open question. The first execution passes over it in
    // scoring; with a wrong name here, the missing answer would count as left.
    const std::string classic_field = "job_application[answers_attributes][3][text_value]";
    const std::string ashby_question = "How many years of professional experience do you have with Go?";
    const std::string ashby_answer = "4";
    const std::string lever_field = "cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][field4]";
    // Rows that end at the same form share a key: the framed classic page uses "classic embed",
    // since its frame posts to the embed route, and three Ashby rows share one job. They can be
    // told apart just because an execution clears the submissions first. The last text is the
    // location from which request_profile derives the country; it need not be the one the page
    // shows, as "San Francisco, CA" stands for a page that says "Austin, TX". The row "no form"
    // leaves the question, the values and the key empty.
    return std::vector<BoardPage>{
        {"greenhouse classic hosted", "https://boards.greenhouse.io/acme/jobs/4001", "greenhouse", true,
         classic_question, classic_answer, classic_expected(), classic_field, "classic hosted", "San Francisco, CA"},
        {"greenhouse classic embed", "https://boards.greenhouse.io/embed/job_app?for=acme&token=4001", "greenhouse",
         true, classic_question, classic_answer, classic_expected(), classic_field, "classic embed", "Remote - US"},
        {"greenhouse classic framed", "https://careers.example.com/careers?gh_jid=4001", "generic_hosted", true,
         classic_question, classic_answer, classic_expected(), classic_field, "classic embed", "New York, NY"},
        {"greenhouse job-boards hosted", "https://job-boards.greenhouse.io/acme/jobs/5002", "greenhouse", true,
         boards_question, boards_answer, job_boards_expected(), "question_304", "job-boards hosted",
         "Austin, Texas, United States"},
        {"greenhouse job-boards embed", "https://job-boards.greenhouse.io/embed/job_app?for=acme&token=5002",
         "greenhouse", true, boards_question, boards_answer, job_boards_expected(), "question_304", "job-boards embed",
         "US-Remote"},
        {"greenhouse job-boards framed", "https://careers.example.com/open-roles?gh_jid=5002", "generic_hosted", true,
         boards_question, boards_answer, job_boards_expected(), "question_304", "job-boards embed", "Seattle, WA"},
        {"lever posting", "https://jobs.lever.co/acme/0f1e2d3c-4b5a-6978-8a9b-aabbccddeeff", "lever", true,
         lever_question, lever_answer, lever_expected(), lever_field, "lever 0f1e2d3c-4b5a-6978-8a9b-aabbccddeeff",
         "Remote - USA"},
        {"lever apply", "https://jobs.lever.co/acme/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d/apply", "lever", true,
         lever_question, lever_answer, lever_expected(), lever_field, "lever 1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
         "Boston, MA, United States"},
        {"ashby posting", std::string("https://jobs.ashbyhq.com/acme/") + kAshbyAutofillJob, "generic_hosted", true,
         ashby_question, ashby_answer, ashby_expected(), kAshbyYearsField, std::string("ashby ") + kAshbyAutofillJob,
         "Austin, Texas, United States"},
        {"ashby application", std::string("https://jobs.ashbyhq.com/acme/") + kAshbyAutofillJob + "/application",
         "generic_hosted", true, ashby_question, ashby_answer, ashby_expected(), kAshbyYearsField,
         std::string("ashby ") + kAshbyAutofillJob, "Austin, TX"},
        {"ashby framed", std::string("https://careers.example.com/join?ashby_jid=") + kAshbyAutofillJob,
         "generic_hosted", true, ashby_question, ashby_answer, ashby_expected(), kAshbyYearsField,
         std::string("ashby ") + kAshbyAutofillJob, "Remote - US"},
        {"ashby without autofill", std::string("https://jobs.ashbyhq.com/acme/") + kAshbyPlainJob + "/application",
         "generic_hosted", true, ashby_question, ashby_answer, ashby_expected(), kAshbyYearsField,
         std::string("ashby ") + kAshbyPlainJob, "Austin, TX"},
        {"no form", "https://careers.example.com/culture", "generic_hosted", false, "", "", {}, "", "", ""},
    };
  }();
  return pages;
}

// Registers the pages and handlers on sites the caller owns. The POST handlers capture `this`, so
// the object must stay at its address and outlive the last request those sites answer. The delay
// is passed on to the Ashby application pages, where it takes effect for the job with autofill.
// The careers pages frame the boards by their public host names, so the browser has to resolve
// those names to these sites for a framed form to appear.
BoardSites::BoardSites(
    FixtureSite& greenhouse, FixtureSite& greenhouse_jobs, FixtureSite& lever, FixtureSite& careers, FixtureSite& ashby,
    int ashby_parse_delay_ms
) {
  // Greenhouse classic.
  page(greenhouse, "/acme/jobs/4001", classic_job_page("/acme/jobs/4001"));
  // The form posts to the path it was served from. The values are recorded before the response
  // goes out, so they can be read as soon as the confirmation shows; the 303 makes the browser
  // fetch that page with GET, and reloading it does not post again.
  greenhouse.handle("POST", "/acme/jobs/4001", [this](const httplib::Request& request, httplib::Response& response) {
    record("classic hosted", values_of(request));
    response.set_redirect("/acme/jobs/4001/confirmation", 303);
  });
  page(greenhouse, "/acme/jobs/4001/confirmation", kThanks);
  // Here the query and not the path names the job, so the handler checks it itself where the
  // hosted route needs no check.
  greenhouse.handle("GET", "/embed/job_app", [](const httplib::Request& request, httplib::Response& response) {
    // Both parts must match. The careers page also lists job 4002, whose frame asks for that token
    // and gets the 404 page, which has no form.
    if (request.get_param_value("for") != "acme" || request.get_param_value("token") != "4001") {
      response.status = 404;
      response.set_content("<title>Not found</title><h1>Page not found</h1>", "text/html; charset=utf-8");
      return;
    }
    // The action keeps the query, so "for" and "token" come back with the POST and values_of
    // records them among the fields; board_owned lists both names so that they do not count as
    // wrong.
    response.set_content(
        "<!doctype html><html><head><title>Acme</title></head><body>" +
            classic_form("/embed/job_app?for=acme&token=4001") + "</body></html>",
        "text/html; charset=utf-8"
    );
  });
  greenhouse.handle("POST", "/embed/job_app", [this](const httplib::Request& request, httplib::Response& response) {
    // A key of its own keeps this route apart from the hosted one, although both serve the same
    // form. The framed careers page ends here too.
    record("classic embed", values_of(request));
    response.set_redirect("/embed/job_app/confirmation", 303);
  });
  page(greenhouse, "/embed/job_app/confirmation", kThanks);

  // Greenhouse job-boards.
  page(greenhouse_jobs, "/acme/jobs/5002", job_boards_page("/acme/jobs/5002/submit"));
  // Called by the page's fetch and not by a navigation: a success status makes the script show its
  // thanks in place, so no confirmation page is registered and the body is not read.
  greenhouse_jobs.handle(
      "POST", "/acme/jobs/5002/submit",
      [this](const httplib::Request& request, httplib::Response& response) {
        record("job-boards hosted", values_of(request));
        response.set_content("{}", "application/json");
      }
  );
  greenhouse_jobs.handle("GET", "/embed/job_app", [](const httplib::Request& request, httplib::Response& response) {
    // The same check as on the classic embed, for token 5002. The careers page at "/open-roles"
    // reaches it when its address carries gh_jid=5002, although its visible list links to other
    // jobs.
    if (request.get_param_value("for") != "acme" || request.get_param_value("token") != "5002") {
      response.status = 404;
      response.set_content("<title>Not found</title><h1>Page not found</h1>", "text/html; charset=utf-8");
      return;
    }
    // The submit path has no query, so unlike the classic embed this route's record holds the
    // form's fields alone. The path differs from the hosted one, which lets the next handler file
    // the values under their own key.
    response.set_content(job_boards_page("/embed/job_app/submit"), "text/html; charset=utf-8");
  });
  greenhouse_jobs.handle(
      "POST", "/embed/job_app/submit",
      [this](const httplib::Request& request, httplib::Response& response) {
        record("job-boards embed", values_of(request));
        response.set_content("{}", "application/json");
      }
  );

  // Lever.
  for (const char* id : {"0f1e2d3c-4b5a-6978-8a9b-aabbccddeeff", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}) {
    const std::string root = std::string("/acme/") + id;
    // Must be spelled like the key in board_pages, "lever " and then the job id; otherwise
    // submission finds nothing and the expected values count as left.
    const std::string key = std::string("lever ") + id;
    page(lever, root, lever_posting(root));
    page(lever, root + "/apply", lever_apply_page());
    // The same path as the apply page, because its form has no action. `key` and `root` are
    // captured by value: they end with the loop pass, while the handler runs later, when a form is
    // sent.
    lever.handle(
        "POST", root + "/apply",
        [this, key, root](const httplib::Request& request, httplib::Response& response) {
          record(key, values_of(request));
          response.set_redirect(root + "/thanks", 303);
        }
    );
    page(lever, root + "/thanks", kLeverThanks);
  }

  // Ashby: the posting and its form, one job with "Autofill from resume" and
  // one without.
  for (const auto& [job, autofill] : {std::pair{kAshbyAutofillJob, true}, std::pair{kAshbyPlainJob, false}}) {
    // The job's routes hang below this root: the posting at the root itself, the form at
    // "/application" and its target at "/submit". The posting's link and the script's target are
    // built from it, so they stay in step with the routes.
    const std::string root = std::string("/acme/") + job;
    const std::string key = std::string("ashby ") + job;
    page(ashby, root, ashby_posting_page(root + "/application"));
    page(ashby, root + "/application", ashby_application_page(root + "/submit", autofill, ashby_parse_delay_ms));
    // `key` is copied into the handler for the same reason as in the Lever loop. The page's script
    // looks at the status alone, so a plain 200 is enough for it to replace the form with the
    // success text.
    ashby.handle("POST", root + "/submit", [this, key](const httplib::Request& request, httplib::Response& response) {
      record(key, values_of(request));
      response.set_content(R"({"success":true})", "application/json");
    });
  }

  // Careers pages.
  page(careers, "/careers", careers_page("https://boards.greenhouse.io"));
  // The same page as "/careers" with the other Greenhouse root: the address decides whether a
  // framed job opens the classic form or the job-boards one.
  page(careers, "/open-roles", careers_page("https://job-boards.greenhouse.io"));
  page(careers, "/culture", kNoForm);
  page(careers, "/join", ashby_careers_page("https://jobs.ashbyhq.com"));
}

// Gives a copy made under the lock, so the caller can go on reading it while a handler records
// again. Nothing under the key gives nullopt, which tells "nothing was sent" apart from a form
// sent without fields; BoardRunner::execute treats both as empty.
std::optional<FormValues> BoardSites::submission(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = submissions_.find(key);
  if (it == submissions_.end()) return std::nullopt;
  return it->second;
}

// Called by BoardRunner::execute before it starts the program. It drops the submissions of the
// other pages as well, so read what is needed from an earlier run before starting the next.
void BoardSites::clear() {
  std::lock_guard lock(mutex_);
  submissions_.clear();
}

// Takes the lock because handlers run on the server's threads while a test may be reading. A
// second POST under one key replaces the first instead of adding to it, so a form sent twice
// leaves its last values and no trace of the repeat.
void BoardSites::record(const std::string& key, FormValues values) {
  std::lock_guard lock(mutex_);
  submissions_[key] = std::move(values);
}

}  // namespace tovrin::control::testing
