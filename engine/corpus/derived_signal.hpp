// The registration row of a dense tier's sidecar file (table derived_signal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vonel::corpus {

struct DerivedSignal {
  int64_t id = 0;
  int64_t tier_id = 0;                   // one row per tier
  std::string relative_path;             // from the project root, '/' separated
  int64_t n_frames = 0;                  // rows in the sidecar
  int64_t n_dims = 1;                    // values per frame (the vector width, else 1)
  std::optional<double> sample_rate_hz;  // frames per second
  std::string dtype;                     // "f64" or "utf8" as written here ("f32" may be stored)
  std::optional<std::string> extra;      // JSON text; never written by the engine
  std::string created_at;
};

}  // namespace vonel::corpus
