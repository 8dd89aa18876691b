#pragma once
// Reading a child's output while it runs: the one loop shared by the bounded
// runner (whole output, capped) and the sidecar monitor (line by line). The
// pump owns the child's output pipes; each wait polls the open pipes, the
// child's pidfd and any descriptors of the caller's own (an input pipe, a
// wake-up event), and hands whatever the pipes hold to each stream's sink.
//
// Both pipes are read on past any cap until the end, so a child never stalls
// on a full pipe; the caller decides when to stop the child's group and how
// long to keep reading after it ended.

#include <poll.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/proc.h"
#include "common/result.h"

namespace tovrin::proc {

// Where one output stream goes.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void data(std::string_view chunk) = 0;
  // The stream ended (end of file, or the pump was closed).
  virtual void end() {}
};

// Keeps the first `cap` bytes of a stream and notes whether more came.
class CappedOutput final : public OutputSink {
 public:
  explicit CappedOutput(std::size_t cap) : cap_(cap) {}
  void data(std::string_view chunk) override;

  std::string bytes;
  bool truncated = false;

 private:
  std::size_t cap_;
};

// Splits a stream into lines, without their newline. A line longer than
// `max_line` is passed on in pieces, so a child that never writes a newline
// cannot grow its reader's memory; at the end the unfinished last line is
// passed on too.
class LineOutput final : public OutputSink {
 public:
  LineOutput(std::size_t max_line, std::function<void(const std::string& line)> on_line)
      : max_line_(max_line), on_line_(std::move(on_line)) {}
  void data(std::string_view chunk) override;
  void end() override;

 private:
  std::size_t max_line_;
  std::function<void(const std::string&)> on_line_;
  std::string pending_;
};

class OutputPump {
 public:
  enum Stream { out = 0, err = 1 };

  // What one wait saw.
  struct Ready {
    bool child_ended = false;  // the pidfd is readable
    // The caller's descriptors, in the order given: the events that came.
    std::vector<short> extra;
    // A stream whose read failed (the system's text); its pipe is closed.
    std::optional<std::string> read_failure[2];
  };

  // Takes the child's output pipes (either may be empty: not captured) and
  // makes them non-blocking. The sinks must outlive the pump.
  static Result<OutputPump> attach(UniqueFd out, OutputSink& out_sink, UniqueFd err, OutputSink& err_sink);

  OutputPump(OutputPump&& other) noexcept;
  OutputPump& operator=(OutputPump&&) = delete;
  ~OutputPump() { close(); }

  bool is_open(Stream stream) const { return static_cast<bool>(pipes_[stream].fd); }
  // Both pipes have ended.
  bool drained() const { return !is_open(out) && !is_open(err); }

  // Waits at most `timeout_ms` (negative: without limit) for the open pipes,
  // `pidfd` (skipped when negative) and `extra`, then reads the pipes that
  // are ready into their sinks. An interrupted wait answers that nothing
  // happened; a failed one answers the system's text.
  Result<Ready> wait(int pidfd, std::span<const pollfd> extra, int timeout_ms);

  // Closes what is still open; every stream's sink sees its end.
  void close();

 private:
  struct Pipe {
    UniqueFd fd;
    OutputSink* sink = nullptr;
    bool ended = false;
  };
  OutputPump() = default;
  // One read of a ready pipe; the end of the stream closes it.
  Status read_once(Pipe& pipe);
  void end(Pipe& pipe);

  Pipe pipes_[2];
};

}  // namespace tovrin::proc
