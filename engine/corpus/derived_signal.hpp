// The registration row of a dense tier's sidecar file (table derived_signal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/fields.hpp"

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

// The fields of the row, in column order (base/fields.hpp).
inline constexpr auto kDerivedSignalFields = base::field_table(
    base::field("id", &DerivedSignal::id, "Row id."),
    base::field("tier_id", &DerivedSignal::tier_id, "Dense tier the sidecar belongs to."),
    base::field("relative_path", &DerivedSignal::relative_path, "Sidecar path relative to the project root."),
    base::field("n_frames", &DerivedSignal::n_frames, "Frames in the sidecar."),
    base::field("n_dims", &DerivedSignal::n_dims, "Dimensions per frame."),
    base::field("sample_rate_hz", &DerivedSignal::sample_rate_hz,
                "Frame rate in Hz, None for unsampled or variable-rate signals."),
    base::field("dtype", &DerivedSignal::dtype, "Value type label: \"f64\", \"f32\" or \"utf8\"."),
    base::field("extra", &DerivedSignal::extra, "JSON payload text, as stored, or None."),
    base::field("created_at", &DerivedSignal::created_at, "Creation timestamp (UTC text)."));

}  // namespace vonel::corpus
