// Replay scripts: a finished recipe run turned into a small Python program, written under the
// project's recipes/ folder, that opens the project and repeats the captured imports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/runs.hpp"

namespace vonel::corpus {
class Project;
}

namespace vonel::corpus::recipe {

// <root>/recipes/<name made file-name safe>.py
std::filesystem::path script_path(const std::filesystem::path& root, std::string_view name);

// The string value of the first "path" key in a run's JSON parameters text, found by a plain
// substring search; empty when there is none or it is not a string.
std::string extract_path_param(std::string_view parameters);

// The text as a Python string literal in double quotes: backslash, double quote and every
// character that could end a line or is not printable are escaped. Printable text reads exactly
// as it does in error messages' quoted form.
std::string python_literal(std::string_view text);

// The script's text. `root_text` is the project root as text.
std::string render_script(const RecipeRun& recipe, const std::vector<ProcessingRunRow>& runs,
                          std::string_view root_text);

// Writes the script of recipe run `recipe_id` (creating recipes/ when missing) and returns its
// path; an id that no recipe run has is refused (EngineError::refused "recipe id {id} not
// found"), with nothing written.
std::filesystem::path generate_script(Project& project, int64_t recipe_id);

}  // namespace vonel::corpus::recipe
