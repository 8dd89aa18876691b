#include "sidecars/tovrin/runner/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <CLI/CLI.hpp>

#include "common/identity.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/log.h"
#include "common/models_folder.h"
#include "common/private_files.h"
#include "common/text.h"
#include "common/time.h"
#include "sidecars/tovrin/command_line.h"
#include "sidecars/tovrin/runner/audio.h"
#include "sidecars/tovrin/runner/backlog.h"
#include "sidecars/tovrin/runner/window_plan.h"

namespace tovrin::sidecar::runner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr std::string_view kAudioSuffixes[] = {".wav", ".m4a", ".caf"};
constexpr int kMaxThreads = 4;

bool is_audio_name(std::string_view name) {
  return std::ranges::any_of(kAudioSuffixes, [&](std::string_view suffix) { return name.ends_with(suffix); });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// ---- interrupts
//
// Before the loop an interrupt ends the program quietly at once (model
// loading cannot be asked to stop). In the loop it only raises a flag, read
// between files, and wakes the sleep between scans.

std::atomic<bool> g_in_loop{false};
std::atomic<bool> g_interrupted{false};
int g_wake_fd = -1;

extern "C" void on_interrupt(int) {
  if (!g_in_loop.load()) ::_exit(0);
  g_interrupted.store(true);
  const int saved_errno = errno;
  const std::uint64_t one = 1;
  if (::write(g_wake_fd, &one, sizeof one) < 0) {
    // The flag alone still ends the loop at its next check.
  }
  errno = saved_errno;
}

Status install_interrupt_handler() {
  g_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_wake_fd < 0) return fail("cannot create an event descriptor");
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGTERM is how the desktop stops a session's programs: it ends the loop
  // the same way, so the last segments are still taken.
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0)
    return fail("cannot handle interrupts");
  return {};
}

// Markers appearing in the segments folder, through inotify: a marked
// segment is taken as soon as its marker is there rather than at the next
// scan. Without a watch (inotify's limits reached) the scans alone find it.
class MarkerWatch {
 public:
  explicit MarkerWatch(const fs::path& segments) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, segments.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MarkerWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  MarkerWatch(const MarkerWatch&) = delete;
  MarkerWatch& operator=(const MarkerWatch&) = delete;

  int fd() const { return fd_; }

  // Reads what is pending; true when a marker was among it.
  bool marker_seen() {
    return any_named([](std::string_view name) {
      return name.ends_with(kMarkerSuffix) || name.ends_with(kSpeechMarkerSuffix);
    });
  }

  // Reads what is pending; true when a name among it answers `wanted`.
  template <typename Wanted>
  bool any_named(Wanted wanted) {
    bool seen = false;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && wanted(std::string_view(event->name))) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_;
};

// Sleeps `seconds`, or until an interrupt or a new marker.
void sleep_unless_interrupted(double seconds, MarkerWatch& markers) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!g_interrupted.load()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd wake[2] = {{g_wake_fd, POLLIN, 0}, {markers.fd(), POLLIN, 0}};
    ::poll(wake, markers.fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if ((wake[1].revents & POLLIN) && markers.marker_seen()) return;
  }
}

// ---- the segments folder

std::optional<Clock::time_point> regular_file_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)
  ));
}

std::uint32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The role a segment belongs to: its name up to the last "-"
// ("system-000004.wav" is of "system").
std::string_view segment_role(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  return dash == std::string_view::npos ? name : name.substr(0, dash);
}

// Whether a later segment of the same role is in `names`: its writer has
// moved on, so this one is complete whatever its header says.
bool has_later_segment(std::string_view name, const std::vector<std::string_view>& names) {
  const std::string_view role = segment_role(name);
  return std::ranges::any_of(names, [&](std::string_view other) {
    return other > name && other.size() > role.size() && other.starts_with(role) && other[role.size()] == '-';
  });
}

Result<fs::path> data_home() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail("cannot find the models folder: HOME is not set");
  return fs::path(home) / ".local" / "share";
}

// The cores this process may run on (a CPU set or affinity can narrow
// them), else the machine's.
int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

void print_error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// What earlier runs on a session's folder did with its segments, in two
// lists beside the folder (the folder is the writers'), one name a line: a
// segment is written to the ".taken" list as it is taken, before it is read,
// and to the ".posted" list once it is done with (its events reached the
// bridge, or it gave none). A transcriber started again on the folder takes
// up where the last one stopped: what is posted is never taken again, and
// what was taken but never posted (the run was killed while the segment was
// held or heard) is taken again, so a crash repeats at most the segments in
// work and loses none. A segment that several runs took and none finished
// is the likely cause of their end and is given up. Each event of a segment
// is written to a third list, ".reached", as soon as the bridge answered
// it: the bridge forgets its events when it restarts, and a segment whose
// events reached the old bridge is done with all the same. Without the
// files (they cannot be written) a run still works, it only forgets.
class SegmentLists {
 public:
  explicit SegmentLists(const fs::path& segments)
      : posted_(posted_list_path(segments)),
        taken_(taken_list_path(segments)),
        pieces_(pieces_list_path(segments)),
        reached_(reached_list_path(segments)) {
    prefix_ = (segments / "x").string();
    prefix_.pop_back();
  }

  // Adds the segments posted by earlier runs to `processed`, as paths in the
  // form discover_ready gives them, and answers the names in work: taken by
  // an earlier run and not posted, each with how many runs took it.
  std::map<std::string, int> load(ProcessedSet& processed) const {
    std::map<std::string, int> in_work;
    for_each_line(taken_.path(), [&](std::string_view name) { ++in_work[std::string(name)]; });
    for_each_line(posted_.path(), [&](std::string_view name) {
      processed.insert(prefix_ + std::string(name));
      in_work.erase(std::string(name));
    });
    return in_work;
  }

  // The texts earlier runs posted in several pieces, by segment name (the
  // last written of a name).
  std::map<std::string, json::Value> load_pieces() const {
    std::map<std::string, json::Value> texts;
    for_each_line(pieces_.path(), [&](std::string_view line) {
      auto entry = json::Value::parse(line, nullptr, false);
      if (!entry.is_object() || !entry.contains("audio") || !entry["audio"].is_string() || !entry.contains("pieces") ||
          !entry["pieces"].is_array() || !entry.contains("metadata") || !entry["metadata"].is_object())
        return;
      for (const json::Value& piece : entry["pieces"])
        if (!piece.is_string()) return;
      std::string name = entry["audio"].get<std::string>();
      texts[std::move(name)] = std::move(entry);
    });
    return texts;
  }

  // The segment events earlier runs wrote down as reached, each as the
  // bridge's history gives it: type, session, runner and metadata (no text).
  void for_each_reached(const std::function<void(const EventInput&)>& use) const {
    for_each_line(reached_.path(), [&](std::string_view line) {
      const auto entry = json::parse(line);
      if (!entry || !entry->is_object()) return;
      const auto metadata = entry->find("metadata");
      if (metadata == entry->end() || !metadata->is_object()) return;
      const std::string type = json::string_or_empty(*entry, "type");
      EventInput event;
      if (type == to_string(EventType::transcript)) {
        event.type = EventType::transcript;
      } else if (type == to_string(EventType::speech_activity)) {
        event.type = EventType::speech_activity;
      } else {
        return;
      }
      event.session_id = json::string_or_empty(*entry, "session_id");
      event.runner_id = json::string_or_empty(*entry, "runner_id");
      event.metadata = *metadata;
      use(event);
    });
  }

  void reached(EventType type, const Options& options, const json::Value& metadata) {
    const json::Value entry = {
        {"metadata", metadata},
        {"runner_id", options.runner_id},
        {"session_id", options.session},
        {"type", std::string(to_string(type))}};
    reached_.add(json::to_json(entry));
  }
  void pieces(const json::Value& entry) { pieces_.add(entry.dump()); }
  void taken(const fs::path& segment) { taken_.add(segment.filename().string()); }
  void posted(const fs::path& segment) { posted_.add(segment.filename().string()); }
  void posted(const std::string& name) { posted_.add(name); }

 private:
  class AppendOnly {
   public:
    explicit AppendOnly(fs::path path) : path_(std::move(path)) {}
    ~AppendOnly() {
      if (fd_ >= 0) ::close(fd_);
    }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    const fs::path& path() const { return path_; }

    void add(const std::string& name) {
      if (fd_ < 0 && !open_failed_) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        open_failed_ = fd_ < 0;
      }
      if (fd_ < 0) return;
      // One write of the whole line: a run killed mid-write leaves at worst
      // a cut last line, which names no segment.
      const std::string line = name + "\n";
      if (::write(fd_, line.data(), line.size()) < 0) {
        // Not remembered: a later run would take this file again, no worse.
      }
    }

   private:
    fs::path path_;
    int fd_ = -1;
    bool open_failed_ = false;
  };

  static void for_each_line(const fs::path& path, const std::function<void(std::string_view)>& use) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return;
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = ::getline(&line, &capacity, file)) > 0;) {
      std::string_view name(line, static_cast<std::size_t>(n));
      // A line without its end was cut by a killed run.
      if (!name.ends_with('\n')) break;
      name.remove_suffix(1);
      if (!name.empty()) use(name);
    }
    std::free(line);
    std::fclose(file);
  }

  std::string prefix_;
  AppendOnly posted_;
  AppendOnly taken_;
  AppendOnly pieces_;
  AppendOnly reached_;
};

// The time a stopped run still takes the segments its writers finished.
constexpr std::chrono::seconds kStopDrain{3};

// Whether an unmarked segment may be complete, before the settle rule: a CAF
// comes from the capture helper, whose marker alone says it is finished (its
// first segments have none yet); a WAV from an FFmpeg recorder that
// writes its sizes last, so a stalled recorder's file keeps its placeholders
// however long it stalls, until the recorder moves on to the next segment or
// the session stops.
enum class Unmarked { never, settled, settled_with_sizes };
Unmarked unmarked_rule(std::string_view name, const std::vector<std::string_view>& names, bool stopping) {
  if (name.ends_with(".caf")) return Unmarked::never;
  if (!name.ends_with(".wav") || stopping || has_later_segment(name, names)) return Unmarked::settled;
  return Unmarked::settled_with_sizes;
}

}  // namespace

bool wav_sizes_written(const fs::path& path) {
  constexpr std::size_t kHeaderBytes = 4096;
  unsigned char header[kHeaderBytes];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < kHeaderBytes) {
    const ssize_t n = ::read(fd, header + got, kHeaderBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  auto placeholder = [](std::uint32_t size) { return size == 0 || size == 0xFFFFFFFFu; };
  if (got < 12 || std::memcmp(header + 8, "WAVE", 4) != 0) return false;
  // RF64 keeps its sizes in its "ds64" chunk; its 32-bit ones are always -1.
  if (std::memcmp(header, "RF64", 4) == 0) return true;
  if (std::memcmp(header, "RIFF", 4) != 0 || placeholder(little_endian_32(header + 4))) return false;
  for (std::size_t at = 12; at + 8 <= got;) {
    const std::uint32_t size = little_endian_32(header + at + 4);
    if (std::memcmp(header + at, "data", 4) == 0) return !placeholder(size);
    if (placeholder(size)) return false;
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return false;  // no "data" chunk yet: the header is still being written
}

std::string transcript_text(const speech::Transcript& result) {
  std::string cleaned = text::collapse_white_space(result.text);
  std::size_t alphanumerics = 0;
  for (const char c : cleaned)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ++alphanumerics;
  if (alphanumerics < 2) return {};
  if (!result.segments.empty() && std::ranges::all_of(result.segments, [](const speech::Segment& s) {
        return s.no_speech_prob >= kNoSpeechThreshold;
      }))
    return {};
  return cleaned;
}

Speaker speaker_for(std::string_view file_name) {
  const std::string name = text::ascii_lower(file_name);
  if (starts_with_any(name, {"system-", "interviewer-"})) return Speaker::interviewer;
  if (starts_with_any(name, {"microphone-", "candidate-"})) return Speaker::candidate;
  return Speaker::unknown;
}

std::vector<fs::path> discover_ready(
    const fs::path& segments, const ProcessedSet& processed, Clock::time_point scan_start, bool stopping
) {
  // A session's folder holds thousands of segments, nearly all processed:
  // a scan lists the names once into one buffer and looks at the disk only
  // for files not taken yet.
  std::string arena;
  struct Name {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Name> audio_names;
  std::vector<Name> marked;  // audio names that have a marker
  bool any_marker = false;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(segments.c_str()), ::closedir);
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      const bool marker = name.ends_with(kMarkerSuffix);
      any_marker = any_marker || marker;
      if (marker) name.remove_suffix(kMarkerSuffix.size());
      if (!is_audio_name(name)) continue;
      (marker ? marked : audio_names).push_back({arena.size(), name.size()});
      arena += name;
    }
  }
  auto view = [&](const Name& n) { return std::string_view(arena).substr(n.offset, n.size); };

  // The path text exactly as `segments / name` writes it.
  std::string path = (segments / "x").string();
  path.pop_back();
  const std::size_t prefix = path.size();
  struct Ready {
    std::string path;
    Clock::time_point modified;
    bool interviewer;
  };
  std::vector<Ready> ready;
  auto consider = [&](const Name& name, bool settled_only, bool sizes_written = false) {
    path.resize(prefix);
    path += view(name);
    if (processed.contains(path)) return;
    const auto modified = regular_file_time(path);
    if (!modified || (settled_only && *modified >= scan_start - kSettleTime)) return;
    if (sizes_written && !wav_sizes_written(path)) return;
    ready.push_back({path, *modified, speaker_for(view(name)) == Speaker::interviewer});
  };
  for (const Name& name : marked) consider(name, false);
  // A folder whose writer marks its files is never read by the settle rule:
  // a writer stalled mid-segment leaves a file unchanged for as long as it
  // stalls, and that half would be taken and the rest never.
  if (!any_marker) {
    std::vector<std::string_view> names;
    names.reserve(audio_names.size());
    for (const Name& name : audio_names) names.push_back(view(name));
    for (const Name& name : audio_names) {
      const Unmarked rule = unmarked_rule(view(name), names, stopping);
      if (rule != Unmarked::never) consider(name, !stopping, rule == Unmarked::settled_with_sizes);
    }
  }

  // The microphone's segment of a number closes a few milliseconds before
  // the call's, but a question is what is waited for.
  std::ranges::sort(ready, [](const Ready& a, const Ready& b) {
    if (a.interviewer != b.interviewer) return a.interviewer;
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  std::vector<fs::path> paths;
  paths.reserve(ready.size());
  for (Ready& r : ready) paths.emplace_back(std::move(r.path));
  return paths;
}

std::optional<std::string_view> SystemAudioWatch::heard(
    Speaker speaker, Clock::time_point audio_end, double loudest_db
) {
  if (speaker == Speaker::interviewer && loudest_db > kSoundDb) {
    last_sound_ = std::max(last_sound_, audio_end);
    if (!missing_) return std::nullopt;
    missing_ = false;
    return std::string_view("audio");
  }
  if (speaker != Speaker::candidate || missing_ ||
      audio_end - last_sound_ < std::chrono::duration<double>(kSystemAudioGraceSeconds))
    return std::nullopt;
  missing_ = true;
  return std::string_view("no_audio");
}

bool worth_hearing(const sidecar::SpeechSpan& heard) { return heard.speech || heard.loudest_db >= kQuietSegmentDb; }

void add_speech_timing(json::Value& metadata, const sidecar::SpeechSpan& heard, Clock::time_point audio_end) {
  if (!heard.speech) return;
  // To the millisecond, so the two keys agree exactly.
  const std::chrono::milliseconds silence(std::lround(heard.silence_after * 1000.0));
  metadata[std::string(kSpeechEndedAtKey)] = time::format_rfc3339(time::Instant(audio_end) - silence);
  metadata[std::string(kSilenceAfterKey)] = static_cast<double>(silence.count()) / 1000.0;
}

std::vector<std::string> split_for_events(std::string_view text) {
  std::vector<std::string> pieces;
  while (text::code_point_count(text) > kMaxEventTextChars) {
    const std::string_view head = text::take_code_points(text, kMaxEventTextChars);
    // Cut at the last white space that leaves a non-empty piece; a single
    // word longer than an event is cut where the limit falls.
    std::size_t cut = head.size();
    std::size_t skip = 0;
    if (const auto space = head.find_last_of(" \t\n\v\f\r"); space != std::string_view::npos && space > 0) {
      cut = space;
      skip = 1;
    }
    pieces.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut + skip);
  }
  if (!text.empty()) pieces.emplace_back(text);
  return pieces;
}

bool is_valid_model_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

namespace {
fs::path beside_folder(const fs::path& segments, std::string_view suffix) {
  fs::path folder = segments.lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  return folder.parent_path() / (folder.filename().string() + std::string(suffix));
}
}  // namespace

fs::path posted_list_path(const fs::path& segments) { return beside_folder(segments, kPostedSuffix); }
fs::path taken_list_path(const fs::path& segments) { return beside_folder(segments, kTakenSuffix); }
fs::path pieces_list_path(const fs::path& segments) { return beside_folder(segments, kPiecesSuffix); }
fs::path reached_list_path(const fs::path& segments) { return beside_folder(segments, kReachedSuffix); }

Result<fs::path> models_directory() {
  return models_folder([]() -> Result<fs::path> { return TRY(data_home()) / std::string(identity::kAppIdentifier); });
}

Status publish(
    const EventClient& client, const Options& options, EventType type, Speaker speaker, std::string text,
    json::Value metadata
) {
  EventInput event;
  event.type = type;
  event.session_id = options.session;
  event.speaker = speaker;
  event.text = std::move(text);
  event.runner_id = options.runner_id;
  event.metadata = std::move(metadata);
  event.occurred_at = time::now_rfc3339();
  TRY(client.publish(event));
  return {};
}

namespace {

// The command line; answers the exit status when the run ends here (help,
// a refused option).
std::optional<int> parse_options(int argc, char** argv, Options& options) {
  CLI::App cli{
      "Transcribes the audio segments of a live session into events on the event bridge", "tovrin-transcriber"};
  cli.add_option("--segments", options.segments, "segments folder")->required();
  cli.add_option("--bridge", options.bridge, "base URL of the event bridge")->capture_default_str();
  cli.add_option("--session", options.session, "session id of every event")->capture_default_str();
  cli.add_option("--runner-id", options.runner_id, "runner id of every event")->capture_default_str();
  cli.add_option("--model", options.model, "speech model name")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& name) {
            return is_valid_model_name(name) ? std::string()
                                             : std::string(
                                                   "use letters, digits, \".\", \"_\" and \"-\", not "
                                                   "starting with \".\""
                                               );
          },
          "NAME"
      ));
  cli.add_option("--poll", options.poll, "seconds between folder scans")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& text) {
            const double value = std::strtod(text.c_str(), nullptr);
            return std::isfinite(value) && value >= 0 && value <= 3600 ? std::string()
                                                                       : std::string("must be from 0 to 3600");
          },
          "SECONDS"
      ));
  cli.add_flag("--latest-only", options.latest_only, "of several pending files transcribe only the newest");
  cli.add_option(
         "--integer-activations", options.integer_activations,
         "decode a quantised model's tokens with 8-bit activations and integer sums (true/false)"
  )
      ->capture_default_str();
  return parse_command_line(cli, argc, argv);
}

struct Started {
  EventClient client;
  std::unique_ptr<speech::SpeechEngine> engine;
};

// Everything before the first segment: the folders, the bridge's client and
// the model. A failure is the run's one message.
Result<Started> start(const Options& options) {
  TRY(create_private_directories(options.segments));
  EventClient client = TRY(EventClient::create(options.bridge));
  const fs::path folder = TRY(models_directory());
  // The folder the message names exists from the first start on, private
  // as everything under the data folder, so the file can be put there.
  TRY(create_private_directories(folder));
  const std::string file_name = "ggml-" + options.model + ".bin";
  std::error_code error;
  if (!fs::exists(folder / file_name, error)) {
    return fail(
        "Speech model " + options.model + " is not installed: put " + file_name + " in " + folder.string() +
        std::string(kModelHelpPointer)
    );
  }
  // Two threads a core at the ordinary priority. On a machine busy with a
  // call and a browser the scheduler shares the cores by runnable threads,
  // so more engine threads get a bigger share, and a lower priority (nice)
  // only makes the transcript later: in a conversation on two cores under
  // two busy loops, base q5_1 gave its questions 4.9 s after their end at
  // nice 0 and 23 s at nice 10; a base q5_1 window of a question took
  // 3.2-4.6 s on two threads there and 2.6-2.9 s on four, and on the idle
  // cores the same (1.60 and 1.55 s): the engine's work is handed out in
  // pieces to whichever thread is free. The capture helper sleeps between
  // short bursts, and the scheduler runs a thread that wakes from sleep
  // ahead of busy ones.
  const int threads = std::clamp(2 * available_cores(), 1, kMaxThreads);
  auto engine = TRY(speech::SpeechEngine::load(folder / file_name, threads));
  engine->set_integer_activations(options.integer_activations);
  return Started{std::move(client), std::move(engine)};
}

// A segment read and found worth hearing, waiting for its window.
struct Heard {
  std::string name;
  Speaker speaker;
  std::vector<float> samples;
  sidecar::SpeechSpan heard;
  Clock::time_point audio_end;  // the file was last written when its last sample was captured
};

// The installed models, by the names `--model` takes.
std::vector<std::string> installed_models() {
  std::vector<std::string> names;
  const auto folder = models_directory();
  if (!folder) return names;
  std::error_code error;
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (file.starts_with("ggml-") && file.ends_with(".bin") && file.size() > 9)
      names.push_back(file.substr(5, file.size() - 9));
  }
  return names;
}

// A transcript event's metadata: the text's own, and which piece of how
// many when the text takes several events.
json::Value piece_metadata(const json::Value& metadata, std::size_t index, std::size_t count) {
  json::Value piece = metadata;
  if (count > 1) {
    piece[std::string(kTextPieceKey)] = index + 1;
    piece[std::string(kTextPiecesKey)] = count;
  }
  return piece;
}

// Posts one event of a segment and writes it down as reached once the
// bridge has answered: from then on a run killed before the segment's line
// in the ".posted" list is followed by one that knows, even when the bridge
// restarted meanwhile and forgot the event.
Status post_for_segment(
    const EventClient& client, const Options& options, SegmentLists& lists, EventType type, Speaker speaker,
    std::string text, json::Value metadata
) {
  const json::Value kept = metadata;
  TRY(publish(client, options, type, speaker, std::move(text), std::move(metadata)));
  lists.reached(type, options, kept);
  return {};
}

// Picks up after earlier runs on the folder: what they posted is not taken
// again; of what they took and never posted, a segment whose events reached
// a bridge all the same (the run ended between its post and its line in the
// ".posted" list; the ".reached" list says so, or the bridge's history when
// the run ended before writing it there) is posted now, a segment that
// kMaxRunsPerSegment runs took is given up, and the rest are taken again.
// Speech announced for a segment that is done, or by the run that held it,
// is not announced again: the reasoner would wait for words that never come.
Status recover(
    const Options& options, const EventClient& client, SegmentLists& lists, ProcessedSet& processed,
    std::unordered_set<std::string>& announced
) {
  std::map<std::string, int> in_work = lists.load(processed);
  auto done = [&](const std::string& name) {
    processed.insert((options.segments / name).string());
    lists.posted(name);
    in_work.erase(name);
  };
  for (const auto& [name, runs] : std::map<std::string, int>(in_work)) {
    if (runs < kMaxRunsPerSegment) continue;
    print_error("Skipped " + name + ": " + std::to_string(runs) + " runs ended while it was heard");
    done(name);
  }
  if (!in_work.empty()) {
    std::vector<std::string> reached;
    // The transcripts that reached a bridge by segment: which pieces of how
    // many.
    struct PostedText {
      std::set<std::size_t> pieces;
      std::size_t count = 1;
      std::vector<std::string> carries;
    };
    std::map<std::string, PostedText> posted_texts;
    // One event of this session and runner that reached a bridge, from
    // either record: an event in both counts once.
    auto learn = [&](const EventInput& input) {
      if (input.session_id != options.session || input.runner_id != options.runner_id) return;
      const auto audio = input.metadata.find("audio");
      if (audio == input.metadata.end() || !audio->is_string()) return;
      if (input.type == EventType::transcript) {
        PostedText& text = posted_texts[audio->get<std::string>()];
        const auto count = input.metadata.find(std::string(kTextPiecesKey));
        const auto index = input.metadata.find(std::string(kTextPieceKey));
        const bool piece = count != input.metadata.end() && count->is_number_unsigned() &&
                           index != input.metadata.end() && index->is_number_unsigned();
        text.count = piece ? count->get<std::size_t>() : 1;
        text.pieces.insert(piece ? index->get<std::size_t>() : 1);
        // It holds the words of the earlier segments of its run too.
        const auto carries = input.metadata.find(std::string(kCarriesAudioKey));
        if (carries != input.metadata.end() && carries->is_array())
          for (const json::Value& carried : *carries)
            if (carried.is_string()) text.carries.push_back(carried.get<std::string>());
        return;
      }
      const std::string name = audio->get<std::string>();
      if (!in_work.contains(name)) return;
      const auto state = input.metadata.find("state");
      const std::string activity = state != input.metadata.end() && state->is_string() ? state->get<std::string>() : "";
      if (input.type == EventType::speech_activity && activity == "heard") {
        reached.push_back(name);
      } else if (input.type == EventType::speech_activity && activity == "speaking") {
        announced.insert(name + std::string(kSpeechMarkerSuffix));
      }
    };
    // What this folder's runs wrote down outlives a restarted bridge; the
    // bridge's history still holds an event whose run was killed before its
    // line was written.
    lists.for_each_reached(learn);
    std::int64_t after = 0;
    for (;;) {
      const EventBatch batch = TRY(client.events(after));
      for (const Event& event : batch.events) {
        after = std::max(after, event.sequence);
        learn(event.input);
      }
      if (batch.events.empty() || after >= batch.latest_sequence) break;
    }
    // A text cut short by the run's end: the rest of that very text, as it
    // was written down before its first piece was posted. Without it the
    // part posted stands alone: hearing the segment again would repeat it.
    const std::map<std::string, json::Value> written = lists.load_pieces();
    for (const auto& [name, text] : posted_texts) {
      const auto in_range = [&](std::size_t k) { return k >= 1 && k <= text.count; };
      const bool whole = static_cast<std::size_t>(std::ranges::count_if(text.pieces, in_range)) == text.count;
      const auto entry = written.find(name);
      if (!whole && in_work.contains(name) && entry != written.end() && entry->second["pieces"].size() == text.count) {
        const json::Value& pieces = entry->second["pieces"];
        for (std::size_t k = 0; k < text.count; ++k) {
          if (text.pieces.contains(k + 1)) continue;
          TRY(post_for_segment(
              client, options, lists, EventType::transcript, speaker_for(name), pieces[k].get<std::string>(),
              piece_metadata(entry->second["metadata"], k, text.count)
          ));
        }
      }
      reached.push_back(name);
      reached.insert(reached.end(), text.carries.begin(), text.carries.end());
    }
    for (const std::string& name : reached)
      if (in_work.contains(name)) done(name);
  }
  std::error_code listing;
  for (const auto& entry : fs::directory_iterator(options.segments, listing)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kSpeechMarkerSuffix) &&
        processed.contains((options.segments / name.substr(0, name.size() - kSpeechMarkerSuffix.size())).string()))
      announced.insert(name);
  }
  return {};
}

// Prefixes a failure to reach the bridge; any such failure ends the run.
constexpr std::string_view kBridgeUnavailable = "Tovrin bridge is unavailable: ";

// One run over a session's segments folder, until an interrupt. Each pass of
// the loop (`loop`) announces the speech that began, takes the segments that
// are ready (`take_ready`: each is read once and waits for its window), and
// asks the window policy (window_plan.h) for the next window, which it hears
// and posts (`hear_next_window`); once interrupted, `finish` hears what the
// writers finished last. A failure is the run's one message: the bridge is
// gone, or the engine failed.
class TranscriberRun {
 public:
  TranscriberRun(const Options& options, EventClient& client, speech::SpeechEngine& engine)
      : options_(options), client_(client), engine_(engine), lists_(options.segments), markers_(options.segments) {}

  // Answers the exit status.
  int run() {
    if (auto ran = loop(); !ran) {
      print_error(ran.error());
      return 1;
    }
    return 0;
  }

 private:
  using WallTime = Clock::time_point;

  Status loop() {
    TRY(with_context(recover(options_, client_, lists_, processed_, announced_), kBridgeUnavailable));
    loop_start_ = Clock::now();
    system_audio_ = SystemAudioWatch(Clock::now());
    for (;;) {
      TRY(announce_speech());
      TRY(take_ready(false));
      if (!waiting_.empty() && !g_interrupted.load()) {
        TRY(report_backlog(age(waiting_.front()), false));
        const bool heard = TRY(hear_next_window(false));
        if (!heard) sleep_unless_interrupted(options_.poll, markers_);
        continue;  // look for what arrived meanwhile before the next window
      }
      if (!g_interrupted.load()) sleep_unless_interrupted(options_.poll, markers_);
      if (g_interrupted.load()) return finish();
    }
  }

  // The writers are stopped before the transcriber: what they finished last
  // is still taken, for as long as a stop may wait, and heard whoever speaks.
  Status finish() {
    const auto drain_until = std::chrono::steady_clock::now() + kStopDrain;
    while (std::chrono::steady_clock::now() < drain_until) {
      TRY(take_ready(true));
      if (waiting_.empty()) break;
      TRY(hear_next_window(true));
    }
    return post(EventType::runner_status, Speaker::system, "Runner stopped", json::Value::object());
  }

  // ---- taking segments

  // The segments ready now, in the order discover_ready gives them; with
  // --latest-only all but the newest are done with unheard.
  std::vector<fs::path> pending_segments(bool stopping) {
    std::vector<fs::path> pending = discover_ready(options_.segments, processed_, Clock::now(), stopping);
    if (options_.latest_only && pending.size() > 1) {
      for (std::size_t i = 0; i + 1 < pending.size(); ++i) {
        processed_.insert(pending[i].string());
        lists_.taken(pending[i]);
        lists_.posted(pending[i]);
      }
      pending.erase(pending.begin(), pending.end() - 1);
    }
    return pending;
  }

  // Takes the segments ready now while the audio held waiting leaves room
  // (and, before the stop, until an interrupt).
  Status take_ready(bool stopping) {
    for (const fs::path& path : pending_segments(stopping)) {
      if ((!stopping && g_interrupted.load()) || held_full()) break;
      TRY(take(path));
    }
    return {};
  }

  bool held_full() const {
    std::size_t samples = 0;
    for (const Heard& segment : waiting_) samples += segment.samples.size();
    return static_cast<double>(samples) / kSpeechRate >= kMaxHeldSeconds;
  }

  // Takes one segment: it is read once and waits for its window, or is done
  // with at once when there is nothing in it to hear.
  Status take(const fs::path& path) {
    processed_.insert(path.string());
    const bool spoken = speech_.taken(path.filename().string());
    lists_.taken(path);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size < kMinAudioBytes) {
      lists_.posted(path);
      return {};
    }
    std::string name = path.filename().string();
    auto samples = read_audio(path);
    if (!samples) {
      print_error("Skipped " + name + ": " + samples.error());
      lists_.posted(path);
      return {};
    }
    const sidecar::SpeechSpan heard = sidecar::find_speech(*samples, kSpeechRate);
    // The file was last written when its last sample was captured.
    const auto audio_end = regular_file_time(path.string()).value_or(Clock::now());
    // Before the speech begun since is announced: it may go on from this.
    if (spoken) speech_.heard_until(audio_end);
    TRY(note_system_audio(speaker_for(name), audio_end, heard.loudest_db));
    TRY(announce_speech());
    if (!worth_hearing(heard)) {
      TRY(heard_without_words(name, heard, audio_end));
      lists_.posted(path);
      return {};
    }
    wait_for_window(Heard{std::move(name), speaker_for(path.filename().string()), std::move(*samples), heard, audio_end}
    );
    return {};
  }

  // The interviewer's segments are put before the candidate's whenever they
  // are read, each speaker's in the order they were taken (plan_window takes
  // them so).
  void wait_for_window(Heard segment) {
    const auto before =
        segment.speaker == Speaker::interviewer
            ? std::ranges::find_if(waiting_, [](const Heard& h) { return h.speaker != Speaker::interviewer; })
            : waiting_.end();
    waiting_.insert(before, std::move(segment));
  }

  // Tells the reasoner when the call's audio stops arriving, or arrives again.
  Status note_system_audio(Speaker speaker, WallTime audio_end, double loudest_db) {
    const auto change = system_audio_.heard(speaker, audio_end, loudest_db);
    if (!change) return {};
    json::Value metadata = json::Value::object();
    metadata["state"] = std::string(*change);
    return post(
        EventType::speech_activity, Speaker::interviewer,
        *change == "no_audio" ? "System audio is not arriving" : "System audio is arriving", std::move(metadata)
    );
  }

  // ---- speech activity

  // Speech begun in segments not yet finished, announced once each (in the
  // order the speech came, so that each run of the interviewer's speech is
  // followed from its start) before any transcript that follows it.
  Status announce_speech() {
    std::error_code listing;
    std::vector<std::string> fresh;
    for (const auto& entry : fs::directory_iterator(options_.segments, listing)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(kSpeechMarkerSuffix) && !announced_.contains(name)) fresh.push_back(name);
    }
    std::ranges::sort(fresh);
    for (const std::string& name : fresh) {
      announced_.insert(name);
      const std::string audio = name.substr(0, name.size() - kSpeechMarkerSuffix.size());
      const auto began = regular_file_time((options_.segments / name).string());
      if (speaker_for(audio) == Speaker::interviewer && !processed_.contains((options_.segments / audio).string()))
        speech_.began(audio, began.value_or(Clock::now()), std::chrono::steady_clock::now(), open_written_until());
      json::Value metadata = json::Value::object();
      metadata["state"] = "speaking";
      metadata["audio"] = audio;
      if (began) metadata["speech_started_at"] = time::format_rfc3339(time::Instant(*began));
      TRY(post_for(EventType::speech_activity, speaker_for(audio), "Speech began", std::move(metadata)));
    }
    return {};
  }

  // Speech said to have begun in a segment that gives no words: whoever waits
  // for its transcript waits no longer.
  Status heard_without_words(const std::string& name, const sidecar::SpeechSpan& heard, WallTime audio_end) {
    if (!announced_.contains(name + std::string(kSpeechMarkerSuffix))) return {};
    json::Value metadata = json::Value::object();
    metadata["state"] = "heard";
    metadata["audio"] = name;
    add_speech_timing(metadata, heard, audio_end);
    return post_for(EventType::speech_activity, speaker_for(name), "Speech without words", std::move(metadata));
  }

  bool was_announced(const Heard& segment) const {
    return announced_.contains(segment.name + std::string(kSpeechMarkerSuffix));
  }

  // When the interviewer's open segments were last written: their audio so far.
  WallTime open_written_until() const {
    WallTime until{};
    for (const std::string& audio : speech_.open())
      if (const auto written = regular_file_time((options_.segments / audio).string()))
        until = std::max(until, *written);
    return until;
  }

  // ---- hearing a window

  // Asks the window policy for the next window, hears it and posts its words;
  // false when the interviewer's speech holds what waits back.
  Result<bool> hear_next_window(bool stopping) {
    const auto window = next_window(waiting_specs(), speech_, Clock::now(), std::chrono::steady_clock::now(), stopping);
    if (!window) return false;
    TRY(leave_unheard(window->plan.skip));
    std::optional<speech::Transcript> heard = TRY(transcribe(*window));
    if (!heard) {
      // Given way: the window's segments wait again, with the question or
      // behind it; those the plan left unheard are done with.
      drop_waiting(window->plan.skip, {});
      return true;
    }
    // Speech that began while this window was heard comes first.
    TRY(announce_speech());
    TRY(post_window(window->plan.take, share(window->plan.take, std::move(*heard))));
    const double late = age(waiting_[window->plan.take.front()]);
    drop_waiting(window->plan.take, window->plan.skip);
    TRY(report_backlog(late, true));
    return true;
  }

  std::vector<WaitingSegment> waiting_specs() const {
    std::vector<WaitingSegment> specs;
    for (const Heard& segment : waiting_) specs.push_back({segment.speaker, seconds_of(segment), segment.audio_end});
    return specs;
  }

  static double seconds_of(const Heard& segment) { return static_cast<double>(segment.samples.size()) / kSpeechRate; }

  // The candidate's segments the plan leaves untranscribed: the page is
  // told, and they are done with.
  Status leave_unheard(const std::vector<std::size_t>& skip) {
    if (skip.empty()) return {};
    std::vector<std::string> names;
    double seconds = 0;
    for (const std::size_t i : skip) {
      names.push_back(waiting_[i].name);
      seconds += seconds_of(waiting_[i]);
    }
    TRY(report(skipped_notice(names, seconds, age(waiting_[skip.front()]))));
    for (const std::string& name : names) lists_.posted(name);
    return {};
  }

  // The engine's result for the window's audio (its segments joined when
  // several); none when the window gave way to the interviewer's speech.
  Result<std::optional<speech::Transcript>> transcribe(const Window& window) {
    std::vector<const std::vector<float>*> audio;
    for (const std::size_t i : window.plan.take) audio.push_back(&waiting_[i].samples);
    const bool joined = window.plan.take.size() > 1;
    const std::vector<float> joined_samples = joined ? join_parts(audio, kSpeechRate) : std::vector<float>{};
    auto result = engine_.transcribe(joined ? joined_samples : *audio.front(), settings_, stop_check(window.stop));
    if (!result && result.error() == speech::kTranscriptionStopped) return std::optional<speech::Transcript>();
    if (!result) return fail(result.error());
    return std::optional(std::move(*result));
  }

  // Stops the engine when the interviewer begins a segment the window gives
  // way to (their marker appears).
  speech::StopCheck stop_check(const WindowStop& stop) {
    if (stop.rule == WindowStop::Rule::never) return {};
    return [this, stop] {
      return markers_.any_named([&](std::string_view name) {
        if (!name.ends_with(kSpeechMarkerSuffix)) return false;
        const std::string_view segment = name.substr(0, name.size() - kSpeechMarkerSuffix.size());
        if (speaker_for(segment) != Speaker::interviewer || processed_.contains((options_.segments / segment).string()))
          return false;
        const auto began = regular_file_time((options_.segments / name).string());
        return stop.gives_way(began, speech_, open_written_until(), Clock::now());
      });
    };
  }

  // The window's text shared out to its segments.
  SharedText share(const std::vector<std::size_t>& take, speech::Transcript heard) const {
    if (take.size() > 1) {
      std::vector<double> lengths;
      for (const std::size_t i : take) lengths.push_back(seconds_of(waiting_[i]));
      return share_by_part(heard, lengths);
    }
    SharedText shared;
    shared.parts.push_back(std::move(heard));
    shared.carrier.push_back(0);
    return shared;
  }

  // Posts each segment's words with the segment that carries them, and
  // writes down what is done with.
  Status post_window(const std::vector<std::size_t>& take, const SharedText& shared) {
    std::vector<std::string> texts;
    for (const speech::Transcript& part : shared.parts) texts.push_back(transcript_text(part));
    // A part whose words another part's transcript carries: done with only
    // once that transcript is posted.
    auto carried = [&](std::size_t p) { return shared.carrier[p] != p && !texts[shared.carrier[p]].empty(); };
    // A segment that gives no words and posts nothing is done before any
    // other segment of the window is posted: a run killed in between hears
    // again only the segments whose words did not reach the bridge.
    for (std::size_t p = 0; p < texts.size(); ++p) {
      const Heard& segment = waiting_[take[p]];
      if (texts[p].empty() && !carried(p) && !was_announced(segment)) lists_.posted(segment.name);
    }
    for (std::size_t p = 0; p < texts.size(); ++p) {
      const Heard& segment = waiting_[take[p]];
      if (carried(p)) continue;  // with its carrier, below
      if (texts[p].empty()) {
        if (!was_announced(segment)) continue;
        TRY(heard_without_words(segment.name, segment.heard, segment.audio_end));
        lists_.posted(segment.name);
        continue;
      }
      TRY(post_transcript(take, shared, p, texts[p]));
    }
    return {};
  }

  // Posts part `p`'s transcript, in pieces when it is long, carrying the
  // words of the earlier parts bound to it.
  Status post_transcript(
      const std::vector<std::size_t>& take, const SharedText& shared, std::size_t p, const std::string& text
  ) {
    const Heard& segment = waiting_[take[p]];
    // The parts whose words this transcript carries, its own last.
    std::vector<std::size_t> run;
    for (std::size_t q = 0; q < shared.carrier.size(); ++q)
      if (shared.carrier[q] == p) run.push_back(q);
    json::Value names = json::Value::array();
    for (const std::size_t i : take) names.push_back(waiting_[i].name);
    json::Value carries = json::Value::array();
    for (const std::size_t q : run) carries.push_back(waiting_[take[q]].name);
    json::Value metadata = json::Value::object();
    metadata["audio"] = segment.name;
    if (take.size() > 1) metadata[std::string(kJoinedAudioKey)] = names;
    if (run.size() > 1) metadata[std::string(kCarriesAudioKey)] = carries;
    add_speech_timing(metadata, segment.heard, segment.audio_end);
    const std::vector<std::string> pieces = split_for_events(text);
    if (pieces.size() > 1)
      lists_.pieces(json::Value{{"audio", segment.name}, {"metadata", metadata}, {"pieces", pieces}});
    for (std::size_t k = 0; k < pieces.size(); ++k)
      TRY(post_for(EventType::transcript, segment.speaker, pieces[k], piece_metadata(metadata, k, pieces.size())));
    // Speech announced in an earlier part of the run has its words in this
    // transcript: whoever waits for that part's own waits no longer.
    for (const std::size_t q : run) {
      if (q == p) continue;
      const Heard& earlier = waiting_[take[q]];
      TRY(heard_without_words(earlier.name, earlier.heard, earlier.audio_end));
    }
    // Only now: a run killed before these lines hears the segments again,
    // unless the next run finds this transcript written down as reached or
    // at the bridge (recover).
    for (const std::size_t q : run) lists_.posted(waiting_[take[q]].name);
    return {};
  }

  // Takes the segments at these indexes out of the waiting list.
  void drop_waiting(const std::vector<std::size_t>& some, const std::vector<std::size_t>& more) {
    std::vector<bool> gone(waiting_.size(), false);
    for (const std::size_t i : some) gone[i] = true;
    for (const std::size_t i : more) gone[i] = true;
    std::size_t at = 0;
    std::erase_if(waiting_, [&](const Heard&) { return gone[at++]; });
  }

  // ---- what the page is told

  // How late a waiting segment is (backlog.h): audio older than the loop's
  // start counts from it.
  double age(const Heard& segment) const {
    return std::chrono::duration<double>(Clock::now() - std::max(segment.audio_end, loop_start_)).count();
  }

  Status report(std::optional<StatusNotice> notice) {
    if (!notice) return {};
    return post(EventType::runner_status, Speaker::system, std::move(notice->text), std::move(notice->metadata));
  }

  Status report_backlog(double seconds, bool at_post) {
    return report(backlog_.update(seconds, at_post, std::chrono::steady_clock::now(), [&] {
      return next_smaller_model(options_.model, installed_models());
    }));
  }

  // One event of the run.
  Status post(EventType type, Speaker speaker, std::string text, json::Value metadata) {
    return with_context(
        publish(client_, options_, type, speaker, std::move(text), std::move(metadata)), kBridgeUnavailable
    );
  }

  // One event of a segment, written down as reached (recover).
  Status post_for(EventType type, Speaker speaker, std::string text, json::Value metadata) {
    return with_context(
        post_for_segment(client_, options_, lists_, type, speaker, std::move(text), std::move(metadata)),
        kBridgeUnavailable
    );
  }

  const Options& options_;
  EventClient& client_;
  speech::SpeechEngine& engine_;
  const speech::TranscribeOptions settings_{.prompt = std::string(kTechnicalPrompt)};
  // The paths of the segments taken in this run or done with by earlier ones.
  ProcessedSet processed_;
  SegmentLists lists_;
  MarkerWatch markers_;
  // The speech markers announced.
  std::unordered_set<std::string> announced_;
  InterviewerSpeech speech_;
  // Segments read and waiting for their window, the interviewer's first.
  std::vector<Heard> waiting_;
  WallTime loop_start_{};
  BacklogReport backlog_{options_.model};
  SystemAudioWatch system_audio_{Clock::now()};
};

}  // namespace

int main(int argc, char** argv) {
  // Only warnings of the child runs (an ffmpeg time-out) reach standard
  // error, whose lines the desktop shows as the component's message.
  if (auto logging = log::init(nullptr, log::Level::warn); !logging) {
    print_error(logging.error());
    return 1;
  }
  if (auto installed = install_interrupt_handler(); !installed) {
    print_error(installed.error());
    return 1;
  }
  Options options;
  if (const auto status = parse_options(argc, argv, options)) return *status;
  auto started = start(options);
  if (!started) {
    print_error(started.error());
    return 1;
  }

  // From here an interrupt is answered with "Runner stopped": whoever saw the
  // ready event also sees the stop.
  g_in_loop.store(true);
  json::Value ready_metadata = json::Value::object();
  ready_metadata["segments"] = options.segments.string();
  ready_metadata["speaker_mode"] = "source-separated";
  if (auto posted = publish(
          started->client, options, EventType::runner_status, Speaker::system,
          "Runner ready with Whisper " + options.model, std::move(ready_metadata)
      );
      !posted) {
    print_error(posted.error());
    return 1;
  }
  return TranscriberRun(options, started->client, *started->engine).run();
}

}  // namespace tovrin::sidecar::runner
