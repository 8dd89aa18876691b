/*
 * Numbers sidecar starts and sorts the shared health map's entries into running and ended ones.
 */
#include "runtime/sidecar_health.h"

#include <atomic>

namespace tovrin::runtime {

SidecarKey next_sidecar_key() {
  static std::atomic<SidecarKey> next{1};
  // Relaxed order is enough: callers need distinct numbers, not ordering of other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}

SidecarHealthRegistry& sidecar_health_registry() {
  static SidecarHealthRegistry registry;
  return registry;
}

SidecarStatusLists sidecar_status_lists(const SidecarHealthMap& entries) {
  SidecarStatusLists lists;
  // The map iterates by ascending key, so both lists run from lowest key up.
  for (const auto& [key, entry] : entries) {
    if (entry.running)
      lists.components.push_back(entry.component);
    else
      lists.failures.push_back(entry.component + ": " + entry.message);
  }
  return lists;
}

}  // namespace tovrin::runtime
