#include <sys/stat.h>

#include "common/text.h"
#include "desktop/commands/rows.h"
#include "desktop/system_commands.h"
#include "runtime/speech_models.h"

namespace tovrin::desktop {
namespace {

Result<runtime::SpeechModelPlace> place_of(Services& s) {
  if (!s.runtime_host.data_dir) return fail("state not managed for field `runtime`");
  runtime::SpeechModelPlace place;
  place.folder = runtime::speech_models_folder(TRY(s.runtime_host.data_dir()));
  place.checker = s.runtime_host.sidecar_dir / "tovrin-transcriber";
  place.source = s.speech_model_source;
  place.client = s.managed_access.client;
  return place;
}

// What the card shows: every offered model and the download's progress.
Result<runtime::SpeechModels> models_now(Services& s) {
  const runtime::SpeechModelPlace place = TRY(place_of(s));
  const auto in_use = TRY(runtime::speech_model_in_use(s.runtime));
  runtime::SpeechModels models = runtime::list_speech_models(place, in_use);
  models.download = s.speech_downloads.current();
  return models;
}

}  // namespace

// The download runs on a thread of its own and answers at once; the page
// asks the list again for its progress. Everything else touches files and
// runs the engine's check, so it runs on a worker.
std::vector<CommandRow> speech_model_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row("list_speech_models", "Speech models", [](const CallArgs&, Services& s) -> Result<Body> {
    return answer_body([&s] { return models_now(s); });
  }));
  rows.push_back(async_row(
      "download_speech_model", "Speech model download",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        auto name = TRY(args.get<std::string>("name"));
        return answer_body([&s, name]() -> Result<runtime::SpeechModels> {
          runtime::SpeechModelPlace place = TRY(place_of(s));
          TRY(s.speech_downloads.start(std::move(place), name));
          return models_now(s);
        });
      }
  ));
  rows.push_back(async_row(
      "cancel_speech_model_download", "Speech model download",
      [](const CallArgs&, Services& s) -> Result<Body> {
        return answer_body([&s] {
          s.speech_downloads.cancel();
          return models_now(s);
        });
      }
  ));
  rows.push_back(async_row(
      "remove_speech_model", "Speech model removal",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        auto name = TRY(args.get<std::string>("name"));
        return answer_body([&s, name]() -> Result<runtime::SpeechModels> {
          if (s.speech_downloads.running() && s.speech_downloads.current()->name == name)
            return fail("Speech model " + name + " is being downloaded; cancel the download first");
          const runtime::SpeechModelPlace place = TRY(place_of(s));
          const auto in_use = TRY(runtime::speech_model_in_use(s.runtime));
          TRY(runtime::remove_speech_model(place, name, in_use));
          return models_now(s);
        });
      }
  ));
  rows.push_back(async_row(
      "import_speech_model", "Speech model import",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        auto name = TRY(args.get<std::string>("name"));
        auto path = TRY(args.get<std::string>("path"));
        return answer_body([&s, name, path]() -> Result<runtime::SpeechModels> {
          const auto in_use = TRY(runtime::speech_model_in_use(s.runtime));
          if (in_use && *in_use == name)
            return fail("Speech model " + name + " is in use by the device runtime; stop it first");
          if (s.speech_downloads.running() && s.speech_downloads.current()->name == name)
            return fail("Speech model " + name + " is being downloaded; cancel the download first");
          const runtime::SpeechModelPlace place = TRY(place_of(s));
          TRY(runtime::import_speech_model(place, name, path));
          return models_now(s);
        });
      }
  ));
  // The file dialog of "Add a file…": any file, since the engine's loader
  // is the judge; null when the user cancelled.
  rows.push_back(deferred_row("pick_speech_model_file", [](const CallArgs&, Services& s) -> Result<DeferredBody> {
    return [&platform = s.platform](std::function<void(Result<std::string>)> done) {
      platform.pick_file({"Speech models", {"bin"}}, [done = std::move(done)](Platform::PickResult chosen) {
        done(answer([&]() -> Result<std::optional<PickedFile>> {
          if (!chosen) return fail("File picker is unavailable: " + chosen.error());
          if (!*chosen) return std::optional<PickedFile>();
          const std::filesystem::path& path = **chosen;
          struct stat info {};
          if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail("selected speech model is not a file");
          const std::string name = path.filename().string();
          return PickedFile{
              text::to_valid_utf8(path.string()), text::to_valid_utf8(name), file_extension(name).value_or(""),
              static_cast<std::uint64_t>(info.st_size)};
        }()));
      });
    };
  }));
  return rows;
}

}  // namespace tovrin::desktop
