#include "speech/scripted_model.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/proc.h"

namespace tovrin::speech_testing {

Result<ScriptedModel> make_scripted_model(
    const std::filesystem::path& dir, const std::string& name, const ScriptedModelOptions& options
) {
  const std::filesystem::path model = dir / name;
  const std::filesystem::path description = dir / (name + ".json");
  auto number = [](double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer);
  };
  proc::Command command;
  command.program = "/usr/bin/python3";
  command.args = {
      TOVRIN_SPEECH_MAKE_MODEL,
      "scripted",
      model.string(),
      "--phrase",
      options.phrase,
      "--no-speech",
      number(options.no_speech),
      "--confidence",
      number(options.confidence),
      "--n-vocab",
      std::to_string(options.n_vocab),
      "--json",
      description.string()};
  command.args.insert(command.args.end(), {"--shape", options.shape, "--ftype", std::to_string(options.ftype)});
  for (const std::string& prompt : options.prompts) {
    command.args.push_back("--prompt");
    command.args.push_back(prompt);
  }
  command.stdout_mode = proc::Stdio::null;
  command.stderr_mode = proc::Stdio::inherit;
  proc::Child child = TRY(proc::spawn(std::move(command)));
  // Importing torch alone can take many seconds on a loaded machine.
  const auto ended = TRY(child.wait_for(std::chrono::minutes(5)));
  if (!ended) {
    child.terminate(std::chrono::seconds(5));
    return fail("make_model.py scripted did not finish");
  }
  const proc::ExitStatus status = TRY(child.reap());
  if (!status.success()) return fail("make_model.py scripted failed: " + status.to_string());
  std::ifstream in(description);
  if (!in) return fail("make_model.py wrote no " + description.string());
  const nlohmann::json info = nlohmann::json::parse(in);
  return ScriptedModel{model, info["text"].get<std::string>(), info["end"].get<double>()};
}

}  // namespace tovrin::speech_testing
