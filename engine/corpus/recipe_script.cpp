/*
 * Turns one recorded recipe run into Python source that opens the project and repeats its imports.
 * generate_script looks up the recipe and its processing runs, has render_script build the whole
 * text in memory, and only then creates the folder and writes the file. Stored values reach the
 * script as text, so those that go into code pass through python_literal and those shown in
 * comments through comment_text or python_literal; both make the value valid UTF-8 before
 * next_char walks it. Import paths are first read out of a run's JSON parameters by
 * extract_path_param.
 */
#include "corpus/recipe_script.hpp"

#include <fmt/format.h>

#include "corpus/file_io.hpp"
#include "corpus/project.hpp"
#include "corpus/unicode_space.hpp"
#include "error/error.hpp"

namespace vonel::corpus::recipe {

namespace {

// Decodes the UTF-8 character at s[i] (text already made valid by utf8_lossy) and advances i.
uint32_t next_char(std::string_view s, size_t& i) {
  // The lead byte gives the number of bytes that follow. The thresholds hold only for valid text:
  // a stray continuation byte such as 0x80 would pass for a two-byte lead.
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  ++i;
  // Each following byte adds six bits: E2 80 A8 starts as 0x2, becomes 0x80, then 0x2028. The size
  // test stops a cut-off sequence at the end of the text.
  for (; extra > 0 && i < s.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Characters that must not appear raw in a generated source line: controls (they may end the
// line, or be refused outright like NUL) and the Unicode line and paragraph separators.
bool needs_escape(uint32_t cp) {
  // Quote and backslash are absent because they cannot end a line; python_literal escapes them
  // itself before it asks here.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool has_unsafe_char(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (needs_escape(next_char(s, i))) return true;
  return false;
}

// A value inside a comment line: as it is when it cannot leave the line, else as a literal.
std::string comment_text(std::string_view raw) {
  std::string s = fmtx::utf8_lossy(raw);
  return has_unsafe_char(s) ? python_literal(s) : s;
}

}  // namespace

// Depends on the name alone, so recipes whose names sanitize to the same text share one path.
// render_script derives its usage line from the same sanitized name.
std::filesystem::path script_path(const std::filesystem::path& root, std::string_view name) {
  return root / "recipes" / (sanitize_filename(name) + ".py");
}

// The key must be followed directly by its colon, while white space is allowed between colon and
// value. A string with no closing quote yields what was read up to the end of the text.
std::string extract_path_param(std::string_view parameters) {
  static constexpr std::string_view kKey = "\"path\":";
  const size_t at = parameters.find(kKey);
  if (at == std::string_view::npos) return "";
  size_t i = at + kKey.size();
  while (i < parameters.size()) {
    // Gives the byte length of the white space at i, which may exceed one, or 0 when there is
    // none.
    const size_t n = unicode_space_at(parameters, i);
    if (!n) break;
    i += n;
  }
  if (i >= parameters.size() || parameters[i] != '"') return "";
  // The value's JSON escapes are decoded, so that the script names the very file the run
  // imported (a path holding a control character is written as \u0001 or \n by the import).
  std::string out;
  // Reads exactly four hex digits at `at` without moving i. On false, v may hold a partial value,
  // so callers use it only after true.
  auto hex4 = [&](size_t at, uint32_t& v) {
    if (at + 4 > parameters.size()) return false;
    v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char h = parameters[k];
      const int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  };
  // Starts past the opening quote. Each branch leaves i on the last byte it used, since the loop
  // itself steps to the next.
  for (++i; i < parameters.size(); ++i) {
    const char c = parameters[i];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= parameters.size()) break;  // a backslash at the very end ends the copy
    const char e = parameters[i];
    uint32_t cp = 0;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'u':
        if (hex4(i + 1, cp)) {
          // Moves from the 'u' to the last of its four digits.
          i += 4;
          uint32_t low = 0;
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < parameters.size() && parameters[i + 1] == '\\' &&
              parameters[i + 2] == 'u' && hex4(i + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
            // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The six extra bytes are the second backslash, its 'u' and four
            // digits.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only this one escape is consumed; whatever follows a lone high half is decoded on
            // its own in the next round.
            cp = 0xFFFD;  // a lone surrogate names no character
          }
          fmtx::append_utf8(out, cp);
        } else {
          out.push_back('u');
        }
        break;
      default: out.push_back(e);  // \" \\ \/ and anything else: the character itself
    }
  }
  return out;
}

std::string python_literal(std::string_view raw) {
  const std::string s = fmtx::utf8_lossy(raw);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const uint32_t cp = next_char(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other characters keep their original bytes, start to i. The only escaped characters
        // above 0xFF are U+2028 and U+2029, so four hex digits are enough.
        if (!needs_escape(cp))
          out.append(s, start, i - start);
        else if (cp <= 0xFF)
          out += fmt::format("\\x{:02x}", cp);  // never "\0": a digit after it would join it
        else
          out += fmt::format("\\u{:04x}", cp);
    }
  }
  return out + "\"";
}

// Runs are written in the order given, and the result depends on the arguments alone: nothing is
// read from the project here.
std::string render_script(const RecipeRun& recipe, const std::vector<ProcessingRunRow>& runs,
                          std::string_view root_text) {
  const std::string stem = sanitize_filename(recipe.name);
  std::string s;
  auto line = [&](std::string_view text) {
    s.append(text);
    s.push_back('\n');
  };
  line("#!/usr/bin/env python3");
  line("# Auto-generated by vonel.recipe.");
  line("# Recipe name: " + comment_text(recipe.name));
  line("# Vonel version at record time: " + comment_text(recipe.vonel_version));
  line("# Source project: " + comment_text(root_text));
  line("#");
  line("# Run with: python " + stem + ".py [project_path]");
  line("# Default target is the same project this recipe was recorded from.");
  line("");
  line("from __future__ import annotations");
  line("import sys");
  line("from pathlib import Path");
  line("");
  line("import vonel");
  line("");
  line("");
  line("def main() -> None:");
  // The recorded root is only the default; a first command-line argument replaces it when the
  // script runs.
  line("    project_path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(" + python_literal(root_text) + ")");
  line("    proj = vonel.open_project(project_path)");
  line("");
  for (const ProcessingRunRow& run : runs) {
    // Absent parameters are treated as empty text, from which extract_path_param returns an empty
    // path.
    const std::string params = run.parameters.value_or("");
    line(fmt::format("    # processing_run #{} \u2014 {} on bundle {} ({})", run.id,
                     comment_text(run.processor_id), run.bundle_id, comment_text(run.status)));
    if (run.processor_id == "vonel.io.eaf.import") {
      line(fmt::format("    proj.import_eaf(Path({}), {})", python_literal(extract_path_param(params)),
                       run.bundle_id));
    } else if (run.processor_id == "vonel.io.textgrid.import") {
      line(fmt::format("    proj.import_textgrid(Path({}), {})",
                       python_literal(extract_path_param(params)), run.bundle_id));
    } else if (run.processor_id == "vonel.live") {
      line("    # Live recordings cannot be replayed from a script (they");
      line("    # require physical audio input). The bundle exists; this is");
      line("    # a provenance breadcrumb only.");
      // The parameters stand in a trailing comment, as a literal so that a line break within them
      // cannot end it.
      line(fmt::format("    pass  # bundle_id was {}, params were {}", run.bundle_id, python_literal(params)));
    } else {
      // A processor with no replay call still leaves its id and parameters in the script, and the
      // runs after it are still written.
      line(fmt::format("    # Unknown processor_id {}; parameters: {}", python_literal(run.processor_id),
                       python_literal(params)));
      line("    pass");
    }
  }
  if (runs.empty()) {
    line("    # No captured operations.");
    line("    pass");
  }
  line("");
  line("");
  line("if __name__ == \"__main__\":");
  line("    main()");
  return s;
}

std::optional<std::filesystem::path> generate_script(Project& project, int64_t recipe_id) {
  std::optional<RecipeRun> recipe;
  for (RecipeRun& r : project.recipes()) {
    if (r.id == recipe_id) {
      // Moving out of the row is harmless to the search, as the loop ends at once.
      recipe = std::move(r);
      break;
    }
  }
  if (!recipe) return std::nullopt;
  const std::vector<ProcessingRunRow> runs = project.processing_runs_for_recipe(recipe_id);
  // The lossy text is only for display and literals inside the script; the folder and file below
  // are reached through the project's real root.
  const std::string text = render_script(*recipe, runs, fmtx::utf8_lossy(project.root().string()));
  std::error_code ec;
  // An existing folder is no error: the call then returns false with ec clear, so ec is tested and
  // not the result.
  std::filesystem::create_directories(project.root() / "recipes", ec);
  if (ec) throw EngineError::io(ec);
  const std::filesystem::path path = script_path(project.root(), recipe->name);
  write_file(path, text);
  return path;
}

}  // namespace vonel::corpus::recipe
