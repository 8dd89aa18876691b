#pragma once
// Locks the default collection of the Secret Service the test runs against
// (a private one: tests/harness/with-secret-service). Locking needs no
// prompt; unlocking would, so a locked collection stays locked for the case.
// Reports through GoogleTest assertions.

namespace tovrin::testing {

void lock_default_collection();

}  // namespace tovrin::testing
