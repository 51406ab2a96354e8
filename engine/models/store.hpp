// The model store: a directory of model directories, {root}/{id}/{version}/ with a model.toml
// each, and the cache of model-hub downloads under {root}/hf/. No index, no lock: every call reads
// the file system again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/manifest.hpp"

namespace vonel::models {

// Whether `text` can be joined to a directory as relative path components without leaving it:
// non-empty '/'-separated parts, none of them empty, "." or "..", and no NUL (so no absolute path
// either). With `single`, '/' is refused too.
bool is_safe_relative(std::string_view text, bool single = false);

// Version order for choosing the latest version: dot-separated components compared one by one,
// as numbers where both are digits, else byte by byte; with equal components the shorter list
// comes first ("0.9.0" < "0.10.0" < "0.10.0.1"). Texts that compare equal so ("1.01", "1.1") fall
// back to byte order, so that the order is total.
bool version_less(std::string_view a, std::string_view b);

struct ModelStore {
  fs::path root;

  // The per-user store, {user data dir}/vonel/models, created (with its parents) when missing.
  // Ml "cannot determine user data directory" without a home directory; Io when it cannot be made.
  static ModelStore user_default();

  // The model at {root}/{id}/{version}; none when its model.toml is missing, unreadable or
  // invalid, and for an id or version that is not a safe relative path.
  std::optional<Model> get(std::string_view id, std::string_view version) const;
  // The model in the greatest version directory of {root}/{id} (version_less); none as for get,
  // without trying smaller versions.
  std::optional<Model> get_latest(std::string_view id) const;
  // Copies the regular files of a model directory (sub-directories and symbolic links are
  // skipped) into {root}/{id}/{version}, each replacing a file of its name whole; other files
  // there stay. The manifest is read first (its errors before anything is created); an id or
  // version that would leave the store is refused. A source that is the target itself is left as
  // it is.
  Model install_from_dir(const fs::path& source) const;
};

}  // namespace vonel::models
