// tovrin-control's discovery mode as the desktop runs it, in a private
// network and mount namespace whose hosts file and certificate authorities
// lead the real job-board API hosts to HTTPS fixtures on loopback, so the
// program's own defaults (hosts, system authorities, port 443) are what is
// tested.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/bounded_worker.h"
#include "common/json/reader.h"
#include "control/sites/job_boards.h"
#include "harness/fixture_site.h"
#include "harness/temp_dir.h"

namespace tovrin::control::testing {
namespace {

using tovrin::testing::FixtureSite;
using tovrin::testing::TempDir;

constexpr const char* kSystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// Only inside a mount namespace of the test's own (not its parent's) may
// files be bound over the system's.
bool in_private_mount_namespace() {
  struct stat own {
  }, parent{};
  const std::string parents = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
  return ::stat("/proc/self/ns/mnt", &own) == 0 && ::stat(parents.c_str(), &parent) == 0 && own.st_ino != parent.st_ino;
}

void bind(const std::filesystem::path& from, const char* onto) {
  if (::mount(from.c_str(), onto, nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot bind over ") + onto);
  }
}

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

class DiscoveryProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!in_private_mount_namespace()) return;
    dir_ = new TempDir("tovrin-discovery-program");
    certificates_ = new tovrin::testing::TestCertificates(
        tovrin::testing::make_test_certificates(dir_->path() / "tls", {"boards-api.greenhouse.io", "api.lever.co"})
    );
    write_file(dir_->path() / "hosts", "127.0.0.1 localhost boards-api.greenhouse.io api.lever.co\n");
    bind(dir_->path() / "hosts", "/etc/hosts");
    bind(certificates_->ca_file, kSystemAuthorities);
    apis_ = new JobBoardApis(*certificates_, 443);
    browser_ = new FixtureSite();
  }
  static void TearDownTestSuite() {
    delete browser_;
    delete apis_;
    delete certificates_;
    delete dir_;
  }
  void SetUp() override {
    if (!apis_) GTEST_SKIP() << "needs a private network and mount namespace (tests/control/in-private-network)";
  }

  // The program with `args` and a browser endpoint that records any contact.
  static ProgramRun run(std::vector<std::string> args) {
    args.insert(args.end(), {"--cdp", browser_->url("")});
    proc::Command command;
    command.program = std::filesystem::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-control";
    command.args = std::move(args);
    auto output = run_bounded_worker(std::move(command), 120, "tovrin-control");
    if (!output) throw std::runtime_error(output.error());
    return {output->status.code.value_or(-1), output->stdout_bytes, output->stderr_bytes};
  }

  static TempDir* dir_;
  static tovrin::testing::TestCertificates* certificates_;
  static JobBoardApis* apis_;
  static FixtureSite* browser_;
};

TempDir* DiscoveryProgram::dir_ = nullptr;
tovrin::testing::TestCertificates* DiscoveryProgram::certificates_ = nullptr;
JobBoardApis* DiscoveryProgram::apis_ = nullptr;
FixtureSite* DiscoveryProgram::browser_ = nullptr;

// Discovery comes first: the inspection's request file is never read and no
// browser is contacted; an account that looks like an option is a value.
TEST_F(DiscoveryProgram, AnswersOneLineWithoutABrowser) {
  auto greenhouse = run(
      {"--inspect-application", "/nonexistent/request.json", "--discover-provider", "greenhouse", "--discover-account",
       "-acme", "--discover-company", "Acme Inc"}
  );
  ASSERT_EQ(greenhouse.status, 0) << greenhouse.err;
  EXPECT_EQ(greenhouse.err, "");
  ASSERT_TRUE(greenhouse.out.ends_with("}\n"));
  EXPECT_EQ(std::count(greenhouse.out.begin(), greenhouse.out.end(), '\n'), 1);
  auto answer = json::parse(greenhouse.out);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["provider"], "greenhouse");
  ASSERT_EQ((*answer)["jobs"].size(), 2u);
  EXPECT_EQ((*answer)["jobs"][0]["company"], "Acme Inc");
  EXPECT_EQ((*answer)["jobs"][0]["authoritativeUrl"], "https://job-boards.greenhouse.io/-acme/jobs/101");
  EXPECT_EQ((*answer)["jobs"][0]["canonicalKey"], "greenhouse:acme inc:101");

  auto lever = run({"--discover-provider", "lever", "--discover-account", "acme"});
  ASSERT_EQ(lever.status, 0) << lever.err;
  auto postings = json::parse(lever.out);
  ASSERT_TRUE(postings) << postings.error();
  EXPECT_EQ((*postings)["jobs"].size(), 2u);
  EXPECT_EQ((*postings)["jobs"][1]["company"], "acme");
  EXPECT_TRUE(browser_->requests().empty());
}

TEST_F(DiscoveryProgram, FailuresEndTheRunWithoutAnAnswer) {
  const std::size_t asked = apis_->requests().size();
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{"--discover-provider", "greenhouse"}, "--discover-account is required"},
      {{"--discover-provider", "greenhouse", "--discover-account", "acme/jobs"}, "Invalid Greenhouse board token"},
      {{"--discover-provider", "lever", "--discover-account", "acme?x"}, "Invalid Lever site"},
      // An empty value is a value: the mode says what is wrong with it, in
      // either spelling, and the option after it keeps its own value.
      {{"--discover-provider", "greenhouse", "--discover-account", ""}, "Invalid Greenhouse board token"},
      {{"--discover-provider", "lever", "--discover-account=", "--discover-company", "Acme"}, "Invalid Lever site"},
      // An option given twice takes its last value.
      {{"--discover-provider", "greenhouse", "--discover-account", "acme", "--discover-account", "acme/jobs"},
       "Invalid Greenhouse board token"},
      {{"--discover-provider", "greenhouse", "--discover-provider", "lever", "--discover-account", "acme?x"},
       "Invalid Lever site"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    auto failed = run(row.args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, row.message + "\n");
  }
  EXPECT_EQ(apis_->requests().size(), asked);
  auto broken = run({"--discover-provider", "greenhouse", "--discover-account", "broken"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "Discovery returned HTTP 500\n");
  EXPECT_TRUE(browser_->requests().empty());
}

}  // namespace
}  // namespace tovrin::control::testing
