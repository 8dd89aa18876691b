// tovrin-reconcile-receipts APP_DATA RECEIPTS_JSON [KEY_FILE]

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bin/tovrin-reconcile-receipts/reconcile.h"

int main(int argc, char** argv) {
  // A closed standard output is reported as a failure, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tovrin::Status status = [&]() -> tovrin::Status {
    const tovrin::reconcile::Arguments arguments = TRY(tovrin::reconcile::parse_arguments(args));
    return tovrin::reconcile::run(arguments, stdout);
  }();
  if (status) return 0;
  const std::string line = "Error: " + tovrin::reconcile::quote_message(status.error()) + "\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}
