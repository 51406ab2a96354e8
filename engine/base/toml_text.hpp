// TOML text as the project writes it: keys bare where TOML allows, strings as basic strings, and
// whole documents from a table with the keys of every table in byte order. Used for the
// manifests that the scaffold writes and for project.toml, which pins rewrite whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace vonel::base::toml_text {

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

// A document written line by line in the order of the calls: "key = value" lines, and headers of
// standard tables after an empty line. Absent values and empty lists write nothing.
class Writer {
 public:
  void header(std::string_view name);
  // `value` as it is, already TOML text.
  void line(std::string_view key, std::string_view value);
  void text(std::string_view key, std::string_view value);
  void maybe_text(std::string_view key, const std::optional<std::string>& value);
  void list(std::string_view key, const std::vector<std::string>& values);
  void integer(std::string_view key, int64_t value);
  void boolean(std::string_view key, bool value);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace vonel::base::toml_text
