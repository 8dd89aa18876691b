#pragma once
// What the cases that run the whole capture path share: the programs built
// beside them, the scripted speech models, and how long one step may take on
// a loaded machine.

#include <chrono>
#include <filesystem>

namespace tovrin::sidecar::runner::capture_e2e {

inline constexpr std::chrono::seconds kLimit{180};
inline const std::filesystem::path kModels = TOVRIN_TRANSCRIBER_MODELS;

inline std::filesystem::path bin(const char* name) { return std::filesystem::path(TOVRIN_BINARY_DIR) / "bin" / name; }

}  // namespace tovrin::sidecar::runner::capture_e2e
