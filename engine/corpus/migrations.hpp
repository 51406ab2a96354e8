// The corpus database's migration table.
#pragma once

#include <cstdint>

namespace vonel::corpus::migrations {

// The version of the last migration: the newest schema this engine can open.
int64_t latest_version();

}  // namespace vonel::corpus::migrations
