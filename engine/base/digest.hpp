// Digests of bytes (OpenSSL's libcrypto): what the migrations' checksums and a criterion run's
// record of its rule are made of.
#pragma once

#include <string>
#include <string_view>

namespace vonel::base {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. The digest fails only when memory
// runs out, which is thrown as std::bad_alloc.
std::string sha256_hex(std::string_view bytes);

}  // namespace vonel::base
