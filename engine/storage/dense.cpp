#include "storage/dense.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <fmt/format.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/properties.h>

#include "error/error.hpp"
#include "storage/arrow_status.hpp"
#include "storage/parquet_file.hpp"

namespace vonel::storage {

namespace {
// The library's message with its detail (the system's error behind a failed read or write).
std::string status_text(const arrow::Status& status) {
  if (const std::shared_ptr<arrow::StatusDetail>& detail = status.detail())
    return status.message() + ": " + detail->ToString();
  return status.message();
}
}  // namespace

EngineError map_arrow_err(const arrow::Status& status) {
  return EngineError::corpus("arrow error: " + status_text(status));
}

EngineError map_parquet_err(const arrow::Status& status) {
  return EngineError::corpus("parquet error: " + status_text(status));
}

EngineError map_parquet_err(const std::exception& failure) {
  return EngineError::corpus(std::string("parquet error: ") + failure.what());
}

}  // namespace vonel::storage

namespace vonel::storage::dense {

namespace {

// ---- writing --------------------------------------------------------------------------------

std::shared_ptr<arrow::Field> value_field(std::shared_ptr<arrow::DataType> type) {
  return arrow::field("value", std::move(type), /*nullable=*/false);
}

// A buffer over memory that outlives the write (the caller's values), not copied.
std::shared_ptr<arrow::Buffer> borrow_doubles(const double* values, size_t count) {
  return std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(values),
                                         static_cast<int64_t>(count * sizeof(double)));
}

std::shared_ptr<arrow::Array> double_array(std::shared_ptr<arrow::Buffer> values, int64_t length) {
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::float64(), length, {nullptr, std::move(values)},
                                                 /*null_count=*/0));
}

// Creates or truncates the file; the stream owns the descriptor from then on.
std::shared_ptr<arrow::io::FileOutputStream> create_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EngineError::io(errno);
  arrow::Result<std::shared_ptr<arrow::io::FileOutputStream>> stream =
      arrow::io::FileOutputStream::Open(fd);
  if (!stream.ok()) {
    ::close(fd);
    throw map_parquet_err(stream.status());
  }
  return *std::move(stream);
}

// Writes a single column as a whole Parquet file: Snappy pages, the Arrow schema
// embedded so that a fixed-size list reads back as one, and list children keeping the Arrow field
// name ("item") rather than the renamed "element".
void write_column(const fs::path& path, const std::shared_ptr<arrow::Field>& field,
                 const std::shared_ptr<arrow::Array>& column) {
  const std::shared_ptr<arrow::Schema> schema = arrow::schema({field});
  // Handed to the writer as a table, so that it writes column chunk by column chunk rather than
  // through a buffered row group, which would hold every encoded page of the file in memory first.
  const std::shared_ptr<arrow::Table> table = arrow::Table::Make(schema, {column}, column->length());
  arrow_ok(table->Validate());

  const std::shared_ptr<arrow::io::FileOutputStream> sink = create_file(path);
  const std::shared_ptr<parquet::WriterProperties> properties =
      parquet::WriterProperties::Builder().compression(parquet::Compression::SNAPPY)->build();
  const std::shared_ptr<parquet::ArrowWriterProperties> arrow_properties =
      parquet::ArrowWriterProperties::Builder().store_schema()->disable_compliant_nested_types()->build();
  try {
    std::unique_ptr<parquet::arrow::FileWriter> writer = parquet_value(parquet::arrow::FileWriter::Open(
        *schema, arrow::default_memory_pool(), sink, properties, arrow_properties));
    parquet_ok(writer->WriteTable(*table));
    parquet_ok(writer->Close());
    // The last pages may reach the file only now; a failure here means the file is incomplete.
    parquet_ok(sink->Close());
  } catch (const parquet::ParquetException& e) {
    throw map_parquet_err(e);
  }
}

// ---- reading --------------------------------------------------------------------------------

// The first top-level column of the file, whatever its name, over every row group, decoded as
// its embedded Arrow schema says. Io when the file cannot be opened; "parquet error" when its
// footer or schema cannot be read; "arrow error" when its pages do not decode.
std::shared_ptr<arrow::ChunkedArray> read_first_column(const fs::path& path) {
  std::unique_ptr<parquet::arrow::FileReader> reader = open_parquet(path);
  std::shared_ptr<arrow::Schema> schema;
  try {
    parquet_ok(reader->GetSchema(&schema));
  } catch (const parquet::ParquetException& e) {
    throw map_parquet_err(e);
  }
  if (schema->num_fields() == 0) throw EngineError::corpus("Parquet file has no column");
  // The whole column in one read: a fixed-width column comes back as one chunk, which the
  // vector reader can hand on without copying it.
  std::shared_ptr<arrow::ChunkedArray> column;
  try {
    arrow_ok(reader->ReadColumn(0, &column));
  } catch (const parquet::ParquetException& e) {
    throw map_arrow_err(arrow::Status::IOError(e.what()));
  }
  return column;
}

void append_doubles(std::vector<double>& out, const double* values, size_t count) {
  out.insert(out.end(), values, values + count);
}

// The values of `doubles` from `from` on, `count` of them, with a null read as NaN, never as
// whatever its slot happens to hold (a file written by another tool may hold nulls).
void append_doubles(std::vector<double>& out, const arrow::DoubleArray& doubles, int64_t from, int64_t count) {
  const size_t at = out.size();
  append_doubles(out, doubles.raw_values() + from, static_cast<size_t>(count));
  if (doubles.null_count() == 0) return;
  for (int64_t i = 0; i < count; ++i)
    if (doubles.IsNull(from + i)) out[at + static_cast<size_t>(i)] = std::numeric_limits<double>::quiet_NaN();
}

// The one message of each writer for input with nothing in it.
[[noreturn]] void empty_input(std::string_view writer) {
  throw EngineError::corpus(fmt::format("{}: empty input", writer));
}

}  // namespace

MatrixView MatrixView::row_major(const double* values, size_t rows, size_t cols) {
  return {reinterpret_cast<const std::byte*>(values), rows, cols,
          static_cast<std::ptrdiff_t>(cols * sizeof(double)), static_cast<std::ptrdiff_t>(sizeof(double))};
}

bool MatrixView::is_row_major_contiguous() const {
  const auto width = static_cast<std::ptrdiff_t>(sizeof(double));
  return (cols <= 1 || col_stride == width) &&
         (rows <= 1 || row_stride == static_cast<std::ptrdiff_t>(cols) * width) &&
         reinterpret_cast<uintptr_t>(data) % alignof(double) == 0;
}

void write_continuous_numeric(const fs::path& path, std::span<const double> samples) {
  if (samples.empty()) empty_input("write_continuous_numeric");
  write_column(path, value_field(arrow::float64()),
              double_array(borrow_doubles(samples.data(), samples.size()),
                           static_cast<int64_t>(samples.size())));
}

void write_continuous_vector(const fs::path& path, const MatrixView& frames) {
  if (frames.rows == 0 || frames.cols == 0) empty_input("write_continuous_vector");
  if (frames.cols > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EngineError::corpus(fmt::format(
        "write_continuous_vector: {} dimensions exceed the largest list width, {}", frames.cols,
        std::numeric_limits<int32_t>::max()));
  const size_t count = frames.rows * frames.cols;
  std::shared_ptr<arrow::Buffer> values;
  if (frames.is_row_major_contiguous()) {
    values = borrow_doubles(reinterpret_cast<const double*>(frames.data), count);
  } else {
    // Transposed, strided or reversed views are laid out frame by frame first.
    std::shared_ptr<arrow::ResizableBuffer> copy =
        arrow_value(arrow::AllocateResizableBuffer(static_cast<int64_t>(count * sizeof(double))));
    auto* out = reinterpret_cast<double*>(copy->mutable_data());
    for (size_t r = 0; r < frames.rows; ++r) {
      const std::byte* row = frames.data + static_cast<std::ptrdiff_t>(r) * frames.row_stride;
      for (size_t c = 0; c < frames.cols; ++c)
        std::memcpy(out++, row + static_cast<std::ptrdiff_t>(c) * frames.col_stride, sizeof(double));
    }
    values = std::move(copy);
  }
  const auto width = static_cast<int32_t>(frames.cols);
  std::shared_ptr<arrow::DataType> type =
      arrow::fixed_size_list(arrow::field("item", arrow::float64(), /*nullable=*/false), width);
  std::shared_ptr<arrow::Array> items = double_array(std::move(values), static_cast<int64_t>(count));
  auto column = std::make_shared<arrow::FixedSizeListArray>(type, static_cast<int64_t>(frames.rows), items);
  write_column(path, value_field(type), column);
}

void write_categorical_sampled(const fs::path& path, std::span<const std::string> labels) {
  if (labels.empty()) empty_input("write_categorical_sampled");
  int64_t bytes = 0;
  for (const std::string& label : labels) bytes += static_cast<int64_t>(label.size());
  arrow::StringBuilder builder;
  arrow_ok(builder.Reserve(static_cast<int64_t>(labels.size())));
  arrow_ok(builder.ReserveData(bytes));
  for (const std::string& label : labels) arrow_ok(builder.Append(label));
  std::shared_ptr<arrow::Array> column = arrow_value(builder.Finish());
  write_column(path, value_field(arrow::utf8()), column);
}

std::vector<double> read_continuous_numeric(const fs::path& path) {
  const std::shared_ptr<arrow::ChunkedArray> column = read_first_column(path);
  std::vector<double> out;
  out.reserve(static_cast<size_t>(column->length()));
  for (const std::shared_ptr<arrow::Array>& chunk : column->chunks()) {
    if (chunk->type_id() != arrow::Type::DOUBLE)
      throw EngineError::corpus("expected Float64 column for continuous_numeric");
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    append_doubles(out, doubles, 0, doubles.length());
  }
  return out;
}

Matrix read_continuous_vector(const fs::path& path) {
  const std::shared_ptr<arrow::ChunkedArray> column = read_first_column(path);
  struct Piece {
    std::shared_ptr<arrow::Array> chunk;
    const arrow::FixedSizeListArray* list;
    const arrow::DoubleArray* items;
  };
  std::vector<Piece> pieces;
  int64_t width = 0;
  int64_t rows = 0;
  bool nulls = false;
  for (const std::shared_ptr<arrow::Array>& chunk : column->chunks()) {
    if (chunk->type_id() != arrow::Type::FIXED_SIZE_LIST)
      throw EngineError::corpus("expected FixedSizeList column for continuous_vector");
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*chunk);
    if (pieces.empty()) {
      width = list.value_length();
    } else if (list.value_length() != width) {
      throw EngineError::corpus(
          fmt::format("FixedSizeList width changed mid-file: {} vs {}", width, list.value_length()));
    }
    if (list.values()->type_id() != arrow::Type::DOUBLE)
      throw EngineError::corpus("FixedSizeList values must be Float64");
    const auto& items = static_cast<const arrow::DoubleArray&>(*list.values());
    nulls = nulls || list.null_count() > 0 || items.null_count() > 0;
    pieces.push_back({chunk, &list, &items});
    rows += list.length();
  }
  if (pieces.empty() || width == 0 || rows == 0)
    throw EngineError::corpus("read_continuous_vector: empty Parquet file");

  Matrix out;
  out.rows = static_cast<size_t>(rows);
  out.cols = static_cast<size_t>(width);
  if (pieces.size() == 1 && !nulls) {
    // The decoded column already holds the frames row-major: share it rather than copy it.
    const Piece& p = pieces[0];
    out.data = std::shared_ptr<const double>(p.chunk, p.items->raw_values() + p.list->value_offset(0));
    return out;
  }
  // A null frame reads as a frame of NaN, a null element as NaN.
  auto joined = std::make_shared<std::vector<double>>();
  joined->reserve(out.rows * out.cols);
  for (const Piece& p : pieces) {
    const size_t at = joined->size();
    append_doubles(*joined, *p.items, p.list->value_offset(0), p.list->length() * width);
    if (p.list->null_count() == 0) continue;
    for (int64_t r = 0; r < p.list->length(); ++r)
      if (p.list->IsNull(r))
        std::fill_n(joined->begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(r * width)), width,
                    std::numeric_limits<double>::quiet_NaN());
  }
  out.data = std::shared_ptr<const double>(joined, joined->data());
  return out;
}

std::vector<std::string> read_categorical_sampled(const fs::path& path) {
  const std::shared_ptr<arrow::ChunkedArray> column = read_first_column(path);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(column->length()));
  for (const std::shared_ptr<arrow::Array>& chunk : column->chunks()) {
    if (chunk->type_id() != arrow::Type::STRING)
      throw EngineError::corpus("expected Utf8 column for categorical_sampled");
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < strings.length(); ++i) {
      if (strings.IsNull(i)) throw EngineError::corpus("null label in categorical_sampled column");
      out.emplace_back(strings.GetView(i));
    }
  }
  return out;
}

}  // namespace vonel::storage::dense
