#pragma once
// The speech models the transcriber runs, kept in one private folder: which
// the page offers, which are installed, and getting them there.
//
// A file reaches the folder only once it has passed the engine's own loader
// (the transcriber's --check-model, a child process: the desktop does not
// link the engine), and, where the published SHA-1 is known, that too; where
// it is not, the SHA-256 the host publishes for the file (its X-Linked-Etag
// header) is checked instead. A download writes "{file}.partial" beside its
// final place and resumes it with an HTTP range after an interruption or a
// cancel, only while the file is the same version: the ETag or Last-Modified
// of its first answer is kept in "{file}.partial.validator" and sent as
// If-Range, and a part without one, or whose version changed, starts over.
// No download takes more than the model's published size and its margin,
// nor starts without that much free space; one process at a time downloads
// a file ("{file}.lock", an advisory lock). A failed check removes the part
// and says why. Nothing half-written ever carries a model's name.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/http/client.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "runtime/limits.h"
#include "runtime/sidecar.h"

namespace tovrin::runtime {

// Where the published files are: the model's file name is appended.
inline constexpr std::string_view kSpeechModelSource = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

struct OfferedSpeechModel {
  std::string_view name;  // "tiny.en", "base.en-q5_1"
  std::string_view sha1;  // the published SHA-1, empty when not known
  std::uint64_t size;     // the published size in bytes
};
// tiny.en, base.en and small.en, each followed by its -q5_1 and -q8_0 forms.
const std::vector<OfferedSpeechModel>& offered_speech_models();
const OfferedSpeechModel* find_offered_speech_model(std::string_view name);

// name -> SHA-1 of the offered models whose hash is published.
std::map<std::string, std::string, std::less<>> published_speech_model_hashes();

// name -> published size of every offered model.
std::map<std::string, std::uint64_t, std::less<>> published_speech_model_sizes();

// The most a download of a file of `size` bytes may take.
std::uint64_t speech_model_download_bound(std::uint64_t size);

// "ggml-{name}.bin".
std::string speech_model_file_name(std::string_view name);

// TOVRIN_MODELS_DIR when set, else "models" in the data folder: the folder
// the transcriber reads.
std::filesystem::path speech_models_folder(const std::filesystem::path& data);

// A byte count as the model host writes it in Content-Length and in the
// numbers of Content-Range: decimal digits only, with no sign or space. None
// for anything else, and for a count past what 64 bits hold rather than a
// wrapped one.
std::optional<std::uint64_t> parse_byte_count(std::string_view digits);

struct SpeechModelDownload {
  std::string name;
  std::string state;  // "running", "checking", "done", "cancelled", "failed"
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> seconds_left;
  bool stalled = false;  // under kSpeechModelSlowBytesPerSecond for kSpeechModelStallShown
  std::string message;   // why it failed; empty otherwise
};
const json::StructSpec<SpeechModelDownload>& json_struct(json::Tag<SpeechModelDownload>);

struct SpeechModelEntry {
  std::string name;
  std::string file;
  bool installed = false;
  std::uint64_t size_bytes = 0;
  bool in_use = false;              // the running transcriber's model
  std::uint64_t partial_bytes = 0;  // of an unfinished download
  bool published_hash = false;      // a download is checked against a known SHA-1
};
const json::StructSpec<SpeechModelEntry>& json_struct(json::Tag<SpeechModelEntry>);

struct SpeechModels {
  std::string folder;
  std::string source;
  std::vector<SpeechModelEntry> models;
  std::optional<SpeechModelDownload> download;
};
const json::StructSpec<SpeechModels>& json_struct(json::Tag<SpeechModels>);

// What a download, an import or a check needs.
struct SpeechModelPlace {
  std::filesystem::path folder;
  // The engine's loader as a program: `{checker} --check-model FILE` ends 0
  // when the engine loads FILE, else 1 with the loader's message.
  std::filesystem::path checker;
  std::string source = std::string(kSpeechModelSource);
  // The SHA-1 a download of each name must have, where it is published.
  std::map<std::string, std::string, std::less<>> published_sha1 = published_speech_model_hashes();
  http::ClientOptions client;
  std::chrono::seconds stall_limit = kSpeechModelStallLimit;
  // The size each name is published at: the download's bound.
  std::map<std::string, std::uint64_t, std::less<>> published_size = published_speech_model_sizes();
  // A transfer under `slow_rate` bytes a second is shown stalled after
  // `stall_shown` and given up after `slow_limit` (tests shorten them).
  std::uint64_t slow_rate = kSpeechModelSlowBytesPerSecond;
  std::chrono::seconds stall_shown = kSpeechModelStallShown;
  std::chrono::seconds slow_limit = kSpeechModelSlowLimit;
};

// The model of the running transcriber, if one runs.
Result<std::optional<std::string>> speech_model_in_use(RuntimeProcesses& processes);

// Every offered model as the folder holds it; `in_use` names the running
// transcriber's model.
SpeechModels list_speech_models(const SpeechModelPlace& place, std::optional<std::string_view> in_use);

// Runs the engine's loader on `file`: nothing when it loaded, else the
// loader's message. Fails only when the check itself could not run (the
// program missing, its time limit), which says nothing of the file.
Result<std::optional<std::string>> check_speech_model_file(
    const SpeechModelPlace& place, const std::filesystem::path& file
);

// Copies a file the user has into the folder under `name`, once the engine
// loaded it; refused with the loader's message.
Status import_speech_model(const SpeechModelPlace& place, std::string_view name, const std::filesystem::path& from);

// Removes the installed file and any partial download; refused for the
// model in use.
Status remove_speech_model(
    const SpeechModelPlace& place, std::string_view name, std::optional<std::string_view> in_use
);

// One download, from where its partial file left off. Blocks; progress is
// written to `progress` under `lock`, and `cancel` ends it promptly with the
// partial file kept (state "cancelled"). A failure is also the answer.
Status download_speech_model(
    const SpeechModelPlace& place, std::string_view name, std::mutex& lock, SpeechModelDownload& progress,
    const std::atomic<bool>& cancel
);

// The one download the desktop runs at a time, on a thread of its own so the
// commands stay answered; the page polls its progress through the list.
class SpeechModelDownloads {
 public:
  SpeechModelDownloads() = default;
  SpeechModelDownloads(const SpeechModelDownloads&) = delete;
  SpeechModelDownloads& operator=(const SpeechModelDownloads&) = delete;
  ~SpeechModelDownloads();  // cancels and waits

  // "A speech model download is already running" while one runs.
  Status start(SpeechModelPlace place, std::string name);
  // Ends the running download promptly; its partial file stays.
  void cancel();
  // The running download, or the last one's outcome.
  std::optional<SpeechModelDownload> current() const;
  bool running() const;

 private:
  void join_finished();

  mutable std::mutex lock_;
  std::optional<SpeechModelDownload> progress_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> active_{false};
  std::thread thread_;
};

}  // namespace tovrin::runtime
