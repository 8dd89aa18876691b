#include "capture/capture_controller.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "capture/messages.h"

namespace tovrin::capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_sample_spec kSampleSpec{PA_SAMPLE_S16LE, kCaptureRate, kCaptureChannels};

// Holds the main loop's lock for a scope (outside the loop's own thread).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

CaptureController* owner_of(void* self) { return static_cast<CaptureController*>(self); }

bool readable(const pollfd& entry) { return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

}  // namespace

CaptureController::CaptureController(std::filesystem::path directory)
    : directory_(std::move(directory)),
      interviewer_(
          std::string(kInterviewerLabel), directory_, kDefaultSegmentSeconds, write_error_line, CutRule::at_pauses
      ),
      candidate_(
          std::string(kCandidateLabel), directory_, kDefaultSegmentSeconds, write_error_line, CutRule::at_pauses
      ),
      events_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  audio_.owner = this;
  audio_.kind = "audio";
  audio_.writer = &interviewer_;
  microphone_.owner = this;
  microphone_.kind = "microphone";
  microphone_.writer = &candidate_;
}

CaptureController::~CaptureController() {
  stop();
  if (events_fd_ >= 0) ::close(events_fd_);
}

Result<StartOutcome> CaptureController::start(std::chrono::milliseconds limit, int interrupt_fd) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return fail(unreachable_message(pa_strerror(PA_ERR_INTERNAL)));
  {
    LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tovrin Capture");
    if (context_ == nullptr) {
      phase_ = Phase::failed;
      start_failure_ = unreachable_message(pa_strerror(PA_ERR_INTERNAL));
    } else {
      pa_context_set_state_callback(context_, &CaptureController::on_context_state, this);
      phase_ = Phase::starting;
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        fail_start(unreachable_message(pa_strerror(pa_context_errno(context_))));
    }
  }
  if (phase_ == Phase::starting && pa_threaded_mainloop_start(loop_) < 0) {
    phase_ = Phase::failed;
    start_failure_ = unreachable_message(pa_strerror(PA_ERR_INTERNAL));
  }

  const auto deadline = Clock::now() + limit;
  for (;;) {
    Phase phase = Phase::idle;
    std::string failure;
    {
      LoopLock lock(loop_);
      phase = phase_;
      if (phase == Phase::failed) failure = std::move(start_failure_);
    }
    if (phase == Phase::capturing) break;
    if (phase == Phase::failed) {
      // Reported by the caller; nothing may stay connected.
      stop();
      return fail(std::move(failure));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      std::string message;
      {
        LoopLock lock(loop_);
        message = timeout_message();
      }
      stop();
      return fail(std::move(message));
    }
    pollfd entries[2] = {{events_fd_, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    const int ready = ::poll(entries, interrupt_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      stop();
      return fail(unreachable_message(std::error_code(error, std::generic_category()).message()));
    }
    if (ready > 0 && interrupt_fd >= 0 && readable(entries[1])) {
      stop();
      return StartOutcome::interrupted;
    }
    clear_events();
  }
  write_line(STDOUT_FILENO, std::string(kReadyLinePrefix) + directory_.string());
  return StartOutcome::capturing;
}

bool CaptureController::failed() {
  clear_events();
  if (loop_ == nullptr) return false;
  LoopLock lock(loop_);
  return phase_ == Phase::failed;
}

std::string CaptureController::failure_for_desktop() {
  if (loop_ == nullptr) return {};
  LoopLock lock(loop_);
  return desktop_failure_;
}

void CaptureController::stop() {
  if (loop_ != nullptr) {
    {
      LoopLock lock(loop_);
      // What already arrived belongs to the last segments.
      if (phase_ == Phase::capturing || phase_ == Phase::starting) {
        for (Stream* stream : {&audio_, &microphone_})
          if (stream->stream != nullptr && pa_stream_get_state(stream->stream) == PA_STREAM_READY) drain(*stream);
      }
      if (phase_ != Phase::failed) phase_ = Phase::stopped;
      for (Stream* stream : {&audio_, &microphone_}) {
        if (stream->stream == nullptr) continue;
        pa_stream_set_state_callback(stream->stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream->stream, nullptr, nullptr);
        pa_stream_disconnect(stream->stream);
      }
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    for (Stream* stream : {&audio_, &microphone_}) {
      if (stream->stream != nullptr) pa_stream_unref(std::exchange(stream->stream, nullptr));
    }
    if (context_ != nullptr) pa_context_unref(std::exchange(context_, nullptr));
    pa_threaded_mainloop_free(std::exchange(loop_, nullptr));
  }
  interviewer_.stop();
  candidate_.stop();
}

void CaptureController::on_context_state(pa_context* context, void* self) {
  CaptureController& controller = *owner_of(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      if (controller.phase_ != Phase::starting) return;
      pa_operation* operation = pa_context_get_server_info(context, &CaptureController::on_server_info, self);
      if (operation == nullptr) {
        controller.fail_start(unreachable_message(pa_strerror(pa_context_errno(context))));
        return;
      }
      pa_operation_unref(operation);
      return;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      if (controller.phase_ == Phase::starting)
        controller.fail_start(unreachable_message(pa_strerror(pa_context_errno(context))));
      else
        controller.fail_capture(pa_context_errno(context));
      return;
    default: return;
  }
}

void CaptureController::on_server_info(pa_context* context, const pa_server_info* info, void* self) {
  CaptureController& controller = *owner_of(self);
  if (controller.phase_ != Phase::starting) return;
  if (info == nullptr) {
    controller.fail_start(unreachable_message(pa_strerror(pa_context_errno(context))));
    return;
  }
  if (info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
    controller.fail_start(record_failure_message(kDefaultSinkName, pa_strerror(PA_ERR_NOENTITY)));
    return;
  }
  if (info->default_source_name == nullptr || *info->default_source_name == '\0') {
    controller.fail_start(record_failure_message(kDefaultSourceName, pa_strerror(PA_ERR_NOENTITY)));
    return;
  }
  // The sink's name is needed for its monitor's and for messages: keep both
  // names until the sink answers.
  controller.audio_.device = info->default_sink_name;
  controller.microphone_.device = info->default_source_name;
  pa_operation* operation =
      pa_context_get_sink_info_by_name(context, info->default_sink_name, &CaptureController::on_sink_info, self);
  if (operation == nullptr) {
    controller.fail_start(record_failure_message(controller.audio_.device, pa_strerror(pa_context_errno(context))));
    return;
  }
  pa_operation_unref(operation);
}

void CaptureController::on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* self) {
  CaptureController& controller = *owner_of(self);
  if (controller.phase_ != Phase::starting) return;
  if (eol < 0) {
    controller.fail_start(record_failure_message(controller.audio_.device, pa_strerror(pa_context_errno(context))));
    return;
  }
  if (info == nullptr) return;  // the end of the list, after the sink
  const std::string sink = controller.audio_.device;
  const std::string monitor = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
  if (monitor.empty()) {
    controller.fail_start(record_failure_message(sink, pa_strerror(PA_ERR_NOENTITY)));
    return;
  }
  // Without a microphone the default source is often the call's own
  // monitor: the interviewer would be recorded a second time as the
  // candidate.
  if (controller.microphone_.device == monitor) {
    controller.fail_start(no_microphone_message(sink));
    return;
  }
  controller.audio_.device = monitor;
  if (controller.connect_stream(controller.audio_)) controller.connect_stream(controller.microphone_);
}

bool CaptureController::connect_stream(Stream& stream) {
  stream.stream = pa_stream_new(context_, stream.kind, &kSampleSpec, nullptr);
  if (stream.stream == nullptr) {
    fail_start(record_failure_message(stream.device, pa_strerror(pa_context_errno(context_))));
    return false;
  }
  pa_stream_set_state_callback(stream.stream, &CaptureController::on_stream_state, &stream);
  pa_stream_set_read_callback(stream.stream, &CaptureController::on_stream_read, &stream);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(kFragment).count()), &kSampleSpec)
  );
  if (pa_stream_connect_record(stream.stream, stream.device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    fail_start(record_failure_message(stream.device, pa_strerror(pa_context_errno(context_))));
    return false;
  }
  return true;
}

void CaptureController::on_stream_state(pa_stream* stream, void* userdata) {
  Stream& entry = *static_cast<Stream*>(userdata);
  CaptureController& controller = *entry.owner;
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      entry.ready = true;
      if (controller.phase_ == Phase::starting && controller.audio_.ready && controller.microphone_.ready) {
        controller.phase_ = Phase::capturing;
        controller.notify();
      }
      return;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      const int error = pa_context_errno(controller.context_);
      if (controller.phase_ == Phase::starting)
        controller.fail_start(record_failure_message(entry.device, pa_strerror(error)));
      else
        controller.fail_capture(error);
      return;
    }
    default: return;
  }
}

void CaptureController::on_stream_read(pa_stream*, std::size_t, void* userdata) {
  Stream& entry = *static_cast<Stream*>(userdata);
  entry.owner->drain(entry);
}

void CaptureController::drain(Stream& stream) {
  constexpr std::size_t frame_bytes = sizeof(std::int16_t) * kCaptureChannels;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream.stream, &data, &bytes) < 0 || bytes == 0) return;
    const auto frames = static_cast<std::int64_t>(bytes / frame_bytes);
    // A hole (no data) still moves the stream's time on.
    if (data != nullptr && (phase_ == Phase::starting || phase_ == Phase::capturing)) {
      if (!stream.observed) {
        stream.observed = true;
        write_error_line(std::string(kFirstOutputPrefix) + stream.kind);
      }
      AudioBuffer buffer;
      buffer.time = MediaTime{stream.frames, static_cast<std::int32_t>(kCaptureRate)};
      buffer.rate = kCaptureRate;
      buffer.channels = kCaptureChannels;
      buffer.samples = std::span<const std::int16_t>(
          static_cast<const std::int16_t*>(data), static_cast<std::size_t>(frames) * kCaptureChannels
      );
      stream.writer->append(buffer);
      if (stream.writer->out_of_space()) fail_for_space();
    }
    stream.frames += frames;
    pa_stream_drop(stream.stream);
  }
}

void CaptureController::fail_start(std::string message) {
  if (phase_ != Phase::starting) return;
  phase_ = Phase::failed;
  start_failure_ = std::move(message);
  notify();
}

void CaptureController::fail_capture(int error) {
  if (phase_ != Phase::capturing) return;
  phase_ = Phase::failed;
  write_error_line(std::string(kStoppedPrefix) + pa_strerror(error));
  interviewer_.stop();
  candidate_.stop();
  notify();
}

void CaptureController::fail_for_space() {
  const std::string message = no_space_message(directory_.string());
  if (phase_ == Phase::starting) {
    fail_start(message);
    return;
  }
  if (phase_ != Phase::capturing) return;
  phase_ = Phase::failed;
  desktop_failure_ = message;
  write_error_line(std::string(kStoppedPrefix) + message);
  interviewer_.stop();
  candidate_.stop();
  notify();
}

void CaptureController::clear_events() {
  std::uint64_t count = 0;
  while (::read(events_fd_, &count, sizeof count) > 0) {
  }
}

void CaptureController::notify() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(events_fd_, &one, sizeof one);
}

std::string CaptureController::timeout_message() {
  const char* reason = pa_strerror(PA_ERR_TIMEOUT);
  if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY || audio_.stream == nullptr)
    return unreachable_message(reason);
  return record_failure_message(audio_.ready ? microphone_.device : audio_.device, reason);
}

}  // namespace tovrin::capture
