#pragma once
// Records a call from PulseAudio as two labelled streams of segments: what
// the default sink plays (its monitor: the other side of the call) goes to
// the "interviewer" writer, the default source (the microphone) to the
// "candidate" writer.
//
// Everything PulseAudio does runs on one threaded main loop; its callbacks
// feed both writers, so each writer is only ever touched by that thread or,
// once the loop has stopped, by the thread that stops the controller. The
// owner of the controller waits on `events_fd()` instead of a lock: it is
// readable whenever the start advanced or the capture failed.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "capture/segment_writer.h"
#include "common/result.h"

namespace tovrin::capture {

// Every stream is recorded as 16-bit little-endian stereo at 48 kHz, in
// fragments of 20 ms.
inline constexpr std::uint32_t kCaptureRate = 48000;
inline constexpr std::uint8_t kCaptureChannels = 2;
inline constexpr auto kFragment = std::chrono::milliseconds(20);

enum class StartOutcome {
  capturing,    // both streams run
  interrupted,  // `interrupt_fd` became readable first
};

class CaptureController {
 public:
  explicit CaptureController(std::filesystem::path directory);
  CaptureController(const CaptureController&) = delete;
  CaptureController& operator=(const CaptureController&) = delete;
  ~CaptureController();

  // Connects to the server, finds the default sink's monitor and the default
  // source, and records both; returns once both streams are ready, printing
  // "TOVRIN_CAPTURE_READY {directory}" on standard output. Gives up after
  // `limit` or as soon as `interrupt_fd` is readable. A failure is the
  // message the desktop shows; nothing is left connected.
  Result<StartOutcome> start(std::chrono::milliseconds limit, int interrupt_fd);

  // Whether the capture failed after it started. The failure was already
  // reported ("Tovrin capture stopped: {reason}") and both writers stopped.
  bool failed();

  // The failure the desktop is told of through capture.error: a full disk,
  // which a person has to mend (a stream error is only its line).
  std::string failure_for_desktop();

  // Readable when the controller has news (see above); drained by `failed`.
  int events_fd() const { return events_fd_; }

  // Disconnects, stops the main loop, then finishes the interviewer's and
  // the candidate's last segments. Safe to call more than once.
  void stop();

 private:
  struct Stream;
  enum class Phase { idle, starting, capturing, failed, stopped };

  static void on_context_state(pa_context* context, void* self);
  static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
  static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void on_stream_state(pa_stream* stream, void* userdata);
  static void on_stream_read(pa_stream* stream, std::size_t bytes, void* userdata);

  // Called with the main loop locked.
  void record(const std::string& monitor, const std::string& microphone);
  bool connect_stream(Stream& stream);
  void drain(Stream& stream);
  void fail_start(std::string message);
  void fail_capture(int error);
  void fail_for_space();
  void notify();
  void clear_events();
  std::string timeout_message();

  std::filesystem::path directory_;
  SegmentWriter interviewer_;
  SegmentWriter candidate_;
  int events_fd_ = -1;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  struct Stream {
    CaptureController* owner = nullptr;
    const char* kind = "";  // "audio" or "microphone"
    SegmentWriter* writer = nullptr;
    std::string device;
    pa_stream* stream = nullptr;
    std::int64_t frames = 0;  // received so far: the stream's media time
    bool ready = false;
    bool observed = false;  // its first-output line was written
  };
  Stream audio_;
  Stream microphone_;
  // Guarded by the main loop's lock.
  Phase phase_ = Phase::idle;
  std::string start_failure_;
  std::string desktop_failure_;
};

}  // namespace tovrin::capture
