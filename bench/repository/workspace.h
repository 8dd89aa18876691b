#pragma once
// The realistic single-user workspace the repository and page-reload benches
// measure on, and the floor they compare with: 10,000 application targets
// with 1 KB of metadata each, 500 interviews, 100,000 activity entries, and
// optionally a number of applications. The floor is the time to open and
// parse, alone, the sealed payloads one reload of the page opens.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/inputs.h"
#include "repository/repository.h"

namespace tovrin::bench {

inline constexpr int kTargets = 10'000;
inline constexpr int kInterviews = 500;
inline constexpr int kActivity = 100'000;

// The record lists the page reads on every load, in its order.
inline constexpr std::array<const char*, 13> kPageKinds = {
    "application",
    "candidate_profile",
    "application_batch",
    "application_campaign_run",
    "application_target",
    "application_attempt",
    "application_receipt",
    "application_outbox",
    "assessment",
    "document",
    "connector",
    "automation",
    "goal"};

template <typename T>
void check(const Result<T>& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
}

double median(std::vector<double> values);
// The value at fraction `p` of the sorted values.
double percentile(std::vector<double> values, double p);

template <typename F>
double median_ms(int runs, F&& body) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(samples));
}

// The i-th target, shaped like a discovered one.
records::WorkspaceRecordInput target_input(int i);
// The i-th application: a saved role, every one a favourite.
records::WorkspaceRecordInput application_input(int i);

// Writes the workspace in one transaction, with `applications` applications
// beside the targets.
void seed(repository::Repository& repository, int applications = 0);

// The sealed payloads one reload opens, in the numbers it opens them.
std::vector<std::string> reload_payloads(repository::Repository& repository);

// The median time of opening and parsing every one of `payloads`.
double floor_ms(repository::Repository& repository, const std::vector<std::string>& payloads, int runs);

}  // namespace tovrin::bench
