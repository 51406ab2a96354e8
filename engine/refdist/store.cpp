// The store of distributions: listing, lookup, queries, installation and the scaffold.
#include <algorithm>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/user_dirs.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "refdist/refdist.hpp"

namespace vonel::refdist {

namespace {

constexpr const char* kManifestName = "refdist.toml";
// The most a refdist.toml holds: a citation, a population, a measure and a schema.
constexpr uint64_t kManifestLimit = 16 << 20;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool facet_matches(const std::optional<std::string>& facet, const std::optional<std::string>& value) {
  return !facet || (value && ascii_equal_ignore_case(*facet, *value));
}

bool facet_matches(const std::optional<std::string>& facet, const std::vector<std::string>& values) {
  return !facet || std::any_of(values.begin(), values.end(),
                               [&](const std::string& v) { return ascii_equal_ignore_case(*facet, v); });
}

bool matches(const RefdistManifest& m, const QuerySpec& q) {
  return facet_matches(q.parameter, m.measure.parameters) && facet_matches(q.language, m.population.language) &&
         facet_matches(q.variety, m.population.variety) && facet_matches(q.sex, m.population.sex) &&
         facet_matches(q.age_band, m.population.age_band) && facet_matches(q.phone, m.measure.phones) &&
         (!q.kind || m.measure.kind == *q.kind);
}

// The manifest in `dir`, or none when it cannot be read or is not valid.
std::optional<RefdistManifest> manifest_in(const fs::path& dir) {
  std::string text;
  if (base::read_utf8_file(dir / kManifestName, text, kManifestLimit)) return std::nullopt;
  try {
    return parse_manifest(text);
  } catch (const EngineError&) {
    return std::nullopt;
  }
}

// The store directory of an installed distribution is one name under the root: an id or a
// version with a path separator (or a NUL, where the system would cut the name) would put it
// somewhere else, "../x" beside the store and an absolute id anywhere at all.
void check_names_one_directory(const RefdistManifest& m) {
  for (const auto& [what, text] : {std::pair{"id", &m.id}, std::pair{"version", &m.version}})
    if (text->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      throw EngineError::refdist(fmt::format(
          "cannot install a distribution whose {} {} would name a directory outside the store", what,
          base::quoted(*text)));
}

void make_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  files::check(ec);
}

}  // namespace

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

RefdistStore RefdistStore::user_default() {
  std::optional<fs::path> data = base::user_data_dir("vonel");
  if (!data) throw EngineError::refdist("cannot determine user data directory");
  fs::path root = *data / "refdist";
  make_directories(root);
  return RefdistStore(std::move(root));
}

std::vector<RefDist> RefdistStore::list() const {
  std::vector<RefDist> found;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  // An entry that cannot be read ends the walk where the directory stream itself fails; each
  // other kind of fault skips one entry.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path dir = it->path();
    std::error_code type_ec;
    if (!fs::is_directory(dir, type_ec) || type_ec) continue;
    if (std::optional<RefdistManifest> m = manifest_in(dir)) found.push_back({std::move(*m), dir});
  }
  std::stable_sort(found.begin(), found.end(), [](const RefDist& a, const RefDist& b) {
    if (a.manifest.id != b.manifest.id) return a.manifest.id < b.manifest.id;
    return a.manifest.version < b.manifest.version;
  });
  return found;
}

std::optional<RefDist> RefdistStore::get(std::string_view id, std::string_view version) const {
  for (RefDist& d : list())
    if (d.manifest.id == id && d.manifest.version == version) return std::move(d);
  return std::nullopt;
}

std::vector<RefDist> RefdistStore::query(const QuerySpec& spec) const {
  std::vector<RefDist> all = list();
  std::vector<RefDist> kept;
  for (RefDist& d : all)
    if (matches(d.manifest, spec)) kept.push_back(std::move(d));
  return kept;
}

RefDist RefdistStore::install_from_dir(const fs::path& source) const {
  const fs::path manifest_path = source / kManifestName;
  std::string text;
  if (const std::error_code ec = base::read_utf8_file(manifest_path, text, kManifestLimit))
    throw EngineError::refdist(fmt::format("cannot read {}: {}", manifest_path.string(), EngineError::io(ec).text()));
  RefdistManifest manifest = parse_manifest(text);
  check_names_one_directory(manifest);

  const fs::path dest = root_ / (manifest.id + "__" + manifest.version);
  make_directories(dest);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(st)) continue;
    const fs::path from = it->path();
    const fs::path to = dest / from.filename();
    // Installing a distribution from its own store directory (or from hard links of its files)
    // copies each file onto itself: leave it as it is.
    if (base::same_file(from, to)) continue;
    files::check(base::copy_file_atomic(from, to));
  }
  files::check(ec);
  return RefDist{std::move(manifest), dest};
}

RefDist scaffold(const fs::path& dest, const RefdistManifest& manifest, std::string_view provenance) {
  make_directories(dest);
  const std::string document = write_manifest(manifest);
  files::write_atomic(dest / kManifestName, document);

  const std::string_view trimmed = base::trim_unicode_space(provenance);
  if (trimmed.empty()) {
    files::write_atomic(dest / "provenance.md",
                        "# Provenance\n\nTODO: describe the source corpus, sampling, and method.\n");
  } else {
    // Leading white space is kept (it may indent a code block); trailing white space is not.
    const size_t end = static_cast<size_t>(trimmed.data() - provenance.data()) + trimmed.size();
    files::write_atomic(dest / "provenance.md", std::string(provenance.substr(0, end)) + "\n");
  }

  const std::string license = manifest.license.value_or("LicenseRef-UNSPECIFIED");
  files::write_atomic(dest / "LICENSE",
                      fmt::format("SPDX-License-Identifier: {}\n\nTODO: replace this stub with the full text of "
                                  "the {} license before submitting to the registry.\n",
                                  license, license));
  return RefDist{manifest, dest};
}

}  // namespace vonel::refdist
