// Opening a Parquet file for reading, the one way every reader of the engine does it.
#pragma once

#include <filesystem>
#include <memory>

#include <parquet/arrow/reader.h>

namespace vonel::storage {

// A reader over the file with its footer and schema read. Io with the system's error when the
// file cannot be opened; "parquet error: ..." (map_parquet_err) when it is not a Parquet file.
std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path);

}  // namespace vonel::storage
