// Failures of the Parquet and columnar-array libraries while a distribution's data file is read,
// in the wording the storage layer uses for them, as RefDist errors.
#pragma once

#include <exception>

#include <arrow/status.h>

#include "error/error.hpp"

namespace vonel::refdist {

// RefDist "arrow error: {the library's message}": a record batch that does not decode.
EngineError map_arrow_err(const arrow::Status& status);
// RefDist "parquet error: {the library's message}": a file whose metadata cannot be read.
EngineError map_parquet_err(const arrow::Status& status);
EngineError map_parquet_err(const std::exception& failure);

}  // namespace vonel::refdist
