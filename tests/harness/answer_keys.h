#pragma once
// The keys the desktop writes for each answer type the page reads, in the
// order written: from the type's field table where it has one, else from
// what its writer writes for a sample value.

#include <string>

namespace tovrin::testing {

// {"<TypeName>":["key",...],...}, types in ascending byte order.
std::string answer_keys_json();

}  // namespace tovrin::testing
