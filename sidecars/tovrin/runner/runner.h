#pragma once
// tovrin-transcriber: turns the audio segments of a live session into
// speaker-labelled transcript events on the event bridge.
//
// Segments are files in one folder, written by the capture helper (CAF, each
// followed by a ".ready" marker) or by the FFmpeg adapter (WAV, no marker).
// Every finished file is taken exactly once per run, the interviewer's
// before the candidate's (a question waits for nothing), each speaker's in the
// order of their modification time: a marked file whatever its age; an unmarked one once it
// has not changed for more than a second, and only in a folder that holds no
// marker at all (a writer that marks its files is stalled, not finished,
// when an unmarked file of its stops changing). An unmarked CAF is never
// taken (the helper marks every file it finishes), and an unmarked WAV only
// once FFmpeg wrote its sizes, or a later segment of its role is there, or
// the session stops: a stalled recorder's file does not change either. What the engine hears as
// silence or noise is dropped. A marker is noticed as it appears (inotify),
// so its segment does not wait for the next scan. A quiet segment without
// speech is not given to the engine at all; a transcript says when its
// speech ended and how much silence followed it in the audio, so a question's
// end is judged on the audio's own time.
//
// Segments of one speaker that wait together are heard in one engine window
// and the text is given back to each by its timestamps; the candidate's wait
// while any of the interviewer's does, and past a limit the oldest of theirs
// are left untranscribed (window_plan.h). How far behind the conversation
// the run is, and what it left unheard, goes to the page as runner_status
// events (backlog.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/identity.h"
#include "common/result.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/protocol.h"
#include "sidecars/tovrin/speech/transcribe.h"
#include "sidecars/tovrin/voice_activity.h"

namespace tovrin::sidecar::runner {

inline constexpr std::string_view kTechnicalPrompt =
    "Technical interview about enterprise GenAI, LLMOps, vLLM, LiteLLM, RAG, Kubernetes, OpenShift, CUDA, tensor "
    "parallelism, KV cache, LoRA, QLoRA, model evaluation, AI security, observability, Helm, Argo CD and SAP.";

// A result is noise when every one of its segments is at least this sure
// that nobody spoke.
inline constexpr double kNoSpeechThreshold = 0.72;
// Smaller files are headers without audio worth hearing.
inline constexpr std::uintmax_t kMinAudioBytes = 1024;
// An unmarked file is finished once unchanged for longer than this.
inline constexpr std::chrono::milliseconds kSettleTime{1000};
inline constexpr std::string_view kMarkerSuffix = ".ready";
inline constexpr std::string_view kPostedSuffix = ".posted";
inline constexpr std::string_view kTakenSuffix = ".taken";
inline constexpr std::string_view kPiecesSuffix = ".pieces";
inline constexpr std::string_view kReachedSuffix = ".reached";
// A segment taken by this many runs that all ended before it was done with
// is not taken again: it is likely what ended them.
inline constexpr int kMaxRunsPerSegment = 3;

// The paths (as text) of every file taken in this run.
using ProcessedSet = std::unordered_set<std::string>;

// The result's text with white-space runs collapsed and trimmed; empty when
// it has fewer than two ASCII letters or digits, or when it has segments and
// each is at least kNoSpeechThreshold sure of silence.
std::string transcript_text(const speech::Transcript& result);

// By the file name, ignoring case: "system-" and "interviewer-" name the
// interviewer, "microphone-" and "candidate-" the candidate.
Speaker speaker_for(std::string_view file_name);

// One scan of the segments folder: marked audio files that exist, and, when
// the folder holds no ".ready" file at all, unmarked ".wav" and ".m4a" files
// last modified more than kSettleTime before `scan_start`, a ".wav" only
// when wav_sizes_written or a later file of its role (the name up to its last
// "-", greater) is there; leaving out the processed ones; the interviewer's
// first, then the others, each oldest modification first. `stopping`: the
// writers have ended, so every unmarked ".wav" and ".m4a" is taken whatever
// its age or header.
std::vector<std::filesystem::path> discover_ready(
    const std::filesystem::path& segments, const ProcessedSet& processed,
    std::chrono::system_clock::time_point scan_start, bool stopping = false
);

// Whether a WAV file's header holds its sizes: "RIFF" and the "data" chunk's
// are neither 0 nor 0xFFFFFFFF, FFmpeg's placeholders until it ends the file
// (an RF64 file keeps them elsewhere and counts as written).
bool wav_sizes_written(const std::filesystem::path& path);

// The lists of the segments earlier runs on `segments` were done with
// (".posted") and took (".taken"): beside the folder, named as it is with
// the suffix added.
std::filesystem::path posted_list_path(const std::filesystem::path& segments);
std::filesystem::path taken_list_path(const std::filesystem::path& segments);
// A text too long for one event is written here whole, a JSON line
// {"audio", "metadata", "pieces"}, before its first event is posted: a run
// that ends part-way is followed by one that posts the rest of that very
// text (the segment heard again could give other words).
std::filesystem::path pieces_list_path(const std::filesystem::path& segments);
// Every event of a segment (its transcript's pieces, its "speaking" and
// "heard" activity) is written here as soon as the bridge has answered it,
// a JSON line {"metadata", "runner_id", "session_id", "type"}: the bridge
// keeps its events in memory only, so after it restarted this list alone
// says what of a segment in work already reached a bridge. An event the
// bridge took from a run killed before its line was written is in neither
// once the bridge restarted: it is posted again (its segment heard again,
// or its piece taken from the ".pieces" list) rather than risk losing it.
std::filesystem::path reached_list_path(const std::filesystem::path& segments);
// Metadata keys of each event of a text posted in several: which piece it
// is (from 1) and how many there are.
inline constexpr std::string_view kTextPieceKey = "text_piece";
inline constexpr std::string_view kTextPiecesKey = "text_pieces";

// A segment without speech whose loudest 10 ms stays under this is silence
// or a quiet room: the engine never hears it. A loud sound without speech
// still goes to the engine, which is the better judge of a held vowel.
inline constexpr double kQuietSegmentDb = -35.0;

// Whether the engine should hear a segment of which `heard` was found.
bool worth_hearing(const sidecar::SpeechSpan& heard);

// Metadata keys of a transcript on its audio's own time, set only when the
// segment's speech was found: "speech_ended_at" (RFC 3339, the end of the
// audio at `audio_end` less the silence after the speech) and
// "silence_after" (seconds of silence after it up to the end of the segment).
inline constexpr std::string_view kSpeechEndedAtKey = "speech_ended_at";
inline constexpr std::string_view kSilenceAfterKey = "silence_after";
// Metadata key of a transcript whose segment was heard in one window with
// others of its speaker: the names of every segment of that window, in order.
inline constexpr std::string_view kJoinedAudioKey = "joined_audio";
// Metadata key of a transcript that carries the words of segments before its
// own in the window (speech that ran on across their cut): the names of every
// segment whose words it holds, its own last. Those segments get no
// transcript of their own.
inline constexpr std::string_view kCarriesAudioKey = "carries_audio";
void add_speech_timing(
    json::Value& metadata, const sidecar::SpeechSpan& heard, std::chrono::system_clock::time_point audio_end
);

// Speech activity, relayed to the reasoner as "speech_activity" events of
// the stream's speaker: "speaking" when a "{segment}.speech" marker of the
// capture helper appears (speech began in that segment, "audio" names it),
// "heard" when a segment with speech gave no words (with the speech timing
// keys), and "no_audio" / "audio" when nothing above digital silence arrived
// on the interviewer's stream for kSystemAudioGraceSeconds, or arrives again.
inline constexpr std::string_view kSpeechMarkerSuffix = ".speech";
inline constexpr double kSystemAudioGraceSeconds = 8.0;
// Above digital silence: a call's own noise floor is far louder.
inline constexpr double kSoundDb = -90.0;

// Whether the call's audio arrives, judged on the samples of the
// interviewer's segments, never on what was said in them, and only when
// the microphone's segments show the capture running: a candidate segment
// ending kSystemAudioGraceSeconds or more after the last sound on the
// interviewer's stream (or the watch's start) says it is missing; sound on
// it again says it arrives.
class SystemAudioWatch {
 public:
  explicit SystemAudioWatch(std::chrono::system_clock::time_point started) : last_sound_(started) {}
  // A segment of `speaker` ending at `audio_end` whose loudest 10 ms was
  // `loudest_db`: "no_audio" or "audio" when the judgement changed.
  std::optional<std::string_view> heard(
      Speaker speaker, std::chrono::system_clock::time_point audio_end, double loudest_db
  );

 private:
  std::chrono::system_clock::time_point last_sound_;
  bool missing_ = false;
};

// Texts longer than an event may carry, cut at white space into pieces of
// at most kMaxEventTextChars characters.
std::vector<std::string> split_for_events(std::string_view text);

// `--model` names: letters, digits, ".", "_" and "-", not starting with ".".
bool is_valid_model_name(std::string_view name);

// Ends the "not installed" message: the page's card that downloads the
// file, checks it and puts it in the folder.
inline constexpr std::string_view kModelHelpPointer = ", or download it in Device runtime, \"Speech models\"";

// TOVRIN_MODELS_DIR when set, else "models" in the desktop's data folder,
// created 0700 by the transcriber's start.
Result<std::filesystem::path> models_directory();

struct Options {
  std::filesystem::path segments;
  std::string bridge{identity::kBridgeAddress};
  std::string session = "default";
  std::string runner_id = "local-whisper";
  std::string model = "tiny.en";
  double poll = 0.25;
  bool latest_only = false;
  // A quantised model's decoding steps on 8-bit activations with integer
  // block sums (the speech engine's Compute::set_integer_activations): on
  // two cores a q5_1 token took 0.53-0.66 of its exact time for the tiny
  // and base shapes and 0.88-0.92 for small, one thread or two. f16 models
  // are not affected.
  bool integer_activations = true;
};

// Posts one event of this run (session, runner id, no confidence); a bridge
// failure is the run's end.
Status publish(
    const EventClient& client, const Options& options, EventType type, Speaker speaker, std::string text,
    json::Value metadata
);

// The whole program after the parent guard: options, folder, model, ready
// event, the loop. Answers the exit status.
int main(int argc, char** argv);

}  // namespace tovrin::sidecar::runner
