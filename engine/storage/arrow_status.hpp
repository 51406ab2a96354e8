// Failures of the Arrow and Parquet libraries as engine errors. Every Parquet reader or writer of
// the engine reports through these two, so that one kind of failure always reads the same.
#pragma once

#include <arrow/result.h>
#include <arrow/status.h>

#include "error/error.hpp"

namespace vonel::storage {

// Corpus "arrow error: {the library's message}": a columnar array or batch that cannot be built
// or decoded.
EngineError map_arrow_err(const arrow::Status& status);
// Corpus "parquet error: {the library's message}": a Parquet file that cannot be opened, read,
// written or closed.
EngineError map_parquet_err(const arrow::Status& status);
EngineError map_parquet_err(const std::exception& failure);

// The value of a Result, or the mapped error thrown.
template <class T>
T arrow_value(arrow::Result<T> result) {
  if (!result.ok()) throw map_arrow_err(result.status());
  return std::move(result).ValueUnsafe();
}
template <class T>
T parquet_value(arrow::Result<T> result) {
  if (!result.ok()) throw map_parquet_err(result.status());
  return std::move(result).ValueUnsafe();
}
inline void arrow_ok(const arrow::Status& status) {
  if (!status.ok()) throw map_arrow_err(status);
}
inline void parquet_ok(const arrow::Status& status) {
  if (!status.ok()) throw map_parquet_err(status);
}

}  // namespace vonel::storage
