// TOML read through toml++, with the one bound that toml++ lacks: it bounds the nesting of arrays
// and inline tables (256 levels) but not that of dotted keys and table headers, each dotted part
// of which opens a table, and it builds and frees its tables recursively. parse_toml refuses a
// document whose tables would nest deeper than kMaxTomlDepth before toml++ reads it.
#pragma once

#include <cstddef>
#include <string_view>

#include <toml++/toml.h>

namespace vonel::base {

inline constexpr size_t kMaxTomlDepth = 256;

// toml::parse(text, source_path), or toml::parse_error "tables nest deeper than 256 levels"
// at the place where the document goes past the bound.
toml::table parse_toml(std::string_view text, std::string_view source_path = {});

}  // namespace vonel::base
