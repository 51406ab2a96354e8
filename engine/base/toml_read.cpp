#include "base/toml_read.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vonel::base {

namespace {

// The deepest nesting of tables and arrays that the document's text asks for, measured without
// reading it as TOML: each dotted part of a key or of a table header opens a table, each '{' or
// '[' of a value a table or an array, and the keys of a section sit below its header. Strings and
// comments are skipped. Returns the offset where the bound is first passed, or npos.
size_t too_deep_at(std::string_view s) {
  size_t header = 0;                 // the tables the current section's header opened
  std::vector<size_t> open;          // per open '{' or '[' of a value: the depth it adds
  size_t in_open = 0;                // their sum
  size_t run = 0;                    // dotted parts of the key being read, beyond the first
  bool in_header = false, line_start = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool was_line_start = line_start;
    if (c != ' ' && c != '\t' && c != '\r') line_start = false;
    switch (c) {
      case '\n':
        line_start = true;
        run = 0;
        break;
      case '#':
        while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
        break;
      case '"':
      case '\'': {
        const bool multi = s.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
        if (multi) {
          // The first three quotes that no backslash escapes end the string (a literal string
          // has no escapes), as toml++ reads it: ending it at an escaped quote instead would take
          // the real end for the start of another string and skip what follows it unmeasured.
          size_t j = i + 3;
          while (j < s.size() && s.substr(j, 3) != std::string_view(c == '"' ? "\"\"\"" : "'''"))
            j += (c == '"' && s[j] == '\\') ? 2 : 1;
          // An unclosed string is toml++'s to refuse.
          i = j >= s.size() ? s.size() : j + 2;
          while (i + 1 < s.size() && s[i + 1] == c) ++i;
        } else {
          size_t j = i + 1;
          // A single-line string ends at its line, a backslash before the line's end included.
          while (j < s.size() && s[j] != c && s[j] != '\n')
            j += (c == '"' && s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') ? 2 : 1;
          i = j < s.size() && s[j] == c ? j : j - 1;
        }
        break;
      }
      case '.':
        ++run;
        break;
      case '=':
      case ',':
        run = 0;
        break;
      case '[':
        if (was_line_start && open.empty()) {
          in_header = true;
          header = 0;
          run = 0;
          if (i + 1 < s.size() && s[i + 1] == '[') ++i;
          break;
        }
        [[fallthrough]];
      case '{':
        open.push_back(run + 1);
        in_open += run + 1;
        run = 0;
        break;
      case ']':
        if (in_header) {
          in_header = false;
          header = run + 1;
          run = 0;
          if (i + 1 < s.size() && s[i + 1] == ']') ++i;
          break;
        }
        [[fallthrough]];
      case '}':
        if (!open.empty()) {
          in_open -= open.back();
          open.pop_back();
        }
        run = 0;
        break;
      default:
        break;
    }
    const size_t depth = in_header ? run + 1 : header + in_open + run + 1;
    if (depth > kMaxTomlDepth) return i;
  }
  return std::string_view::npos;
}

}  // namespace

toml::table parse_toml(std::string_view text, std::string_view source_path) {
  if (const size_t at = too_deep_at(text); at != std::string_view::npos) {
    toml::source_position where{1, 1};
    for (size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++where.line;
        where.column = 1;
      } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        ++where.column;
      }
    }
    static const std::string message = fmt::format("tables nest deeper than {} levels", kMaxTomlDepth);
    const toml::source_path_ptr path =
        source_path.empty() ? nullptr : std::make_shared<const std::string>(source_path);
    throw toml::parse_error(message.c_str(), where, path);
  }
  return source_path.empty() ? toml::parse(text) : toml::parse(text, source_path);
}

}  // namespace vonel::base
