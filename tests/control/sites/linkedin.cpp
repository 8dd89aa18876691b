#include "control/sites/linkedin.h"

#include <nlohmann/json.hpp>

namespace tovrin::control::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kContactStep =
    "<h3>Contact info</h3>"
    "<label for=fn>First name</label><input id=fn name=first_name required>"
    "<label for=ln>Last name</label><input id=ln name=last_name required>"
    "<label for=em>Email</label><input id=em name=email type=email required>";

// The job page: a listing with its links, and a dialog of `steps` opened by
// the Easy Apply link. Each step is {"html", "button"}; pressing the button
// runs the step's "action": "next" (default), "stay", "submit" or "close".
std::string job_page(
    const std::string& id, const std::string& links, const Json& steps, const std::string& extra = ""
) {
  return R"(<!doctype html><title>Job )" + id + R"(</title>
<main><div class="jobs-details" data-job-id=")" +
         id + R"(">
  <h1>Platform Engineer</h1><p>Acme Corp · Remote</p>)" +
         extra + links + R"(
</div><div id="host"></div></main>
<script>
const STEPS = )" +
         steps.dump() + R"(;
let at = 0;
function render() {
  const host = document.getElementById('host');
  const step = STEPS[at];
  const dialog = document.createElement('div');
  dialog.setAttribute('role', 'dialog');
  dialog.innerHTML = '<h2>Apply to Acme Corp</h2>' + step.html +
      '<button type="button" id="go">' + step.button + '</button>';
  host.replaceChildren(dialog);
  dialog.querySelector('#go').addEventListener('click', () => press(step.action || 'next'));
}
function press(action) {
  if (action === 'stay') return;
  if (action === 'next') { at += 1; render(); return; }
  const follow = document.querySelector("[role='dialog'] input[name='follow']");
  const record = action === 'submit'
      ? fetch('/record/submit', {method: 'POST', body: JSON.stringify({job: ')" +
         id + R"(', follow: !!(follow && follow.checked)})})
      : Promise.resolve();
  record.then(() => {
    document.getElementById('host').replaceChildren();
    history.pushState({}, '', location.pathname.replace(/\/$/, '') + '/post-apply/');
    const done = document.createElement('h2');
    done.textContent = 'Your application has been submitted';
    document.querySelector('main').appendChild(done);
  });
}
for (const link of document.querySelectorAll('a.easy')) {
  link.addEventListener('click', (event) => { event.preventDefault(); render(); });
}
</script>)";
}

std::string easy_link(const std::string& id) {
  return R"(<a class="easy" href="/jobs/view/)" + id +
         R"(/apply/?openSDUIApplyFlow=true" aria-label="Easy Apply to this job">Easy Apply</a>)";
}

Json step(const std::string& html, const std::string& button, const std::string& action = "next") {
  return {{"html", html}, {"button", button}, {"action", action}};
}

// ---- the dialogs as LinkedIn draws them ------------------------------------
//
// One script drives both dialogs: each step is markup and its footer's
// buttons; a step's required questions must hold an answer before it lets
// the person on (else LinkedIn's inline message shows and nothing moves).
// Every control that carries an answer names it with data-key; the submit
// posts what the dialog holds to "/record/submit".

// The classic dialog: labelled inputs, selects on "Select an option",
// radios in fieldsets whose legend is written twice, the resume as cards
// with an upload beside them, and aria-labelled step buttons.
std::string doubled(const std::string& words) {
  return "<span aria-hidden=\"true\">" + words + "</span><span class=\"visually-hidden\">" + words + "</span>";
}

std::string classic_input(const std::string& key, const std::string& label) {
  return "<div class=\"fb-dash-form-element\"><label for=\"cl-" + key + "\" class=\"artdeco-text-input--label\">" +
         label + "</label><input id=\"cl-" + key +
         "\" class=\"artdeco-text-input--input\" type=\"text\" required aria-required=\"true\" data-key=\"" + key +
         "\"></div>";
}

std::string classic_select(
    const std::string& key, const std::string& question, const std::vector<std::string>& options
) {
  std::string html = "<div data-test-text-entity-list-form-component><label for=\"cl-" + key +
                     "\" class=\"fb-dash-form-element__label\">" + doubled(question) + "</label><select id=\"cl-" +
                     key + "\" required aria-required=\"true\" data-key=\"" + key +
                     "\"><option value=\"Select an option\">Select an option</option>";
  for (const auto& option : options) html += "<option value=\"" + option + "\">" + option + "</option>";
  return html + "</select></div>";
}

std::string classic_radios(const std::string& key, const std::string& question) {
  std::string html = "<fieldset data-test-form-builder-radio-button-form-component data-key=\"" + key +
                     "\" data-required><legend><span class=\"fb-dash-form-element__label\">" + doubled(question) +
                     "</span></legend>";
  for (const char* option : {"Yes", "No"}) {
    const std::string id = "cl-" + key + "-" + option;
    html += "<div data-test-text-selectable-option><input type=\"radio\" name=\"cl-" + key + "\" id=\"" + id +
            "\" value=\"" + option + "\" required><label for=\"" + id + "\">" + option + "</label></div>";
  }
  return html + "</fieldset>";
}

constexpr const char* kClassicFollow =
    "<div class=\"job-details-easy-apply-footer__section\"><input type=\"checkbox\" id=\"follow-company-checkbox\" "
    "class=\"artdeco-checkbox\" data-key=\"follow\" checked><label for=\"follow-company-checkbox\"><p>Follow Acme "
    "Corp to stay up to date with their page.</p></label></div>";

// A footer button: its name for assistive technology, the words it shows
// and what pressing it does.
Json button(const std::string& aria, const std::string& shown, const std::string& action) {
  return {{"aria", aria}, {"text", shown}, {"action", action}};
}

Json dialog_step(const std::string& html, Json buttons) { return {{"html", html}, {"buttons", std::move(buttons)}}; }

// The resume cards: the documents LinkedIn keeps, the first one chosen.
std::string classic_resume(const std::vector<std::string>& documents) {
  std::string html =
      "<h3>Resume</h3><p>Be sure to include an updated resume</p><div class=\"cards\" data-key=\"resume\">";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    html +=
        "<div class=\"jobs-document-upload-redesign-card__container\"><input type=\"radio\" name=\"cl-resume\" "
        "class=\"visually-hidden\" id=\"cl-doc-" +
        std::to_string(i) + "\"" + (i == 0 ? " checked" : "") + "><label for=\"cl-doc-" + std::to_string(i) +
        "\"><h3 class=\"jobs-document-upload-redesign-card__file-name\">" + documents[i] +
        "</h3><p>Last used on 3/4/2025</p></label></div>";
  }
  return html +
         "</div><div class=\"upload\"><label for=\"cl-upload\" class=\"artdeco-button\">Upload resume</label><input "
         "id=\"cl-upload\" type=\"file\" name=\"file\" class=\"hidden\" accept=\".doc,.docx,.pdf\"><p>DOC, DOCX, PDF "
         "(2 MB)</p></div>";
}

// The newer dialog: every label written twice, the resume as radio cards
// with no upload, questions as legend-less radio groups of cards, a Yes/No
// as two boxes with empty labels and the words in a paragraph beside each,
// and a Follow box drawn as a checkbox role.
std::string newer_input(const std::string& key, const std::string& label) {
  return "<div class=\"field\"><label for=\"nw-" + key + "\">" + doubled(label) + "</label><input id=\"nw-" + key +
         "\" type=\"text\" aria-required=\"true\" data-key=\"" + key + "\"></div>";
}

std::string newer_cards(const std::string& key, const std::string& question, const std::vector<std::string>& options) {
  std::string html = "<fieldset role=\"radiogroup\" aria-required=\"true\" data-required data-key=\"" + key +
                     "\" id=\"nw-" + key + "\"><span class=\"question\">" + doubled(question) + "</span>";
  for (const auto& option : options)
    html += "<div role=\"radio\" aria-checked=\"false\" tabindex=\"0\" class=\"card\"><p>" + option + "</p></div>";
  return html + "</fieldset>";
}

std::string newer_pair(const std::string& key, const std::string& question) {
  std::string html = "<fieldset aria-required=\"true\" data-required data-key=\"" + key + "\" id=\"nw-" + key +
                     "\" class=\"pair\"><span class=\"question\">" + doubled(question) + "</span>";
  for (const char* option : {"Yes", "No"}) {
    const std::string id = "nw-" + key + "-" + option;
    html += "<div class=\"choice\"><input type=\"checkbox\" id=\"" + id + "\"><label for=\"" + id + "\"></label><p>" +
            option + "</p></div>";
  }
  return html + "</fieldset>";
}

std::string newer_resume(const std::vector<std::string>& documents) {
  std::string html = "<h3>" + doubled("Resume") + "</h3><div role=\"radiogroup\" class=\"cards\" data-key=\"resume\">";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    html += "<div role=\"radio\" tabindex=\"0\" class=\"card\" aria-checked=\"" +
            std::string(i == 0 ? "true" : "false") + "\"><p class=\"name\">" + documents[i] +
            "</p><p>Last used on 3/4/2025</p></div>";
  }
  return html + "</div>";
}

constexpr const char* kNewerFollow =
    "<div class=\"follow\"><div role=\"checkbox\" aria-checked=\"true\" tabindex=\"0\" data-key=\"follow\" "
    "class=\"box\"><span>Follow Acme Corp to stay up to date with their page.</span></div></div>";

}  // namespace

// What each [data-key] holder of a dialog holds: a box its state, a group
// the words of its chosen option (a resume card its file name), a field its
// value ("" on "Select an option").
const char* const kDialogValues = R"JS((dialog) => {
  const words = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : '');
  const answerOf = (holder) => {
    if (holder.matches('input, select')) {
      if (holder.type === 'checkbox') return holder.checked;
      return holder.value === 'Select an option' ? '' : holder.value;
    }
    if (holder.getAttribute('role') === 'checkbox') return holder.getAttribute('aria-checked') === 'true';
    const chosen = holder.querySelector(
        'input[type=radio]:checked, input[type=checkbox]:checked, [role=radio][aria-checked=true]');
    if (!chosen) return '';
    if (chosen.getAttribute('role') === 'radio') return words(chosen.querySelector('.name') || chosen);
    const label = chosen.labels && chosen.labels[0];
    const named = label && (label.querySelector('h3') || label);
    return words(named) || words(chosen.parentElement);
  };
  const values = {};
  for (const holder of dialog.querySelectorAll('[data-key]')) values[holder.dataset.key] = answerOf(holder);
  return values;
})JS";

namespace {

// The job page of a dialog: `steps` as dialog_step() gives them;
// `sticky_follow` makes the Follow box tick itself again.
std::string dialog_page(const std::string& id, const Json& steps, const std::string& style_class) {
  return R"(<!doctype html><title>Job )" + id + R"(</title>
<style>
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
.hidden { display: none; }
.artdeco-checkbox { position: absolute; opacity: 0; }
[role=radio], [role=checkbox], .choice { display: block; border: 1px solid #888; margin: 2px; padding: 4px; }
.error { color: #b00; }
</style>
<main><div class="jobs-details" data-job-id=")" +
         id + R"(">
  <h1>Platform Engineer</h1><p>Acme Corp · Austin, Texas, United States</p>
  <a class="easy" href="/jobs/view/)" +
         id + R"(/apply/?openSDUIApplyFlow=true" aria-label="Easy Apply to this job">Easy Apply</a>
</div><div id="host"></div></main>
<script>
const JOB = ')" +
         id +
         R"(';
const STEPS = )" +
         steps.dump() +
         R"(;
const KIND = ')" +
         style_class +
         R"(';
const state = {};
let at = 0;
const dialogValues = )" +
         std::string(kDialogValues) + R"(;
function answerOf(holder) { return dialogValues(holder.parentElement || holder)[holder.dataset.key]; }
function collect(dialog) {
  Object.assign(state, dialogValues(dialog));
  document.getElementById('host').dataset.held = JSON.stringify(state);
}
function missing(dialog) {
  for (const holder of dialog.querySelectorAll('[data-key]')) {
    const required = holder.hasAttribute('required') || holder.hasAttribute('data-required') ||
        holder.getAttribute('aria-required') === 'true';
    if (required && answerOf(holder) === '') return holder;
  }
  return null;
}
function render() {
  const host = document.getElementById('host');
  const step = STEPS[at];
  const dialog = document.createElement('div');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-labelledby', 'jobs-apply-header');
  dialog.className = 'artdeco-modal jobs-easy-apply-modal ' + KIND;
  let footer = '';
  for (const b of step.buttons) {
    footer += '<button type="button" class="artdeco-button"' + (b.aria ? ' aria-label="' + b.aria + '"' : '') +
        ' data-action="' + b.action + '"><span class="artdeco-button__text">' + b.text + '</span></button>';
  }
  dialog.innerHTML = '<div class="artdeco-modal__header"><h2 id="jobs-apply-header">Apply to Acme Corp</h2>' +
      '<button type="button" aria-label="Dismiss" class="artdeco-modal__dismiss">×</button></div>' +
      '<div class="jobs-easy-apply-content"><form onsubmit="return false"><div class="ph5"><span>' +
      Math.round(100 * at / STEPS.length) + '%</span>' + step.html + '</div><footer role="presentation">' +
      footer + '</footer></form></div>';
  host.replaceChildren(dialog);
  wire(dialog);
}
function wire(dialog) {
  for (const card of dialog.querySelectorAll('[role=radio]')) {
    card.addEventListener('click', () => {
      const group = card.closest('[role=radiogroup]');
      for (const other of group.querySelectorAll('[role=radio]')) other.setAttribute('aria-checked', 'false');
      card.setAttribute('aria-checked', 'true');
    });
  }
  for (const box of dialog.querySelectorAll('[role=checkbox]')) {
    box.addEventListener('click', () => {
      box.setAttribute('aria-checked', box.getAttribute('aria-checked') === 'true' ? 'false' : 'true');
      if (box.dataset.key === 'follow' && STEPS[at].stickyFollow) box.setAttribute('aria-checked', 'true');
    });
  }
  for (const pair of dialog.querySelectorAll('.pair')) {
    for (const box of pair.querySelectorAll('input[type=checkbox]')) {
      box.addEventListener('change', () => {
        if (box.checked) for (const other of pair.querySelectorAll('input[type=checkbox]')) if (other !== box) other.checked = false;
      });
    }
  }
  const follow = dialog.querySelector('#follow-company-checkbox');
  if (follow && STEPS[at].stickyFollow) follow.addEventListener('change', () => { follow.checked = true; });
  const upload = dialog.querySelector('input[type=file]');
  if (upload) {
    upload.addEventListener('change', () => {
      if (!upload.files.length) return;
      const cards = dialog.querySelector('.cards');
      for (const radio of cards.querySelectorAll('input[type=radio]')) radio.checked = false;
      const n = cards.querySelectorAll('input[type=radio]').length;
      const card = document.createElement('div');
      card.className = 'jobs-document-upload-redesign-card__container';
      card.innerHTML = '<input type="radio" name="cl-resume" class="visually-hidden" id="cl-doc-' + n + '" checked>' +
          '<label for="cl-doc-' + n + '"><h3 class="jobs-document-upload-redesign-card__file-name"></h3>' +
          '<p>Uploaded just now</p></label>';
      card.querySelector('h3').textContent = upload.files[0].name;
      cards.prepend(card);
    });
  }
  for (const b of dialog.querySelectorAll('footer button')) b.addEventListener('click', () => press(dialog, b.dataset.action));
}
function press(dialog, action) {
  if (action === 'back') { collect(dialog); at = Math.max(0, at - 1); render(); return; }
  const empty = missing(dialog);
  if (empty) {
    if (!empty.parentElement.querySelector('.error')) {
      const error = document.createElement('span');
      error.className = 'artdeco-inline-feedback__message error';
      error.textContent = 'Please enter a valid answer';
      empty.after(error);
    }
    return;
  }
  collect(dialog);
  if (action === 'next') { at += 1; render(); return; }
  fetch('/record/submit', {method: 'POST', body: JSON.stringify({job: JOB, values: state})}).then(() => {
    dialog.querySelector('.jobs-easy-apply-content').innerHTML =
        '<h3>Application sent</h3><p>Your application was sent to Acme Corp!</p>';
    dialog.querySelector('.artdeco-modal__header h2').textContent = 'Application sent';
  });
}
for (const link of document.querySelectorAll('a.easy')) {
  link.addEventListener('click', (event) => { event.preventDefault(); render(); });
}
</script>)";
}

Json classic_steps(bool sticky_follow) {
  const std::string contact =
      "<h3>Contact info</h3>" + classic_input("first", "First name") + classic_input("last", "Last name") +
      classic_select("email", "Email address", {"ada@example.com"}) + classic_input("phone", "Mobile phone number");
  const std::string questions =
      "<h3>Additional Questions</h3>" +
      classic_input("years_cpp", "How many years of work experience do you have with C++?") +
      classic_radios("authorized", "Are you legally authorized to work in the United States?") +
      classic_select(
          "sponsorship", "Will you now or in the future require sponsorship for employment visa status?", {"Yes", "No"}
      );
  Json review = dialog_step(
      "<h3>Review your application</h3><p>The employer will also receive a copy of your profile.</p>" +
          std::string(kClassicFollow),
      Json::array(
          {button("Back to previous step", "Back", "back"),
           button("Submit application", "Submit application", "submit")}
      )
  );
  if (sticky_follow) review["stickyFollow"] = true;
  return Json::array(
      {dialog_step(contact, Json::array({button("Continue to next step", "Next", "next")})),
       dialog_step(
           classic_resume({"Ada_Lovelace_2021.pdf"}),
           Json::array(
               {button("Back to previous step", "Back", "back"), button("Continue to next step", "Next", "next")}
           )
       ),
       dialog_step(
           questions,
           Json::array(
               {button("Back to previous step", "Back", "back"), button("Review your application", "Review", "next")}
           )
       ),
       review}
  );
}

Json newer_steps(const std::vector<std::string>& documents) {
  const std::string contact = "<h3>" + doubled("Contact info") + "</h3>" + newer_input("first", "First name") +
                              newer_input("last", "Last name") + newer_input("email", "Email address") +
                              newer_input("phone", "Mobile phone number");
  const std::string questions =
      "<h3>" + doubled("Additional Questions") + "</h3>" +
      newer_input("years_cpp", "How many years of work experience do you have with C++?") +
      newer_cards("authorized", "Are you legally authorized to work in the United States?", {"Yes", "No"}) +
      newer_pair("sponsorship", "Will you now or in the future require sponsorship for employment visa status?");
  return Json::array(
      {dialog_step(contact, Json::array({button("", "Next", "next")})),
       dialog_step(newer_resume(documents), Json::array({button("", "Back", "back"), button("", "Next", "next")})),
       dialog_step(questions, Json::array({button("", "Back", "back"), button("", "Review", "next")})),
       dialog_step(
           "<h3>" + doubled("Review your application") + "</h3>" + std::string(kNewerFollow),
           Json::array({button("", "Back", "back"), button("", "Submit application", "submit")})
       )}
  );
}

// The job page whose apply button leaves for the employer's site: the
// button opens LinkedIn's safety notice, and its "Continue applying" (a
// link, or a button that opens a new tab) leads to `employer`; with no
// employer the button opens nothing.
std::string company_site_page(
    const std::string& id, const std::string& button_html, const std::string& employer, bool link
) {
  const std::string go = "https://www.linkedin.com/safety/go?url=" + employer;
  const std::string proceed =
      link ? "<a href=\"" + go + "\" target=\"_blank\" class=\"artdeco-button\">Continue applying</a>"
           : "<button type=\"button\" class=\"artdeco-button\" id=\"proceed\"><span>Continue applying</span></button>";
  return R"(<!doctype html><title>Job )" + id + R"(</title>
<main><div class="jobs-details" data-job-id=")" +
         id + R"(">
  <h1>Platform Engineer</h1><p>Acme Corp · Austin, Texas, United States</p>)" +
         button_html + R"(
</div><div id="host"></div></main>
<script>
document.querySelector('.jobs-apply-button').addEventListener('click', () => {
  const notice = document.createElement('div');
  notice.setAttribute('role', 'dialog');
  notice.innerHTML = '<h2>Job search safety reminder</h2><p>Be cautious of job postings that ask for payment.</p>' +
      '<button type="button" aria-label="Dismiss">×</button>' + ')" +
         proceed + R"(';
  document.getElementById('host').replaceChildren(notice);
  const proceed = notice.querySelector('#proceed');
  if (proceed && ')" +
         employer + R"(') proceed.addEventListener('click', () => window.open(')" + go + R"(', '_blank'));
});
</script>)";
}

}  // namespace

std::string applicant_form(const std::string& action, const std::string& extra) {
  return R"(<title>Apply</title><form action=")" + action + R"(" method="post">
    <label for=fn>First name</label><input id=fn name=first_name required>
    <label for=ln>Last name</label><input id=ln name=last_name required>
    <label for=em>Email</label><input id=em name=email type=email required>)" +
         extra + "<button type=submit>Submit application</button></form>";
}

void install_linkedin_site(tovrin::testing::FixtureSite& site) {
  const std::string follow =
      "<h3>Review your application</h3><label><input type=checkbox name=follow checked> Follow Acme Corp to stay "
      "up to date with their page.</label>";
  site.page(
      "/jobs/view/1001", job_page(
                             "1001", easy_link("1001"),
                             Json::array(
                                 {step(kContactStep, "Next"), step("<h3>Additional questions</h3>", "Review"),
                                  step(follow, "Submit application", "submit")}
                             )
                         )
  );
  site.page("/jobs/view/1002", job_page("1002", easy_link("1002"), Json::array({step(kContactStep, "Next", "stay")})));
  Json many = Json::array();
  for (int n = 1; n <= 13; ++n) many.push_back(step("<p>Step " + std::to_string(n) + " of 13</p>", "Next"));
  site.page("/jobs/view/1003", job_page("1003", easy_link("1003"), many));
  site.page(
      "/jobs/view/1004",
      job_page("1004", easy_link("1004") + easy_link("1004"), Json::array({step(kContactStep, "Next")}))
  );
  site.page(
      "/jobs/view/1005", job_page(
                             "1005", easy_link("1005"), Json::array({step(kContactStep, "Next")}),
                             "<p>No longer accepting applications</p>"
                         )
  );
  site.page(
      "/jobs/view/1006",
      job_page(
          "1006",
          R"(<a href="https://www.linkedin.com/safety/go?url=https%3A%2F%2Fboards.greenhouse.io%2Facme)"
          R"(%2Fjobs%2F1006&amp;trk=x">Apply</a>)",
          Json::array()
      )
  );
  site.page(
      "/jobs/view/1007", job_page("1007", easy_link("1007"), Json::array({step(kContactStep, "Continue", "close")}))
  );
  site.page("/jobs/view/1010", applicant_form("/jobs/view/1010/thanks"));
  site.page("/jobs/view/1011", dialog_page("1011", classic_steps(false), "classic"));
  site.page("/jobs/view/1012", dialog_page("1012", newer_steps({"Ada_Lovelace_2021.pdf", "resume.pdf"}), "newer"));
  site.page("/jobs/view/1013", dialog_page("1013", newer_steps({"Ada_Lovelace_2021.pdf", "Ada_CV.docx"}), "newer"));
  site.page("/jobs/view/1014", dialog_page("1014", classic_steps(true), "classic"));
  site.page(
      "/jobs/view/1015",
      company_site_page(
          "1015",
          R"(<button class="jobs-apply-button artdeco-button" type="button"><span>Apply on company website</span></button>)",
          "https%3A%2F%2Fboards.greenhouse.io%2Facme%2Fjobs%2F1015", false
      )
  );
  site.page(
      "/jobs/view/1016",
      company_site_page(
          "1016",
          R"(<button class="jobs-apply-button artdeco-button" type="button" role="link" )"
          R"(aria-label="Apply to Platform Engineer on company website"><span>Apply</span></button>)",
          "https%3A%2F%2Fjobs.lever.co%2Facme%2F1016", true
      )
  );
  site.page(
      "/jobs/view/1017",
      company_site_page(
          "1017",
          R"(<button class="jobs-apply-button artdeco-button" type="button"><span>Apply on company website</span></button>)",
          "", false
      )
  );
  site.handle("GET", "/jobs/view/1099", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/login?session_redirect=%2Fjobs%2Fview%2F1099");
  });
  site.page("/login", "<title>Sign in</title><p>Sign in to LinkedIn</p>");
  // LinkedIn's redirect out to an employer's page.
  site.handle("GET", "/safety/go", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.get_param_value("url"));
  });
  site.handle("POST", "/record/submit", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  site.page("/jobs-tracker/", R"(<!doctype html><title>My jobs</title>
<main>
  <label><input type=radio name=filter checked> Saved</label>
  <label id=applied-filter><input type=radio name=filter> Applied</label>
  <ul id=list><li><a href="/jobs/view/5000/">Analyst · Initech · Saved</a></li></ul>
</main>
<script>
document.querySelector('#applied-filter input').addEventListener('change', () => {
  document.getElementById('list').innerHTML =
    '<li><a href="/jobs/view/1001/?trk=tracker">Platform Engineer<br>Acme Corp<br>Applied 2d ago</a></li>' +
    '<li><a href="https://www.linkedin.com/jobs/view/1001/">Platform Engineer<br>Acme Corp<br>Applied 2d ago</a></li>' +
    '<li><a href="/jobs/view/2002/">Designer<br>Globex<br>Applied 1w ago<br>Not selected</a></li>' +
    '<li><a href="/jobs/view/2003/">Writer<br>Hooli<br>Applied 3w ago<br>Seen by a colleague</a></li>' +
    '<li><a href="/jobs/view/2004/">Saved role<br>Umbrella</a></li>';
});
</script>)");
}

void install_employer_form(tovrin::testing::FixtureSite& greenhouse) {
  for (const std::string job : {"1006", "1015"}) {
    greenhouse.page("/acme/jobs/" + job, applicant_form("/acme/jobs/" + job + "/thanks"));
    greenhouse.handle(
        "POST", "/acme/jobs/" + job + "/thanks",
        [](const httplib::Request&, httplib::Response& response) {
          response.set_content("<title>Done</title><h1>Thank you for applying!</h1>", "text/html");
        }
    );
  }
}

void install_employer_lever_form(tovrin::testing::FixtureSite& lever) {
  lever.page(
      "/acme/1016",
      "<title>Acme Corp - Platform Engineer</title><h2>Platform Engineer</h2>"
      "<a class=\"postings-btn\" href=\"https://jobs.lever.co/acme/1016/apply\">Apply for this job</a>"
  );
  lever.page("/acme/1016/apply", applicant_form("/acme/1016/apply/thanks"));
  lever.handle("POST", "/acme/1016/apply/thanks", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<title>Done</title><h1>Application submitted</h1>", "text/html");
  });
}

}  // namespace tovrin::control::testing
