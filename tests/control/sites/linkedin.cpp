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
  site.handle("GET", "/jobs/view/1099", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/login?session_redirect=%2Fjobs%2Fview%2F1099");
  });
  site.page("/login", "<title>Sign in</title><p>Sign in to LinkedIn</p>");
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
  greenhouse.page("/acme/jobs/1006", applicant_form("/acme/jobs/1006/thanks"));
  greenhouse.handle("POST", "/acme/jobs/1006/thanks", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<title>Done</title><h1>Thank you for applying!</h1>", "text/html");
  });
}

}  // namespace tovrin::control::testing
