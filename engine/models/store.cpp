/*
 * Looks up models by joining an id and a version to the store's root, and installs them by copying
 * files into the same layout. is_safe_relative checks the ids and versions that come from callers
 * or manifests before they are joined, so their text cannot climb out of the root. get_latest
 * ranks directory names with version_less and loads only the winner, while install_from_dir takes
 * the id and version from the manifest and not from the source directory's name. Lookups answer a
 * missing or broken model with none; installing and creating the default store throw.
 */
#include "models/store.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/text.hpp"
#include "base/user_dirs.hpp"
#include "error/error.hpp"

namespace vonel::models {

namespace {

bool all_digits(std::string_view s) {
  // The empty text is not a number, so the empty middle part of "1..2" is compared as text.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two digit strings as numbers of any length: -1, 0 or 1.
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the greater one: "010" becomes "10" and beats "9"
  // by length. "0" and "000" both become empty and so compare equal. Nothing is converted to an
  // integer, so long numbers cannot overflow.
  const auto strip = [](std::string_view s) {
    const size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The parts are views into `s`, which must outlive them. There is at least one part, even for an
// empty text, and "1..2" gives "1", "" and "2".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

void make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw EngineError::io(ec);
}

}  // namespace

bool is_safe_relative(std::string_view text, bool single) {
  // The system reads a path only up to its first NUL, so a text holding one would name another
  // file than the one checked.
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  if (single && text.find('/') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string_view part =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "/a" fails here on its empty first part. That matters because joining an absolute path to
    // the root would replace the root altogether. "a//b" and "a/" fail in the same way.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool version_less(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = split_dots(a), pb = split_dots(b);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    int c = 0;
    if (all_digits(pa[i]) && all_digits(pb[i])) {
      c = compare_numbers(pa[i], pb[i]);
    } else {
      const int r = pa[i].compare(pb[i]);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // The first differing component decides: for "0.9.0" and "0.10.0" the second pair, 9 against
    // 10, settles it and the rest is not looked at.
    if (c != 0) return c < 0;
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size();
  return a < b;
}

ModelStore ModelStore::user_default() {
  std::optional<fs::path> data = base::user_data_dir("vonel");
  if (!data) throw EngineError::ml("cannot determine user data directory");
  ModelStore store{*data / "models"};
  make_dirs(store.root);
  return store;
}

std::optional<Model> ModelStore::get(std::string_view id, std::string_view version) const {
  if (!is_safe_relative(id) || !is_safe_relative(version)) return std::nullopt;
  const fs::path dir = root / std::string(id) / std::string(version);
  std::error_code ec;
  if (!fs::is_regular_file(dir / "model.toml", ec)) return std::nullopt;
  try {
    return Model::from_dir(dir);
  } catch (const EngineError&) {
    // A broken manifest counts as not found, which lets load_model go on to the preinstalled set.
    return std::nullopt;
  }
}

std::optional<Model> ModelStore::get_latest(std::string_view id) const {
  if (!is_safe_relative(id)) return std::nullopt;
  const fs::path dir = root / std::string(id);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An id that was never installed has no directory to list and ends here.
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;  // follows a symbolic link
    std::string name = it->path().filename().string();
    // Directories are listed in no set order, so the greatest name so far is kept: "0.10.0"
    // replaces "0.9.0", but not the other way round.
    if (!best || version_less(*best, name)) best = std::move(name);
  }
  if (!best) return std::nullopt;
  try {
    return Model::from_dir(dir / *best);
  } catch (const EngineError&) {
    return std::nullopt;
  }
}

Model ModelStore::install_from_dir(const fs::path& source) const {
  ModelManifest manifest = load_model_manifest(source);
  if (!is_safe_relative(manifest.id) || !is_safe_relative(manifest.version))
    throw EngineError::ml(fmt::format(
        "model id {} with version {} cannot be installed: each must be a relative path inside the "
        "store (no empty, \".\" or \"..\" parts, no NUL, not absolute)",
        base::quoted(manifest.id), base::quoted(manifest.version)));

  // An id with '/' makes nested directories: "vonel/x" at "1.0.0" goes to {root}/vonel/x/1.0.0.
  const fs::path target = root / manifest.id / manifest.version;
  make_dirs(target);
  // Installing a store directory onto itself: its files are already the installed ones.
  std::error_code same_ec;
  // Compares the directories themselves, not their spelling, so a relative or linked path to the
  // target is recognised. An error counts as "not the same", and copying goes ahead.
  if (fs::equivalent(source, target, same_ec)) return Model{std::move(manifest), target};

  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) throw EngineError::io(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw EngineError::io(ec);
    // Does not follow links, so a link to a regular file is not taken for one and is skipped
    // below.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) throw EngineError::io(ec);
    if (!fs::is_regular_file(status)) continue;
    // Whole, through a temporary file beside the target: a file that is the source itself (a
    // hard link) is never emptied.
    if (const std::error_code copy_ec =
            base::copy_file_atomic(it->path(), target / it->path().filename()))
      throw EngineError::io(copy_ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check; this one keeps a partial copy from passing as a success.
  if (ec) throw EngineError::io(ec);
  return Model{std::move(manifest), target};
}

}  // namespace vonel::models
