// Sidecar files of dense tiers: plain Parquet files with one required column "value", one row per
// sample or frame in time order, that any Parquet reader opens as they are.
//
//   continuous_numeric   required DOUBLE "value"
//   continuous_vector    required LIST "value" of required DOUBLE "item", read back as a
//                        fixed-size list of n_dims through the embedded Arrow schema
//   categorical_sampled  required STRING "value" (an empty label is a value, never a null)
//
// Files carry the Arrow schema under "ARROW:schema" and nothing else of ours: rate, counts and
// tier identity live in the tier's derived_signal row. Writers use Snappy; the readers take any
// codec the Parquet library knows (zstd files written by pyarrow included) and any number of row
// groups. These functions know nothing of tiers or of the database; paths are used unchanged and
// the caller has made the parent directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vonel::storage::dense {

namespace fs = std::filesystem;

// A two-dimensional array of doubles in any layout: element (r, c) lies at
// data + r * row_stride + c * col_stride, strides in bytes (negative for reversed views; the
// element need not be aligned).
struct MatrixView {
  const std::byte* data = nullptr;
  size_t rows = 0;
  size_t cols = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 0;

  // A row-major, contiguous matrix.
  static MatrixView row_major(const double* values, size_t rows, size_t cols);
  bool is_row_major_contiguous() const;
};

// A row-major matrix read from a file. Its values may be the decoded column itself, shared
// rather than copied: `data` keeps whatever holds them alive.
struct Matrix {
  std::shared_ptr<const double> data;  // rows * cols values, frame after frame
  size_t rows = 0;
  size_t cols = 0;
  std::span<const double> values() const { return {data.get(), rows * cols}; }
};

// Each writer refuses empty input ("<name>: empty input", Corpus) before the file is touched, then
// creates or truncates the file and writes it whole. A failure of the Parquet layer is
// "parquet error: ..." (Corpus) and may leave a partial file: callers write to a temporary name.
void write_continuous_numeric(const fs::path& path, std::span<const double> samples);
// Zero frames or zero dimensions count as empty. The values are written by their logical
// (row, column) position whatever the view's layout.
void write_continuous_vector(const fs::path& path, const MatrixView& frames);
void write_categorical_sampled(const fs::path& path, std::span<const std::string> labels);

// Each reader takes the first column of the file, whatever its name, over every row group. A
// missing or unreadable file is Io; a file that is not Parquet "parquet error: ..."; a batch that
// does not decode "arrow error: ..."; a column of another type is refused with a fixed text.
// Nothing partial is returned.
std::vector<double> read_continuous_numeric(const fs::path& path);
// Refuses a variable-length list, a width that changes between batches, and a file with no rows
// or width 0.
Matrix read_continuous_vector(const fs::path& path);
// Refuses 64-bit-offset strings and any null label.
std::vector<std::string> read_categorical_sampled(const fs::path& path);

}  // namespace vonel::storage::dense
