// A long recording brought into a project as a series of bundles: the WAV file is streamed once
// and cut into pieces of a fixed number of frames, each its own WAV file and bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vonel::corpus {
class Project;
}

namespace vonel::io {

// Frames per piece for `chunk_seconds` at `sample_rate`: at least 0.1 s (NaN counts as 0.1),
// rounded to whole frames with halves away from zero (saturating), and never less than one.
uint64_t split_chunk_frames(double chunk_seconds, uint32_t sample_rate);

// Splits the WAV file into pieces of split_chunk_frames() frames (the last one holds the rest),
// written to signals/original/<prefix>_<n>.wav with n from 1 in at least three digits and the
// prefix made file-name safe, each registered as a bundle named "<prefix>_<n>" with the prefix as
// given. Samples are copied bit for bit in the source's own format (16-, 24- or 32-bit integer,
// 32-bit float; anything else is UnsupportedFormat before a file is written). Returns the new
// bundle ids in order; none for a source without samples.
//
// A piece is written under a temporary name and appears under its own name only together with
// its bundle row, so a failure leaves the pieces finished before it, each with its row, and
// nothing of the piece under way. An existing file at a piece's name is refused (Corpus
// "destination already exists: {}").
std::vector<int64_t> add_bundle_split(corpus::Project& project, std::string_view name_prefix,
                                      const std::filesystem::path& source_audio_path, double chunk_seconds);

}  // namespace vonel::io
