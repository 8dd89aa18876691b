#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/private_files.h"

namespace tovrin::log {
namespace {

namespace fs = std::filesystem;

// A file capped in size. Before a write that would take a non-empty file past
// the cap, the file is renamed with the UTC time in its name and a new one is
// begun; only the newest rotated files are kept, so logs never fill the disk.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CappedFileSink(FileSink config) : config_(std::move(config)) {}

  Status open() {
    if (auto error = create_private_directories_code(config_.directory)) return fail(error.message());
    path_ = config_.directory / (config_.name + "." + config_.extension);
    open_private(std::ios::app);
    if (!file_) return fail("cannot open log file " + path_.string());
    std::error_code ec;
    size_ = static_cast<std::size_t>(fs::file_size(path_, ec));
    if (ec) size_ = 0;
    return {};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (size_ > 0 && size_ + formatted.size() > config_.max_bytes) rotate();
    file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
    size_ += formatted.size();
  }

  void flush_() override { file_.flush(); }

 private:
  void rotate() {
    file_.close();
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{now - day};
    char stamp[32];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02u_%02d-%02d-%02lld", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
        static_cast<int>(hms.minutes().count()), static_cast<long long>(hms.seconds().count())
    );
    const fs::path rotated = config_.directory / (config_.name + "_" + stamp + "." + config_.extension);
    std::error_code ec;
    if (fs::exists(rotated, ec)) fs::rename(rotated, fs::path(rotated.string() + ".bak"), ec);
    fs::rename(path_, rotated, ec);
    prune();
    open_private(std::ios::trunc);
    size_ = 0;
  }

  // A stream cannot choose the mode of the file it creates, so the file is
  // made private first and the stream opens it.
  void open_private(std::ios::openmode mode) {
    if (const int fd = open_private_file(path_, O_WRONLY); fd >= 0) ::close(fd);
    file_.open(path_, std::ios::binary | mode);
  }

  void prune() {
    const std::string prefix = config_.name + "_";
    const std::string suffix = "." + config_.extension;
    std::vector<fs::path> rotated;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(config_.directory, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(suffix)) rotated.push_back(entry.path());
    }
    // The names carry the time with fixed-width fields, so they sort by age.
    std::sort(rotated.begin(), rotated.end());
    while (rotated.size() > config_.rotated_kept) {
      fs::remove(rotated.front(), ec);
      fs::remove(fs::path(rotated.front().string() + ".bak"), ec);
      rotated.erase(rotated.begin());
    }
  }

  FileSink config_;
  fs::path path_;
  std::ofstream file_;
  std::size_t size_ = 0;
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  // Target and level are part of the message text; the pattern adds the UTC
  // date and time in their own brackets.
  return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::logger> make_console_logger() {
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("tovrin", console);
  logger->set_formatter(make_formatter());
  logger->set_level(spdlog::level::info);
  return logger;
}

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;  // guarded by g_mutex
std::atomic<int> g_level{static_cast<int>(Level::info)};

std::shared_ptr<spdlog::logger> current() {
  std::lock_guard lock(g_mutex);
  if (!g_logger) g_logger = make_console_logger();
  return g_logger;
}

}  // namespace

Status init(const FileSink* file, Level level) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  if (file) {
    auto capped = std::make_shared<CappedFileSink>(*file);
    TRY(capped->open());
    sinks.push_back(capped);
  }
  auto logger = std::make_shared<spdlog::logger>("tovrin", sinks.begin(), sinks.end());
  logger->set_formatter(make_formatter());
  logger->set_level(to_spdlog(level));
  logger->flush_on(spdlog::level::trace);
  std::lock_guard lock(g_mutex);
  g_logger = std::move(logger);
  g_level = static_cast<int>(level);
  return {};
}

void write(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
  try {
    std::string line;
    line.reserve(target.size() + message.size() + 16);
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    current()->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
  } catch (...) {
    // Logging must never take the caller down.
  }
}

}  // namespace tovrin::log
