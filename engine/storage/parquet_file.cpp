/*
 * Opens a regular file by descriptor, hands it to Arrow and builds a Parquet reader over it,
 * turning system errors, Arrow statuses and Parquet exceptions into the engine's own errors on the
 * way. When column names are given, the file's metadata is examined first to find which of them
 * are plain strings, and the reader properties are changed for those before the reader is built.
 * The overload without names takes the same path with an empty list.
 */
#include "storage/parquet_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <arrow/io/file.h>
#include <parquet/arrow/schema.h>
#include <parquet/exception.h>

#include "base/file.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "storage/arrow_status.hpp"

namespace vonel::storage {

std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path,
                                                         std::span<const std::string_view> names,
                                                         std::vector<bool>& as_dictionary) {
  as_dictionary.assign(names.size(), false);
  // Only a regular file: a FIFO or a device is refused at once, never waited on.
  int fd = -1;
  struct stat st {};
  files::check(base::open_regular_file(path, fd, st));
  // On success the ReadableFile owns the descriptor and closes it; only after a failed Open is it
  // still ours to close.
  arrow::Result<std::shared_ptr<arrow::io::ReadableFile>> file = arrow::io::ReadableFile::Open(fd);
  if (!file.ok()) {
    ::close(fd);
    throw map_parquet_err(file.status());
  }
  try {
    parquet::arrow::FileReaderBuilder builder;
    parquet_ok(builder.Open(*file));
    if (!names.empty()) {
      // The columns as a default reading would type them: only a plain string leaf changes.
      parquet::ArrowReaderProperties properties = parquet::default_arrow_reader_properties();
      const std::shared_ptr<parquet::FileMetaData> metadata = builder.raw_reader()->metadata();
      parquet::arrow::SchemaManifest manifest;
      parquet_ok(parquet::arrow::SchemaManifest::Make(metadata->schema(), metadata->key_value_metadata(),
                                                      properties, &manifest));
      for (size_t i = 0; i < names.size(); ++i) {
        const auto named = std::find_if(manifest.schema_fields.begin(), manifest.schema_fields.end(),
                                        [&](const parquet::arrow::SchemaField& f) { return f.field->name() == names[i]; });
        // A name the file lacks is no error: it is skipped like a nested or non-string column, and
        // its flag stays false.
        if (named == manifest.schema_fields.end() || !named->is_leaf() ||
            named->field->type()->id() != arrow::Type::STRING)
          continue;
        // The property goes by leaf column, not by position among the top-level fields: after a
        // struct of two leaves, a string that is field 1 is leaf column 2.
        properties.set_read_dictionary(named->column_index, true);
        as_dictionary[i] = true;
      }
      builder.properties(properties);
    }
    return parquet_value(builder.Build());
  } catch (const parquet::ParquetException& e) {
    throw map_parquet_err(e);
  }
}

std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path) {
  std::vector<bool> none;
  return open_parquet(path, {}, none);
}

}  // namespace vonel::storage
