#include "corpus/migrations.hpp"

namespace vonel::corpus::migrations {

int64_t latest_version() { return 14; }

}  // namespace vonel::corpus::migrations
