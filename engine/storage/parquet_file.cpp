#include "storage/parquet_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <arrow/io/file.h>
#include <parquet/exception.h>

#include "error/error.hpp"
#include "storage/arrow_status.hpp"

namespace vonel::storage {

std::unique_ptr<parquet::arrow::FileReader> open_parquet(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EngineError::io(errno);
  arrow::Result<std::shared_ptr<arrow::io::ReadableFile>> file = arrow::io::ReadableFile::Open(fd);
  if (!file.ok()) {
    ::close(fd);
    throw map_parquet_err(file.status());
  }
  try {
    parquet::arrow::FileReaderBuilder builder;
    parquet_ok(builder.Open(*file));
    return parquet_value(builder.Build());
  } catch (const parquet::ParquetException& e) {
    throw map_parquet_err(e);
  }
}

}  // namespace vonel::storage
