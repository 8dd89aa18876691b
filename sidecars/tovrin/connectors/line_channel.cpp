#include "sidecars/tovrin/connectors/line_channel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/bounded_worker.h"

namespace tovrin::sidecar::connectors {
namespace {

int poll_ms(LineChannel::Clock::time_point deadline) {
  const auto left = deadline - LineChannel::Clock::now();
  if (left <= LineChannel::Clock::duration::zero()) return 0;
  return static_cast<int>(std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000));
}

// Waits until `fd` is ready for `events`; false at the deadline.
Result<bool> wait_ready(int fd, short events, LineChannel::Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = poll_ms(deadline);
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return fail(proc::error_text(errno));
    if (ready == 0 && timeout == 0) return false;
  }
}

}  // namespace

LineChannel::LineChannel(proc::UniqueFd input, proc::UniqueFd output, std::size_t max_line_bytes)
    : input_(std::move(input)), output_(std::move(output)), max_line_bytes_(max_line_bytes) {
  if (input_) (void)proc::set_nonblocking(input_.get());
  if (output_) (void)proc::set_nonblocking(output_.get());
}

Result<bool> LineChannel::write_line(std::string_view line, Clock::time_point deadline) {
  std::string whole(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  while (!rest.empty()) {
    const std::size_t written = TRY(proc::write_some(input_.get(), rest));
    rest.remove_prefix(written);
    if (!rest.empty() && written == 0 && !TRY(wait_ready(input_.get(), POLLOUT, deadline))) return false;
  }
  return true;
}

Result<LineChannel::Read> LineChannel::read_line(Clock::time_point deadline) {
  std::size_t scanned = 0;
  for (;;) {
    if (auto newline = buffer_.find('\n', scanned); newline != std::string::npos) {
      if (newline > max_line_bytes_) return fail("line exceeds " + std::to_string(max_line_bytes_) + " bytes");
      Read read{Read::Kind::line, buffer_.substr(0, newline)};
      buffer_.erase(0, newline + 1);
      return read;
    }
    scanned = buffer_.size();
    if (buffer_.size() > max_line_bytes_) return fail("line exceeds " + std::to_string(max_line_bytes_) + " bytes");
    if (ended_) return Read{Read::Kind::end, {}};
    char chunk[65'536];
    const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // What is left after the last line feed is not a whole line.
      ended_ = true;
      buffer_.clear();
    } else if (errno == EAGAIN) {
      if (exited_grace_end_ && Clock::now() >= *exited_grace_end_) {
        ended_ = true;
        buffer_.clear();
        continue;
      }
      if (exit_fd_ >= 0 && !exited_grace_end_) {
        // The output or the exit, whichever comes first.
        pollfd fds[2] = {{output_.get(), POLLIN, 0}, {exit_fd_, POLLIN, 0}};
        const int timeout = poll_ms(deadline);
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) return fail(proc::error_text(errno));
        if (ready > 0 && fds[1].revents != 0) exited_grace_end_ = Clock::now() + kWorkerExitedGrace;
        if (ready == 0 && timeout == 0) return Read{Read::Kind::timed_out, {}};
        continue;
      }
      const Clock::time_point until = exited_grace_end_ ? std::min(deadline, *exited_grace_end_) : deadline;
      if (!TRY(wait_ready(output_.get(), POLLIN, until)) && until == deadline) return Read{Read::Kind::timed_out, {}};
    } else if (errno != EINTR) {
      return fail(proc::error_text(errno));
    }
  }
}

}  // namespace tovrin::sidecar::connectors
