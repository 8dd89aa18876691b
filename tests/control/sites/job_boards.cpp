#include "control/sites/job_boards.h"

#include <nlohmann/json.hpp>

namespace tovrin::control::testing {
namespace {

constexpr std::size_t kSixteenMiB = 16u * 1024 * 1024;

using Json = nlohmann::json;

Json greenhouse_job(int id, const std::string& title) {
  return {
      {"id", id},
      {"absolute_url", "https://careers.example.com/jobs/" + std::to_string(id)},
      {"title", title},
      {"location", {{"name", " Remote &amp; <b>Berlin</b> "}}},
      {"content", "&lt;p&gt;Build things&lt;/p&gt;"},
      {"updated_at", "2026-12-01T10:00:00-05:00"}};
}

Json acme_board() {
  Json first = greenhouse_job(101, "Backend &amp; <b>Platform</b>   Engineer");
  first["content"] = "&lt;p&gt;" + std::string(JobBoardApis::kLongContent, 'x') + "&lt;/p&gt;";
  Json untitled = greenhouse_job(102, "  ");
  Json unaddressed = greenhouse_job(103, "Analyst");
  unaddressed.erase("absolute_url");
  Json last = greenhouse_job(104, "Designer");
  last["id"] = " 104 ";
  last.erase("location");
  return {{"jobs", {first, untitled, unaddressed, last}}};
}

Json lever_posting(int n) {
  return {{"id", "post-" + std::to_string(n)},   {"hostedUrl", "https://jobs.lever.co/acme/post-" + std::to_string(n)},
          {"text", "Role " + std::to_string(n)}, {"categories", {{"location", "Remote"}}},
          {"descriptionPlain", "About"},         {"additionalPlain", "More"}};
}

Json lever_page(int total, int skip, int limit) {
  Json page = Json::array();
  for (int n = skip; n < total && n < skip + limit; ++n) page.push_back(lever_posting(n));
  return page;
}

void send_json(httplib::Response& response, const Json& body) {
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

int param_int(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? std::stoi(request.get_param_value(name)) : 0;
}

}  // namespace

JobBoardApis::JobBoardApis(const tovrin::testing::TestCertificates& tls, int port)
    : site_("127.0.0.1", &tls, port), plain_("127.0.0.1") {
  plain_.handle("GET", R"(/v1/boards/([^/]+)/jobs)", [](const httplib::Request&, httplib::Response& response) {
    send_json(response, acme_board());
  });
  site_.handle(
      "GET", R"(/v1/boards/([^/]+)/jobs)",
      [this](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request.path);
        }
        const std::string token = request.matches[1];
        if (token == "acme" || token == "-acme") return send_json(response, acme_board());
        if (token == "large") {
          Json jobs = Json::array();
          for (int id = 1; id <= 600; ++id) jobs.push_back(greenhouse_job(id, "Job " + std::to_string(id)));
          return send_json(response, {{"jobs", jobs}});
        }
        if (token == "broken") {
          response.status = 500;
          return send_json(response, {{"error", "down"}});
        }
        if (token == "html") return response.set_content(acme_board().dump(), "text/html");
        if (token == "nolist") return send_json(response, {{"jobs", Json::object()}});
        if (token == "exact" || token == "over") {
          std::string body = R"({"jobs":[]})";
          body.resize(kSixteenMiB + (token == "over" ? 1 : 0), ' ');
          return response.set_content(body, "application/json");
        }
        if (token == "moved") {
          response.status = 302;
          response.set_header("Location", "/v1/boards/acme/jobs?content=true");
          return;
        }
        if (token == "downgrade") {
          response.status = 302;
          response.set_header("Location", plain_.url("/v1/boards/acme/jobs?content=true"));
          return;
        }
        response.status = 404;
      }
  );
  site_.handle("GET", R"(/v0/postings/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
    const int skip = param_int(request, "skip");
    const int limit = param_int(request, "limit");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.path + "?skip=" + std::to_string(skip) + "&limit=" + std::to_string(limit));
    }
    const std::string name = request.matches[1];
    if (name == "acme" || name == "-acme") {
      Json apply_only = lever_posting(2);
      apply_only.erase("hostedUrl");
      apply_only["applyUrl"] = "https://jobs.lever.co/acme/post-2/apply";
      Json untitled = lever_posting(3);
      untitled["text"] = "";
      return send_json(response, skip == 0 ? Json{lever_posting(1), apply_only, untitled} : Json::array());
    }
    if (name == "hundred") return send_json(response, lever_page(100, skip, limit));
    if (name == "thousand") return send_json(response, lever_page(1000, skip, limit));
    if (name == "flat") return send_json(response, {{"postings", Json::array()}});
    response.status = 404;
  });
}

std::vector<std::string> JobBoardApis::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tovrin::control::testing
