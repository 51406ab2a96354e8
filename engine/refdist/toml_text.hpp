// TOML text as this folder writes it: keys bare where TOML allows, strings as basic strings, and
// whole documents from a table with the keys of every table in byte order. Used for the
// manifests that the scaffold writes and for project.toml, which pins rewrite whole.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace vonel::refdist::toml_text {

// A basic string in double quotes; quotes, backslashes and control characters escaped, every
// other character as it is.
std::string basic_string(std::string_view text);
// The key as it is when it is a bare key (ASCII letters, digits, '_' and '-'), else quoted.
std::string key(std::string_view text);
// One value on one line: strings, numbers, booleans, dates and times; arrays and tables inline.
std::string value(const toml::node& node);
// The table as a document: its plain values first, one line each, then each sub-table under its
// own header (after an empty line), recursively. Keys come in the table's own (byte) order.
std::string document(const toml::table& table);

}  // namespace vonel::refdist::toml_text
