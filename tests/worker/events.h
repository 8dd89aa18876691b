#pragma once
// Events as the tests post them to the bridge.

#include <string>
#include <utility>

#include "sidecars/tovrin/protocol.h"

namespace tovrin::sidecar::worker_testing {

inline EventInput event_of(
    EventType type, Speaker speaker, std::string text, std::string session = "A",
    json::Value metadata = json::Value::object()
) {
  EventInput input;
  input.type = type;
  input.session_id = std::move(session);
  input.speaker = speaker;
  input.text = std::move(text);
  input.metadata = std::move(metadata);
  input.occurred_at = "2026-01-01T00:00:00+00:00";
  return input;
}

}  // namespace tovrin::sidecar::worker_testing
