#include "runtime/speech_models.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "common/bounded_worker.h"
#include "common/crypto.h"
#include "common/models_folder.h"
#include "common/private_files.h"
#include "common/text.h"
#include "managed/service_url.h"

namespace tovrin::runtime {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kImportSuffix = ".import";

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

Result<const OfferedSpeechModel*> offered(std::string_view name) {
  const OfferedSpeechModel* model = find_offered_speech_model(name);
  if (!model) return fail("Speech model " + std::string(name) + " is not offered");
  return model;
}

std::uint64_t regular_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return 0;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The SHA-1 of a file as 40 lower-case hexadecimal characters.
Result<std::string> sha1_of_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + path.filename().string() + ": " + std::strerror(errno));
  crypto::Digest digest(crypto::DigestAlgorithm::sha1);
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int cause = errno;
      ::close(fd);
      return fail("cannot read " + path.filename().string() + ": " + std::strerror(cause));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.finish_hex();
}

// "bytes {first}-{last}/{total}" of a 206 answer.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_byte_count(value.substr(0, dash));
  if (!first || !parse_byte_count(value.substr(dash + 1, slash - dash - 1))) return std::nullopt;
  ContentRange range{*first, std::nullopt};
  if (value.substr(slash + 1) != "*") {
    range.total = parse_byte_count(value.substr(slash + 1));
    if (!range.total) return std::nullopt;
  }
  return range;
}

constexpr std::string_view kSpeechModelAddressRefused =
    "Speech model address is not usable: it must be an HTTPS address (HTTP only to this computer, for testing) "
    "without a user name, query or fragment";

Result<Url> download_url(const SpeechModelPlace& place, std::string_view name) {
  // The managed service's address rule is the one wanted here, but its
  // messages name that service; the address itself is not repeated, since it
  // may carry a user name and password.
  auto base = managed::validate_managed_service_url(place.source);
  if (!base) return fail(std::string(kSpeechModelAddressRefused));
  return managed::managed_endpoint_url(*base, speech_model_file_name(name));
}

// Writes into the partial file and keeps the progress current.
class PartialWriter {
 public:
  PartialWriter(fs::path path, std::mutex& lock, SpeechModelDownload& progress)
      : path_(std::move(path)), lock_(lock), progress_(progress) {}
  ~PartialWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(bool append) {
    fd_ = open_private_file(path_, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
    if (fd_ < 0) return fail("cannot write " + path_.filename().string() + ": " + std::strerror(errno));
    return {};
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = errno == ENOSPC ? std::string("the disk is full") : std::string(std::strerror(errno));
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      moved(static_cast<std::uint64_t>(n));
    }
    return true;
  }

  // Also called while nothing moves, so the progress can say it stalled.
  void moved(std::uint64_t bytes) {
    const auto now = Clock::now();
    if (bytes > 0) last_byte_ = now;
    window_bytes_ += bytes;
    std::lock_guard guard(lock_);
    progress_.received_bytes += bytes;
    if (now - window_start_ >= std::chrono::seconds(1)) {
      const double seconds = std::chrono::duration<double>(now - window_start_).count();
      progress_.bytes_per_second = static_cast<std::uint64_t>(static_cast<double>(window_bytes_) / seconds);
      window_start_ = now;
      window_bytes_ = 0;
    }
    progress_.stalled = now - last_byte_ >= kSpeechModelStallShown;
    if (progress_.stalled) progress_.bytes_per_second = 0;
    if (progress_.total_bytes && progress_.bytes_per_second > 0 && *progress_.total_bytes >= progress_.received_bytes)
      progress_.seconds_left = (*progress_.total_bytes - progress_.received_bytes) / progress_.bytes_per_second;
    else
      progress_.seconds_left.reset();
  }

  const std::string& failure() const { return failure_; }

 private:
  fs::path path_;
  std::mutex& lock_;
  SpeechModelDownload& progress_;
  int fd_ = -1;
  std::string failure_;
  Clock::time_point last_byte_ = Clock::now();
  Clock::time_point window_start_ = Clock::now();
  std::uint64_t window_bytes_ = 0;
};

void set_state(std::mutex& lock, SpeechModelDownload& progress, std::string state, std::string message = {}) {
  std::lock_guard guard(lock);
  progress.state = std::move(state);
  progress.message = std::move(message);
  progress.stalled = false;
  progress.bytes_per_second = 0;
  progress.seconds_left.reset();
}

}  // namespace

const std::vector<OfferedSpeechModel>& offered_speech_models() {
  static const std::vector<OfferedSpeechModel> models{
      {"tiny.en", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},  {"tiny.en-q5_1", ""},  {"tiny.en-q8_0", ""},
      {"base.en", "137c40403d78fd54d454da0f9bd998f78703390c"},  {"base.en-q5_1", ""},  {"base.en-q8_0", ""},
      {"small.en", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022"}, {"small.en-q5_1", ""}, {"small.en-q8_0", ""},
  };
  return models;
}

const OfferedSpeechModel* find_offered_speech_model(std::string_view name) {
  for (const auto& model : offered_speech_models())
    if (model.name == name) return &model;
  return nullptr;
}

std::map<std::string, std::string, std::less<>> published_speech_model_hashes() {
  std::map<std::string, std::string, std::less<>> hashes;
  for (const auto& model : offered_speech_models())
    if (!model.sha1.empty()) hashes.emplace(model.name, model.sha1);
  return hashes;
}

std::optional<std::uint64_t> parse_byte_count(std::string_view digits) {
  std::uint64_t count = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, count);
  if (error != std::errc() || stop != end) return std::nullopt;
  return count;
}

std::string speech_model_file_name(std::string_view name) { return "ggml-" + std::string(name) + ".bin"; }

fs::path speech_models_folder(const fs::path& data) {
  // The data folder is already known, so the rule cannot fail here.
  return *models_folder([&]() -> Result<fs::path> { return data; });
}

const json::StructSpec<SpeechModelDownload>& json_struct(json::Tag<SpeechModelDownload>) {
  using T = SpeechModelDownload;
  static const json::StructSpec<T> spec("SpeechModelDownload", {
                                                                   json::field<&T::name>("name"),
                                                                   json::field<&T::state>("state"),
                                                                   json::field<&T::received_bytes>("receivedBytes"),
                                                                   json::field<&T::total_bytes>("totalBytes"),
                                                                   json::field<&T::bytes_per_second>("bytesPerSecond"),
                                                                   json::field<&T::seconds_left>("secondsLeft"),
                                                                   json::field<&T::stalled>("stalled"),
                                                                   json::field<&T::message>("message"),
                                                               });
  return spec;
}

const json::StructSpec<SpeechModelEntry>& json_struct(json::Tag<SpeechModelEntry>) {
  using T = SpeechModelEntry;
  static const json::StructSpec<T> spec("SpeechModelEntry", {
                                                                json::field<&T::name>("name"),
                                                                json::field<&T::file>("file"),
                                                                json::field<&T::installed>("installed"),
                                                                json::field<&T::size_bytes>("sizeBytes"),
                                                                json::field<&T::in_use>("inUse"),
                                                                json::field<&T::partial_bytes>("partialBytes"),
                                                                json::field<&T::published_hash>("publishedHash"),
                                                            });
  return spec;
}

const json::StructSpec<SpeechModels>& json_struct(json::Tag<SpeechModels>) {
  using T = SpeechModels;
  static const json::StructSpec<T> spec("SpeechModels", {
                                                            json::field<&T::folder>("folder"),
                                                            json::field<&T::source>("source"),
                                                            json::field<&T::models>("models"),
                                                            json::field<&T::download>("download"),
                                                        });
  return spec;
}

Result<std::optional<std::string>> speech_model_in_use(RuntimeProcesses& processes) {
  auto held = processes.lock();
  if (!held) return fail("runtime process lock failed");
  if (!(*held)->transcriber_pid) return std::optional<std::string>();
  return std::optional<std::string>((*held)->transcriber_model);
}

SpeechModels list_speech_models(const SpeechModelPlace& place, std::optional<std::string_view> in_use) {
  SpeechModels answer;
  answer.folder = place.folder.string();
  answer.source = place.source;
  for (const auto& offer : offered_speech_models()) {
    SpeechModelEntry entry;
    entry.name = std::string(offer.name);
    entry.file = speech_model_file_name(offer.name);
    const fs::path file = place.folder / entry.file;
    std::error_code error;
    entry.installed = fs::is_regular_file(file, error);
    entry.size_bytes = regular_size(file);
    entry.in_use = in_use && *in_use == offer.name;
    entry.partial_bytes = regular_size(place.folder / (entry.file + std::string(kPartialSuffix)));
    entry.published_hash = place.published_sha1.contains(offer.name);
    answer.models.push_back(std::move(entry));
  }
  return answer;
}

Result<std::optional<std::string>> check_speech_model_file(const SpeechModelPlace& place, const fs::path& file) {
  proc::Command command;
  command.program = place.checker;
  command.args = {"--check-model", file.string()};
  const WorkerOutput run = TRY(run_bounded_worker(std::move(command), kSpeechModelCheckSeconds, "Speech model check"));
  if (run.status.code == 0) return std::optional<std::string>();
  std::string message(text::trim(run.stderr_bytes));
  if (message.empty()) message = "Speech model " + file.filename().string() + " could not be loaded";
  return std::optional<std::string>(std::move(message));
}

Status import_speech_model(const SpeechModelPlace& place, std::string_view name, const fs::path& from) {
  TRY(offered(name));
  std::error_code error;
  if (!fs::is_regular_file(from, error))
    return fail("Speech model file " + from.filename().string() + " is not a regular file");
  // The user's file is checked where it is, before a byte of it is copied.
  if (auto refused = TRY(check_speech_model_file(place, from))) return fail(*refused);
  TRY(create_private_directories(place.folder));
  const fs::path target = place.folder / speech_model_file_name(name);
  const fs::path staging = place.folder / (speech_model_file_name(name) + std::string(kImportSuffix));
  fs::remove(staging, error);
  if (!fs::copy_file(from, staging, fs::copy_options::overwrite_existing, error)) {
    fs::remove(staging, error);
    return fail("Speech model " + std::string(name) + " could not be copied: " + error.message());
  }
  fs::permissions(staging, fs::perms::owner_read | fs::perms::owner_write, error);
  fs::rename(staging, target, error);
  if (error) {
    const std::string cause = error.message();
    fs::remove(staging, error);
    return fail("Speech model " + std::string(name) + " could not be put in place: " + cause);
  }
  return {};
}

Status remove_speech_model(const SpeechModelPlace& place, std::string_view name,
                           std::optional<std::string_view> in_use) {
  TRY(offered(name));
  if (in_use && *in_use == name)
    return fail("Speech model " + std::string(name) + " is in use by the device runtime; stop it first");
  const std::string file = speech_model_file_name(name);
  for (const fs::path& path : {place.folder / file, place.folder / (file + std::string(kPartialSuffix))}) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail("Speech model " + std::string(name) + " could not be removed: " + error.message());
  }
  return {};
}

Status download_speech_model(const SpeechModelPlace& place, std::string_view name, std::mutex& lock,
                             SpeechModelDownload& progress, const std::atomic<bool>& cancel) {
  TRY(offered(name));
  const Url url = TRY(download_url(place, name));
  TRY(create_private_directories(place.folder));
  const std::string file = speech_model_file_name(name);
  const fs::path partial = place.folder / (file + std::string(kPartialSuffix));
  const fs::path target = place.folder / file;
  auto client = TRY(http::Client::create(place.client));

  const std::string label = "Speech model " + std::string(name);
  // At most one restart from the beginning: a server that ignores the range
  // or answers 416 for a partial file longer than its own.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t offset = regular_size(partial);
    {
      std::lock_guard guard(lock);
      progress.received_bytes = offset;
      progress.total_bytes.reset();
    }
    PartialWriter writer(partial, lock, progress);
    std::string refusal;
    bool restart = false;
    bool complete = false;  // the partial file already holds the whole file
    http::BodyStream stream;
    stream.stall_limit = place.stall_limit;
    stream.begin = [&](int status, const std::vector<http::Header>& headers) {
      auto header = [&](std::string_view wanted) -> std::optional<std::string_view> {
        for (const auto& h : headers)
          if (h.name == wanted) return std::string_view(h.value);
        return std::nullopt;
      };
      const std::optional<std::uint64_t> length = header("content-length").and_then(parse_byte_count);
      bool append = false;
      std::optional<std::uint64_t> total;
      if (status == 206 && offset > 0) {
        const auto range = parse_content_range(header("content-range").value_or(""));
        if (!range || range->first != offset) {
          restart = true;  // not the part asked for: start over
          return false;
        }
        append = true;
        total = range->total ? range->total : (length ? std::optional(offset + *length) : std::nullopt);
      } else if (status == 200) {
        total = length;
      } else if (status == 416 && offset > 0) {
        // "bytes */{size}": nothing lies past the part, which is whole when
        // its size is the file's (a check that could not run left it).
        const std::string_view range = header("content-range").value_or("");
        const auto size = range.starts_with("bytes */") ? parse_byte_count(range.substr(8)) : std::nullopt;
        complete = size == offset;
        if (complete) {
          std::lock_guard guard(lock);
          progress.total_bytes = offset;
        }
        restart = !complete;
        return false;
      } else {
        refusal = label + " could not be downloaded: the server answered HTTP " + std::to_string(status);
        return false;
      }
      const std::uint64_t kept = append ? offset : 0;
      if (total) {
        std::error_code error;
        const auto space = fs::space(place.folder, error);
        const std::uint64_t needed = *total > kept ? *total - kept : 0;
        if (!error && space.available < needed + kSpeechModelSpareBytes) {
          refusal = "Not enough free disk space for speech model " + std::string(name) + ": " +
                    mib(needed + kSpeechModelSpareBytes) + " needed, " + mib(space.available) + " free";
          return false;
        }
      }
      if (auto opened = writer.open(append); !opened) {
        refusal = opened.error();
        return false;
      }
      std::lock_guard guard(lock);
      progress.received_bytes = kept;
      progress.total_bytes = total;
      return true;
    };
    stream.write = [&](std::string_view bytes) { return writer.write(bytes); };
    stream.keep_going = [&] {
      writer.moved(0);
      return !cancel.load();
    };

    http::Request request;
    request.url = url;
    request.limits = http::TimeLimits::whole(kSpeechModelDownloadLimit);
    request.max_redirects = 5;  // the published address answers with its mirror's
    request.stream = &stream;
    if (offset > 0) stream.from_byte = offset;
    auto answer = client.send(request);
    if (cancel.load()) {
      set_state(lock, progress, "cancelled");
      return fail(label + " download was cancelled");
    }
    if (complete) break;
    if (restart) {
      std::error_code error;
      fs::remove(partial, error);
      continue;
    }
    if (!refusal.empty()) return fail(refusal);
    if (!writer.failure().empty())
      return fail(label + " download stopped: " + writer.failure() + "; Download resumes it once there is room");
    if (!answer) return fail(label + " download was interrupted: " + answer.error().message + "; Download resumes it");
    break;
  }

  set_state(lock, progress, "checking");
  const std::uint64_t size = regular_size(partial);
  std::optional<std::uint64_t> total;
  {
    std::lock_guard guard(lock);
    total = progress.total_bytes;
  }
  auto discard = [&](std::string why) -> Status {
    std::error_code error;
    fs::remove(partial, error);
    return fail(label + " was not installed: " + why + "; the download was removed");
  };
  if (total && size != *total)
    return discard("the server sent " + std::to_string(size) + " of " + std::to_string(*total) + " bytes");
  if (const auto published = place.published_sha1.find(name); published != place.published_sha1.end()) {
    auto digest = sha1_of_file(partial);
    if (!digest) return discard(digest.error());
    if (*digest != published->second)
      return discard("its SHA-1 is " + *digest + ", not the published " + published->second);
  }
  // A check that could not run keeps the file for the next attempt.
  auto loaded = check_speech_model_file(place, partial);
  if (!loaded) return fail(label + " could not be checked: " + loaded.error() + "; Download checks it again");
  if (*loaded) return discard(**loaded);
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) return fail(label + " could not be put in place: " + error.message());
  set_state(lock, progress, "done");
  return {};
}

SpeechModelDownloads::~SpeechModelDownloads() {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
}

void SpeechModelDownloads::join_finished() {
  if (!active_.load() && thread_.joinable()) thread_.join();
}

Status SpeechModelDownloads::start(SpeechModelPlace place, std::string name) {
  std::lock_guard guard(lock_);
  if (active_.load()) return fail("A speech model download is already running");
  join_finished();
  TRY(offered(name));
  TRY(download_url(place, name));
  cancel_.store(false);
  active_.store(true);
  progress_.emplace();
  progress_->name = name;
  progress_->state = "running";
  thread_ = std::thread([this, place = std::move(place), name = std::move(name)] {
    // The worker writes into progress_ under lock_.
    auto outcome = download_speech_model(place, name, lock_, *progress_, cancel_);
    // A cancel has already said so; only this thread writes the state, so
    // it reads it without the lock.
    if (!outcome && progress_->state != "cancelled") set_state(lock_, *progress_, "failed", outcome.error());
    active_.store(false);
  });
  return {};
}

void SpeechModelDownloads::cancel() { cancel_.store(true); }

std::optional<SpeechModelDownload> SpeechModelDownloads::current() const {
  std::lock_guard guard(lock_);
  return progress_;
}

bool SpeechModelDownloads::running() const { return active_.load(); }

}  // namespace tovrin::runtime
