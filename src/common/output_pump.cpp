#include "common/output_pump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tovrin::proc {
namespace {

constexpr std::size_t kReadChunk = 16'384;

}  // namespace

void CappedOutput::data(std::string_view chunk) {
  const std::size_t take = std::min(cap_ - bytes.size(), chunk.size());
  bytes.append(chunk.data(), take);
  if (take < chunk.size()) truncated = true;
}

void LineOutput::data(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const auto newline = pending_.find('\n', start);
    if (newline == std::string::npos) break;
    on_line_(pending_.substr(start, newline - start));
    start = newline + 1;
  }
  pending_.erase(0, start);
  while (pending_.size() >= max_line_) {
    on_line_(pending_.substr(0, max_line_));
    pending_.erase(0, max_line_);
  }
}

void LineOutput::end() {
  if (!pending_.empty()) on_line_(pending_);
  pending_.clear();
}

Result<OutputPump> OutputPump::attach(UniqueFd out, OutputSink& out_sink, UniqueFd err, OutputSink& err_sink) {
  OutputPump pump;
  pump.pipes_[OutputPump::out] = {std::move(out), &out_sink, false};
  pump.pipes_[OutputPump::err] = {std::move(err), &err_sink, false};
  for (Pipe& pipe : pump.pipes_)
    if (pipe.fd) TRY(set_nonblocking(pipe.fd.get()));
  return pump;
}

OutputPump::OutputPump(OutputPump&& other) noexcept {
  for (int i = 0; i < 2; ++i) {
    pipes_[i].fd = std::move(other.pipes_[i].fd);
    pipes_[i].sink = std::exchange(other.pipes_[i].sink, nullptr);
    pipes_[i].ended = std::exchange(other.pipes_[i].ended, true);
  }
}

void OutputPump::end(Pipe& pipe) {
  pipe.fd.reset();
  if (pipe.sink && !pipe.ended) pipe.sink->end();
  pipe.ended = true;
}

Status OutputPump::read_once(Pipe& pipe) {
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(pipe.fd.get(), chunk, sizeof chunk);
    if (n > 0) {
      pipe.sink->data(std::string_view(chunk, static_cast<std::size_t>(n)));
      return {};
    }
    if (n == 0) {
      end(pipe);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {};
    const int saved = errno;
    pipe.fd.reset();  // the stream's end is seen when the pump closes
    return fail(error_text(saved));
  }
}

Result<OutputPump::Ready> OutputPump::wait(int pidfd, std::span<const pollfd> extra, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(3 + extra.size());
  int at[2] = {-1, -1};
  for (int i = 0; i < 2; ++i)
    if (pipes_[i].fd) at[i] = static_cast<int>(fds.size()), fds.push_back({pipes_[i].fd.get(), POLLIN, 0});
  const std::size_t extra_at = fds.size();
  fds.insert(fds.end(), extra.begin(), extra.end());
  const int pid_at = pidfd >= 0 ? static_cast<int>(fds.size()) : -1;
  if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});

  Ready ready;
  ready.extra.assign(extra.size(), 0);
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
    if (errno == EINTR) return ready;
    return fail(error_text(errno));
  }
  for (int i = 0; i < 2; ++i) {
    if (at[i] < 0 || fds[at[i]].revents == 0) continue;
    if (auto read = read_once(pipes_[i]); !read) ready.read_failure[i] = std::move(read).error();
  }
  for (std::size_t i = 0; i < extra.size(); ++i) ready.extra[i] = fds[extra_at + i].revents;
  ready.child_ended = pid_at >= 0 && fds[pid_at].revents != 0;
  return ready;
}

void OutputPump::close() {
  for (Pipe& pipe : pipes_) end(pipe);
}

}  // namespace tovrin::proc
