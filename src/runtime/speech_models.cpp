#include "runtime/speech_models.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <system_error>

#include "common/bounded_worker.h"
#include "common/crypto.h"
#include "common/models_folder.h"
#include "common/private_files.h"
#include "common/proc.h"
#include "common/regular_file.h"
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

// Writes into the partial file, at most up to the download's bound, and
// keeps the progress current, telling a transfer that trickles.
class PartialWriter {
 public:
  PartialWriter(
      fs::path path, std::mutex& lock, SpeechModelDownload& progress, const SpeechModelPlace& place, std::uint64_t bound
  )
      : path_(std::move(path)), lock_(lock), progress_(progress), place_(place), bound_(bound) {}
  ~PartialWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(bool append, std::uint64_t kept) {
    fd_ = open_private_file(path_, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
    if (fd_ < 0) return fail("cannot write " + path_.filename().string() + ": " + std::strerror(errno));
    size_ = kept;
    return {};
  }

  bool write(std::string_view bytes) {
    if (size_ + bytes.size() > bound_) {
      over_bound_ = true;
      return false;
    }
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        disk_full_ = errno == ENOSPC;
        failure_ = disk_full_ ? std::string("the disk is full") : std::string(std::strerror(errno));
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
      moved(static_cast<std::uint64_t>(n));
    }
    return true;
  }

  // Also called while nothing moves, so the progress can say it stalled;
  // false once the transfer has been slow for the whole slow limit.
  bool moved(std::uint64_t bytes) {
    const auto now = Clock::now();
    moved_ += bytes;
    samples_.push_back({now, moved_});
    while (samples_.size() > 2 && now - samples_[1].at >= place_.slow_limit) samples_.pop_front();
    window_bytes_ += bytes;
    std::lock_guard guard(lock_);
    progress_.received_bytes += bytes;
    if (now - window_start_ >= std::chrono::seconds(1)) {
      const double seconds = std::chrono::duration<double>(now - window_start_).count();
      progress_.bytes_per_second = static_cast<std::uint64_t>(static_cast<double>(window_bytes_) / seconds);
      window_start_ = now;
      window_bytes_ = 0;
    }
    progress_.stalled = slow_over(now, place_.stall_shown);
    if (progress_.stalled) progress_.bytes_per_second = 0;
    if (progress_.total_bytes && progress_.bytes_per_second > 0 && *progress_.total_bytes >= progress_.received_bytes)
      progress_.seconds_left = (*progress_.total_bytes - progress_.received_bytes) / progress_.bytes_per_second;
    else
      progress_.seconds_left.reset();
    if (slow_over(now, place_.slow_limit)) too_slow_ = true;
    return !too_slow_;
  }

  const std::string& failure() const { return failure_; }
  bool disk_full() const { return disk_full_; }
  bool over_bound() const { return over_bound_; }
  bool too_slow() const { return too_slow_; }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t moved;
  };

  // Whether the last `window` of the transfer carried under the slow rate.
  bool slow_over(Clock::time_point now, std::chrono::seconds window) const {
    if (window.count() <= 0 || now - started_ < window) return false;
    std::uint64_t before = 0;
    for (const Sample& sample : samples_) {
      if (now - sample.at < window) break;
      before = sample.moved;
    }
    return moved_ - before < place_.slow_rate * static_cast<std::uint64_t>(window.count());
  }

  fs::path path_;
  std::mutex& lock_;
  SpeechModelDownload& progress_;
  const SpeechModelPlace& place_;
  const std::uint64_t bound_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string failure_;
  bool disk_full_ = false;
  bool over_bound_ = false;
  bool too_slow_ = false;
  const Clock::time_point started_ = Clock::now();
  std::deque<Sample> samples_;
  std::uint64_t moved_ = 0;
  Clock::time_point window_start_ = Clock::now();
  std::uint64_t window_bytes_ = 0;
};

// What is kept beside a partial file: the version of the file its bytes
// are from, and the SHA-256 the host published for it.
struct KeptVersion {
  std::string if_range;  // a strong ETag, or a Last-Modified date
  std::string sha256;    // empty when none was published
};

constexpr std::string_view kValidatorSuffix = ".validator";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kValidatorCap = 4096;

std::optional<KeptVersion> read_kept_version(const fs::path& path) {
  auto text = read_regular_file(path, kValidatorCap);
  if (!text || text->size() > kValidatorCap || !text::is_valid_utf8(*text)) return std::nullopt;
  KeptVersion kept;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("if-range ")) kept.if_range = std::string(line.substr(9));
    if (line.starts_with("sha256 ")) kept.sha256 = std::string(line.substr(7));
  }
  return kept;
}

Status write_kept_version(const fs::path& path, const KeptVersion& kept) {
  const std::string text = "if-range " + kept.if_range + "\nsha256 " + kept.sha256 + "\n";
  const int fd = open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail("cannot write " + path.filename().string() + ": " + std::strerror(errno));
  const int error = proc::write_all(fd, text);
  ::close(fd);
  if (error != 0) return fail("cannot write " + path.filename().string() + ": " + std::strerror(error));
  return {};
}

// The validator If-Range may carry: a strong ETag (a weak one may not be
// used there), else the Last-Modified date. Header values hold no line
// break: the client refuses those.
std::string if_range_of(const std::vector<http::Header>& headers) {
  std::string last_modified;
  for (const auto& h : headers) {
    if (h.name == "etag" && h.value.size() >= 2 && h.value.front() == '"' && h.value.back() == '"') return h.value;
    if (h.name == "last-modified") last_modified = h.value;
  }
  return last_modified;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The SHA-256 the host publishes for a large file: the X-Linked-Etag of the
// published address's own answer (before its redirect to the mirror).
// Nothing when it publishes none or cannot be asked now; the other checks
// still hold then.
std::string published_sha256(const http::Client& client, const Url& url) {
  http::Request request;
  request.method = "HEAD";
  request.url = url;
  request.keep_body = false;
  request.limits = http::TimeLimits::whole(std::chrono::seconds(30));
  const auto answer = client.send(request);
  if (!answer) return {};
  std::string_view value = answer->header("x-linked-etag").value_or("");
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  const std::string lower = text::ascii_lower(value);
  return is_sha256_hex(lower) ? lower : std::string();
}

// One download per partial file, across processes: an advisory lock held
// while the download runs.
class DownloadLock {
 public:
  static Result<DownloadLock> take(const fs::path& path, std::string_view name) {
    DownloadLock lock;
    lock.fd_ = open_private_file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (lock.fd_ < 0) return fail("cannot write " + path.filename().string() + ": " + std::strerror(errno));
    if (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        return fail(
            "Speech model " + std::string(name) +
            " is already being downloaded; wait for that download to end, or cancel it"
        );
      return fail("cannot lock " + path.filename().string() + ": " + std::strerror(errno));
    }
    return lock;
  }
  DownloadLock(DownloadLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DownloadLock& operator=(DownloadLock&&) = delete;
  ~DownloadLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  DownloadLock() = default;
  int fd_ = -1;
};

void set_state(std::mutex& lock, SpeechModelDownload& progress, std::string state, std::string message = {}) {
  std::lock_guard guard(lock);
  progress.state = std::move(state);
  progress.message = std::move(message);
  progress.stalled = false;
  progress.bytes_per_second = 0;
  progress.seconds_left.reset();
}

// The first header of that name among an answer's (names in lower case).
std::optional<std::string_view> header_of(const std::vector<http::Header>& headers, std::string_view wanted) {
  for (const auto& h : headers)
    if (h.name == wanted) return std::string_view(h.value);
  return std::nullopt;
}

// One download of a speech model into its folder, as stages each answering
// the failure it can give, as the user reads it: probe (where from, the
// lock, the published size and hash), fetch (each attempt resumes or
// restarts the partial file, then transfers within its bounds), verify
// (size and hash), load_check (the transcriber loads it) and install.
class ModelDownload {
 public:
  ModelDownload(
      const SpeechModelPlace& place, std::string_view name, std::mutex& lock, SpeechModelDownload& progress,
      const std::atomic<bool>& cancel
  )
      : place_(place),
        name_(name),
        lock_(lock),
        progress_(progress),
        cancel_(cancel),
        file_(speech_model_file_name(name)),
        partial_(place.folder / (file_ + std::string(kPartialSuffix))),
        validator_(place.folder / (file_ + std::string(kPartialSuffix) + std::string(kValidatorSuffix))),
        target_(place.folder / file_),
        label_("Speech model " + std::string(name)) {}

  // Where the file comes from, the lock that makes this the only download
  // of it, and what the host publishes: its size, which bounds the transfer,
  // and its SHA-256 when no SHA-1 is known. Fails on an unusable address, a
  // folder that cannot be made, a download of it already running, or a model
  // without a published size.
  Status probe() {
    url_ = TRY(download_url(place_, name_));
    TRY(create_private_directories(place_.folder));
    held_.emplace(TRY(DownloadLock::take(place_.folder / (file_ + std::string(kLockSuffix)), name_)));
    client_.emplace(TRY(http::Client::create(place_.client)));
    const auto published_size = place_.published_size.find(name_);
    if (published_size == place_.published_size.end()) return fail(label_ + " has no published size");
    bound_ = speech_model_download_bound(published_size->second);
    sha256_ = place_.published_sha1.contains(name_) ? std::string() : published_sha256(*client_, *url_);
    too_large_ = "the server sent more than its published size of " + std::to_string(published_size->second) +
                 " bytes. Try again later, or Import a copy of the file";
    return {};
  }

  // Until the partial file holds the whole file. At most two restarts from
  // the beginning: a part of another version (or of none known) and a
  // server that ignores the range or answers 416 for a part longer than its
  // file. Fails when cancelled, refused (the server's status, more than the
  // published size, no room on the disk) or stopped part-way (disk full,
  // too slow, interrupted), as transfer_ended words each.
  Status fetch() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Attempt current(*this, resume_or_restart());
      const bool whole = TRY(transfer(current));
      if (whole) break;
      start_over();
    }
    return {};
  }

  // The partial file is the one published: its size is the announced one,
  // and its hash the published one. A file that is not is removed.
  Status verify() {
    const std::uint64_t size = regular_size(partial_);
    std::optional<std::uint64_t> total;
    {
      std::lock_guard guard(lock_);
      total = progress_.total_bytes;
    }
    if (total && size != *total)
      return discard("the server sent " + std::to_string(size) + " of " + std::to_string(*total) + " bytes");
    if (const auto published = place_.published_sha1.find(name_); published != place_.published_sha1.end()) {
      auto digest = sha1_of_file(partial_);
      if (!digest) return discard(digest.error());
      if (*digest != published->second)
        return discard("its SHA-1 is " + *digest + ", not the published " + published->second);
    } else if (!sha256_.empty()) {
      auto digest = sha256_regular_file(partial_);
      if (!digest) return discard(digest.error());
      if (*digest != sha256_) return discard("its SHA-256 is " + *digest + ", not the published " + sha256_);
    }
    return {};
  }

  // The transcriber loads it: a file it refuses is removed; a check that
  // could not run keeps the file for the next attempt.
  Status load_check() {
    auto loaded = check_speech_model_file(place_, partial_);
    if (!loaded) return fail(label_ + " could not be checked: " + loaded.error() + "; Download checks it again");
    if (*loaded) return discard(**loaded);
    return {};
  }

  // Put in place under its own name; fails only when the rename does.
  Status install() {
    std::error_code error;
    fs::rename(partial_, target_, error);
    if (error) return fail(label_ + " could not be put in place: " + error.message());
    fs::remove(validator_, error);
    set_state(lock_, progress_, "done");
    return {};
  }

 private:
  // Where an attempt starts: the bytes kept, and the version they are from.
  struct Resume {
    std::uint64_t offset = 0;
    std::optional<KeptVersion> kept;
  };

  // One request for the file, and what its answer decided.
  struct Attempt {
    Attempt(ModelDownload& download, Resume from)
        : offset(from.offset),
          kept(std::move(from.kept)),
          writer(download.partial_, download.lock_, download.progress_, download.place_, download.bound_) {}
    const std::uint64_t offset;
    std::optional<KeptVersion> kept;
    PartialWriter writer;
    std::string refusal;
    bool restart = false;
    bool complete = false;  // the partial file already holds the whole file
  };

  void start_over() {
    std::error_code error;
    fs::remove(partial_, error);
    fs::remove(validator_, error);
  }

  // A failure for a Status or a Result alike.
  std::unexpected<std::string> discard(const std::string& why) {
    start_over();
    return fail(label_ + " was not installed: " + why + "; the download was removed");
  }

  // A part resumes only as the version it is from: without a kept
  // validator, or with a SHA-256 that is no longer the published one, its
  // bytes may belong to another file and are not kept.
  Resume resume_or_restart() {
    std::optional<KeptVersion> kept = read_kept_version(validator_);
    if (regular_size(partial_) > 0 &&
        (!kept || kept->if_range.empty() || (!sha256_.empty() && kept->sha256 != sha256_)))
      start_over();
    const std::uint64_t offset = regular_size(partial_);
    {
      std::lock_guard guard(lock_);
      progress_.received_bytes = offset;
      progress_.total_bytes.reset();
    }
    return Resume{offset, std::move(kept)};
  }

  // One request, from the attempt's offset with the kept version's If-Range;
  // true when the partial file then holds the whole file, false to start
  // over.
  Result<bool> transfer(Attempt& attempt) {
    http::BodyStream stream;
    stream.stall_limit = place_.stall_limit;
    stream.begin = [&](int status, const std::vector<http::Header>& headers) {
      return begin_body(attempt, status, headers);
    };
    stream.write = [&](std::string_view bytes) { return attempt.writer.write(bytes); };
    stream.keep_going = [&] { return attempt.writer.moved(0) && !cancel_.load(); };

    http::Request request;
    request.url = *url_;
    request.limits = http::TimeLimits::whole(kSpeechModelDownloadLimit);
    request.max_redirects = 5;  // the published address answers with its mirror's
    request.stream = &stream;
    if (attempt.offset > 0) {
      stream.from_byte = attempt.offset;
      request.headers.push_back({"If-Range", attempt.kept->if_range});
    }
    const auto answer = client_->send(request);
    return transfer_ended(attempt, answer);
  }

  // The answer's head: whether its body is the part asked for (or the whole
  // file), and fits.
  bool begin_body(Attempt& attempt, int status, const std::vector<http::Header>& headers) {
    const std::optional<std::uint64_t> length = header_of(headers, "content-length").and_then(parse_byte_count);
    bool append = false;
    std::optional<std::uint64_t> total;
    if (status == 206 && attempt.offset > 0) {
      const auto range = parse_content_range(header_of(headers, "content-range").value_or(""));
      // Not the part asked for, or of another version than the kept one
      // (a server that ignored If-Range): start over.
      const std::string version = if_range_of(headers);
      if (!range || range->first != attempt.offset || (!version.empty() && version != attempt.kept->if_range)) {
        attempt.restart = true;
        return false;
      }
      append = true;
      total = range->total ? range->total : (length ? std::optional(attempt.offset + *length) : std::nullopt);
    } else if (status == 200) {
      total = length;
    } else if (status == 416 && attempt.offset > 0) {
      // "bytes */{size}": nothing lies past the part, which is whole when
      // its size is the file's (a check that could not run left it).
      const std::string_view range = header_of(headers, "content-range").value_or("");
      const auto size = range.starts_with("bytes */") ? parse_byte_count(range.substr(8)) : std::nullopt;
      attempt.complete = size == attempt.offset;
      if (attempt.complete) {
        std::lock_guard guard(lock_);
        progress_.total_bytes = attempt.offset;
      }
      attempt.restart = !attempt.complete;
      return false;
    } else {
      attempt.refusal = label_ + " could not be downloaded: the server answered HTTP " + std::to_string(status) +
                        "; Download tries again";
      return false;
    }
    return start_writing(attempt, headers, append, total);
  }

  // The transfer's bounds (the published size, the disk's free space), then
  // the version written down before any byte of it, and the partial file
  // opened where the body goes.
  bool start_writing(
      Attempt& attempt, const std::vector<http::Header>& headers, bool append, std::optional<std::uint64_t> total
  ) {
    if (total && *total > bound_) {
      attempt.refusal = label_ + " was not installed: " + too_large_;
      return false;
    }
    const std::uint64_t from = append ? attempt.offset : 0;
    // The room the file may take: its size when announced, else its bound.
    const std::uint64_t needed = (total ? *total : bound_) - std::min(from, total ? *total : bound_);
    std::error_code error;
    const auto space = fs::space(place_.folder, error);
    if (!error && space.available < needed + kSpeechModelSpareBytes) {
      attempt.refusal = "Not enough free disk space for speech model " + std::string(name_) + ": " +
                        mib(needed + kSpeechModelSpareBytes) + " needed, " + mib(space.available) +
                        " free. Free some space on that disk, then Download again";
      return false;
    }
    if (!append) {
      attempt.kept = KeptVersion{if_range_of(headers), sha256_};
      if (auto written = write_kept_version(validator_, *attempt.kept); !written) {
        attempt.refusal = written.error();
        return false;
      }
    }
    if (auto opened = attempt.writer.open(append, from); !opened) {
      attempt.refusal = opened.error();
      return false;
    }
    std::lock_guard guard(lock_);
    progress_.received_bytes = from;
    progress_.total_bytes = total;
    return true;
  }

  // How the request ended: cancelled, whole, to start over, or the failure
  // it gives (each says whether Download resumes, retries or starts over).
  Result<bool> transfer_ended(Attempt& attempt, const http::HttpResult<http::Response>& answer) {
    if (cancel_.load()) {
      set_state(lock_, progress_, "cancelled");
      return fail(label_ + " download was cancelled");
    }
    if (attempt.complete) return true;
    if (attempt.restart) return false;
    if (attempt.writer.over_bound()) return discard(too_large_);
    if (!attempt.refusal.empty()) {
      if (attempt.refusal.starts_with(label_ + " was not installed: ")) start_over();
      return fail(attempt.refusal);
    }
    if (attempt.writer.disk_full()) {
      // The part that filled the disk would keep the workspace beside it
      // from opening: it goes.
      start_over();
      return fail(
          label_ + " download stopped: the disk is full, and the part downloaded was removed. Free at least " +
          mib(bound_ + kSpeechModelSpareBytes) + " on that disk, then Download again"
      );
    }
    if (!attempt.writer.failure().empty())
      return fail(label_ + " download stopped: " + attempt.writer.failure() + "; Download resumes it");
    if (attempt.writer.too_slow())
      return fail(
          label_ + " download stopped: the server sent under " + std::to_string(place_.slow_rate) +
          " bytes a second for " + std::to_string(place_.slow_limit.count()) +
          " s; Download resumes it when the connection is better"
      );
    if (!answer && answer.error().redirect_refused)
      return fail(
          label_ + " could not be downloaded: " + answer.error().message +
          "; the model address is not usable, set the published address again"
      );
    if (!answer) return fail(label_ + " download was interrupted: " + answer.error().message + "; Download resumes it");
    return true;
  }

  const SpeechModelPlace& place_;
  const std::string_view name_;
  std::mutex& lock_;
  SpeechModelDownload& progress_;
  const std::atomic<bool>& cancel_;
  const std::string file_;
  const fs::path partial_;
  const fs::path validator_;
  const fs::path target_;
  const std::string label_;
  // Set by probe.
  std::optional<Url> url_;
  std::optional<DownloadLock> held_;
  std::optional<http::Client> client_;
  std::uint64_t bound_ = 0;
  std::string sha256_;  // empty when a SHA-1 is known or none is published
  std::string too_large_;
};

}  // namespace

const std::vector<OfferedSpeechModel>& offered_speech_models() {
  static const std::vector<OfferedSpeechModel> models{
      {"tiny.en", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 77'704'715},
      {"tiny.en-q5_1", "", 32'166'155},
      {"tiny.en-q8_0", "", 43'550'795},
      {"base.en", "137c40403d78fd54d454da0f9bd998f78703390c", 147'964'211},
      {"base.en-q5_1", "", 59'721'011},
      {"base.en-q8_0", "", 81'781'811},
      {"small.en", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", 487'614'201},
      {"small.en-q5_1", "", 190'098'681},
      {"small.en-q8_0", "", 264'477'561},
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

std::map<std::string, std::uint64_t, std::less<>> published_speech_model_sizes() {
  std::map<std::string, std::uint64_t, std::less<>> sizes;
  for (const auto& model : offered_speech_models()) sizes.emplace(model.name, model.size);
  return sizes;
}

std::uint64_t speech_model_download_bound(std::uint64_t size) { return size + size / kSpeechModelSizeMarginDivisor; }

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
  static const json::StructSpec<T> spec(
      "SpeechModelDownload",
      {
          json::field<&T::name>("name"),
          json::field<&T::state>("state"),
          json::field<&T::received_bytes>("receivedBytes"),
          json::field<&T::total_bytes>("totalBytes"),
          json::field<&T::bytes_per_second>("bytesPerSecond"),
          json::field<&T::seconds_left>("secondsLeft"),
          json::field<&T::stalled>("stalled"),
          json::field<&T::message>("message"),
      }
  );
  return spec;
}

const json::StructSpec<SpeechModelEntry>& json_struct(json::Tag<SpeechModelEntry>) {
  using T = SpeechModelEntry;
  static const json::StructSpec<T> spec(
      "SpeechModelEntry",
      {
          json::field<&T::name>("name"),
          json::field<&T::file>("file"),
          json::field<&T::installed>("installed"),
          json::field<&T::size_bytes>("sizeBytes"),
          json::field<&T::in_use>("inUse"),
          json::field<&T::partial_bytes>("partialBytes"),
          json::field<&T::published_hash>("publishedHash"),
      }
  );
  return spec;
}

const json::StructSpec<SpeechModels>& json_struct(json::Tag<SpeechModels>) {
  using T = SpeechModels;
  static const json::StructSpec<T> spec(
      "SpeechModels",
      {
          json::field<&T::folder>("folder"),
          json::field<&T::source>("source"),
          json::field<&T::models>("models"),
          json::field<&T::download>("download"),
      }
  );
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

Status remove_speech_model(
    const SpeechModelPlace& place, std::string_view name, std::optional<std::string_view> in_use
) {
  TRY(offered(name));
  if (in_use && *in_use == name)
    return fail("Speech model " + std::string(name) + " is in use by the device runtime; stop it first");
  const std::string file = speech_model_file_name(name);
  const std::string part = file + std::string(kPartialSuffix);
  for (const fs::path& path :
       {place.folder / file, place.folder / part, place.folder / (part + std::string(kValidatorSuffix))}) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail("Speech model " + std::string(name) + " could not be removed: " + error.message());
  }
  return {};
}

Status download_speech_model(
    const SpeechModelPlace& place, std::string_view name, std::mutex& lock, SpeechModelDownload& progress,
    const std::atomic<bool>& cancel
) {
  TRY(offered(name));
  ModelDownload download(place, name, lock, progress, cancel);
  TRY(download.probe());
  TRY(download.fetch());
  set_state(lock, progress, "checking");
  TRY(download.verify());
  TRY(download.load_check());
  return download.install();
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
