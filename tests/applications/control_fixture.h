#pragma once
// A control run's world for tests: a program folder holding the stand-in
// `tovrin-control` (control_stand_in.cpp) and its script, a cache folder for
// request files, a managed-browser host that can start nothing (so a step
// that reaches for a browser nobody runs says so), and short limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "applications/control_run.h"
#include "harness/temp_dir.h"
#include "records/application_target.h"
#include "rules/candidate_profile.h"

namespace tovrin::applications::testing {

namespace fs = std::filesystem;

// Where nobody answers: a step that gets this far fails with the managed
// browser's "not installed".
inline constexpr const char* kDeadEndpoint = "http://127.0.0.1:1";

class ControlWorld {
 public:
  ControlWorld() {
    fs::create_directories(bin());
    fs::copy_file(TOVRIN_CONTROL_STAND_IN, bin() / "tovrin-control");
#ifdef TOVRIN_DOCUMENT_READER
    // The desktop reads a cover letter with the reader beside its programs.
    fs::create_symlink(TOVRIN_DOCUMENT_READER, bin() / "tovrin-document-text");
#endif
    script("");
    context.limits = {.step_seconds = 20, .discovery_seconds = 20};
  }

  fs::path bin() const { return root_.path() / "bin"; }
  fs::path cache() const { return root_.path() / "cache" / "org.tovrin.desktop"; }

  // What the stand-in does on its next runs.
  void script(const std::string& lines) const { file("script", lines); }
  // A file beside the stand-in (answers and standard errors it prints).
  void file(const std::string& name, const std::string& bytes) const {
    std::ofstream(bin() / name, std::ios::binary) << bytes;
  }

  // Every run of the stand-in so far, as it recorded itself.
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(bin() / "runs.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The names in the cache folder (request files left behind).
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    return out;
  }

  ManagedBrowserProcess process;
  ControlContext context{
      .browser =
          {.process = process,
           .data_dir = [this]() -> Result<fs::path> { return root_.path() / "data"; },
           .resource_dir = [this]() -> Result<fs::path> { return root_.path() / "resources"; },
           .candidates = std::vector<fs::path>{}},
      .cache_dir = [this]() -> Result<fs::path> { return cache(); },
      .program_dir = [this]() -> Result<fs::path> { return bin(); },
  };

 private:
  tovrin::testing::TempDir root_{"tovrin-control-run"};
};

inline rules::CandidateProfile good_profile() {
  rules::CandidateProfile p;
  p.full_name = "Ada Lovelace";
  p.primary_email = "ada@example.com";
  p.phone = "+44 20 7946 0000";
  p.role_targets = {"Platform Engineer"};
  p.resume_path = "/home/ada/resume.pdf";
  return p;
}

inline records::ApplicationTarget good_target(const std::string& state = "prepared") {
  records::ApplicationTarget t;
  t.id = "target-1";
  t.batch_id = "batch-1";
  t.company = "Acme";
  t.role = "Platform Engineer";
  t.lane = records::ResearchLane::direct_ats;
  t.authoritative_url = "https://jobs.example.com/acme/123";
  t.priority = "standard";
  t.state = state;
  return t;
}

}  // namespace tovrin::applications::testing
