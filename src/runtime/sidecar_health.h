#pragma once
// The sidecar health registry: the one source of the component states the
// runtime status reports. One process-wide map behind the "sidecar health
// lock", held only for single updates and for building the status lists,
// never while waiting for a process or for output.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/guarded.h"

namespace tovrin::runtime {

struct SidecarHealth {
  std::string component;  // the label given at the start
  std::string message;    // the last thing known: a stderr line, an error, an exit text
  bool running = true;
};

// Entries are keyed by spawn, not by process id: every start takes a new key,
// so the late end of an earlier child can never mark a later one that
// happens to get the same process id.
using SidecarKey = std::uint64_t;
SidecarKey next_sidecar_key();

using SidecarHealthMap = std::map<SidecarKey, SidecarHealth>;
using SidecarHealthRegistry = Guarded<SidecarHealthMap>;

// Created on first use.
SidecarHealthRegistry& sidecar_health_registry();

struct SidecarStatusLists {
  std::vector<std::string> components;  // labels of running entries
  std::vector<std::string> failures;    // "{component}: {message}" of ended ones
};
SidecarStatusLists sidecar_status_lists(const SidecarHealthMap& entries);

}  // namespace tovrin::runtime
