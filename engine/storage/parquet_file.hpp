// Opening a Parquet file for reading, the one way every reader of the engine does it.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <parquet/arrow/reader.h>

namespace vonel::storage {

// A reader over the file with its footer and schema read. Io with the system's error when the
// file cannot be opened; "parquet error: ..." (map_parquet_err) when it is not a Parquet file.
std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path);

// The same, reading the top-level columns of these names that the file stores as plain strings
// as dictionaries instead (each batch then holds the distinct texts once and an index per row);
// as_dictionary[i] tells whether the column named names[i] is read so.
std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path,
                                                         std::span<const std::string_view> names,
                                                         std::vector<bool>& as_dictionary);

}  // namespace vonel::storage
