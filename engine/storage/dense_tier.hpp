// Dense tiers of a project: each continuous_numeric, continuous_vector or categorical_sampled tier
// keeps its samples in one sidecar file (storage/dense.hpp) under signals/derived/, registered by
// one derived_signal row.
//
// A tier is written once: its first successful write leaves the file and the row, and every later
// write is refused. A write lands whole or not at all: the file is written under a temporary name
// beside its final one and renamed into place only once its row is in, and any failure on the way
// removes the temporary file and leaves no row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corpus/derived_signal.hpp"
#include "corpus/project.hpp"
#include "storage/dense.hpp"

namespace vonel::storage {

namespace fs = std::filesystem;

// The tier's registration row; none when it has none (a sparse tier, a dense tier never written,
// an id that names no tier).
std::optional<corpus::DerivedSignal> derived_signal(corpus::Project& project, int64_t tier_id);
// The project root joined with the row's relative path (absolute only when the root is); none
// without a row. Whether the file exists is not looked at.
std::optional<fs::path> dense_path(corpus::Project& project, int64_t tier_id);

// Each writer returns the new row's id. Refused, with nothing written: an id that names no tier
// (the lookup's no-rows error), a tier of another type, a tier that already has a row, a NaN
// sample rate (the database cannot keep one), and empty input. The rate is otherwise stored as
// given.
int64_t write_continuous_numeric(corpus::Project& project, int64_t tier_id,
                                 std::span<const double> samples, double sample_rate_hz);
// `before_commit`, when given, runs with the new row's id once the row and the file are in, before
// their commit: a failure there undoes the write like any other, so a caller can make its own
// rows part of the same unit.
int64_t write_continuous_vector(corpus::Project& project, int64_t tier_id,
                                const dense::MatrixView& frames, double sample_rate_hz,
                                const std::function<void(int64_t)>& before_commit = {});
int64_t write_categorical_sampled(corpus::Project& project, int64_t tier_id,
                                  std::span<const std::string> labels, double sample_rate_hz);

// Each reader requires a tier of its type with a row, then reads the file as it is (the row's
// counts are not compared with it).
std::vector<double> read_continuous_numeric(corpus::Project& project, int64_t tier_id);
dense::Matrix read_continuous_vector(corpus::Project& project, int64_t tier_id);
std::vector<std::string> read_categorical_sampled(corpus::Project& project, int64_t tier_id);

// The row of a tier of the expected type: Corpus "tier {} is type {}; expected {}" for another
// type, "no derived_signal sidecar for tier {}; call write_* first" without a row.
corpus::DerivedSignal expect_derived_signal(corpus::Project& project, int64_t tier_id,
                                            corpus::TierType expected);

}  // namespace vonel::storage
