/*
 * Keeps a project's pins by editing project.toml as a parsed table. Each call reads the file
 * afresh, and the two that change a pin hand the whole table to one shared writer, so keys
 * unrelated to pins are carried along.
 */
#include "refdist/pins.hpp"

#include <algorithm>

#include "base/toml_text.hpp"
#include "corpus/project_toml.hpp"
#include "error/error.hpp"

namespace vonel::refdist {

namespace {

// A failed write leaves the project's name, settings and pins as they were.
void write_project_toml(const corpus::Project& project, const toml::table& table) {
  // Replaced where it lies, which must be the project's own folder (a link may lead elsewhere).
  project.files().place_of("project.toml", corpus::ProjectFolder::Root);
  corpus::write_project_toml(project.root(), base::toml_text::document(table));
}

}  // namespace

void pin_refdist(corpus::Project& project, std::string_view id, std::string_view version) {
  toml::table table = corpus::read_project_toml(project.root());
  toml::node* pins = table.get("refdist");
  // The new table is owned by the document table, and pins points into it, so the insertion below
  // lands in what is written.
  if (!pins) pins = &table.insert("refdist", toml::table{}).first->second;
  // Thrown before anything is written, so the file stays as it was.
  if (!pins->is_table()) throw EngineError::refdist("project.toml [refdist] is not a table");
  pins->as_table()->insert_or_assign(id, std::string(version));
  write_project_toml(project, table);
}

std::vector<std::pair<std::string, std::string>> refdist_pins(corpus::Project& project) {
  const toml::table table = corpus::read_project_toml(project.root());
  std::vector<std::pair<std::string, std::string>> pins;
  const toml::table* t = table["refdist"].as_table();
  if (!t) return pins;
  // value_exact converts nothing: an entry such as demo = 2 is skipped, not read as "2".
  for (const auto& [key, value] : *t)
    if (const std::optional<std::string_view> v = value.value_exact<std::string_view>())
      pins.emplace_back(std::string(key.str()), std::string(*v));
  std::sort(pins.begin(), pins.end());
  return pins;
}

bool remove_refdist_pin(corpus::Project& project, std::string_view id) {
  toml::table table = corpus::read_project_toml(project.root());
  toml::table* t = table["refdist"].as_table();
  // A refdist key that is no table also ends here, where pin_refdist would throw.
  if (!t || !t->contains(id)) return false;
  t->erase(id);
  write_project_toml(project, table);
  return true;
}

}  // namespace vonel::refdist
