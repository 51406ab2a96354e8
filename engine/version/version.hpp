#pragma once

namespace vonel {
// The engine version, recorded in recipe runs and processing runs.
inline constexpr const char* kEngineVersion = "0.4.0";
}  // namespace vonel
