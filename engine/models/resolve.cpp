#include "models/resolve.hpp"

#include <dlfcn.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"
#include "models/hub.hpp"
#include "models/store.hpp"

#ifndef VONEL_SOURCE_MODELS_BUNDLED
// A relative path, so without a definition from the build it is looked up from the current working
// directory.
#define VONEL_SOURCE_MODELS_BUNDLED "models-bundled"
#endif

namespace vonel::models {

namespace {

// The directory that holds the running executable (the interpreter's, under Python).
std::optional<fs::path> executable_dir() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With no room given, this call fails but stores the needed size; the second call then fills a
  // buffer of that length.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  // c_str() ends the path at the first NUL, so unused bytes of the buffer do not become part of
  // it.
  return fs::path(buffer.c_str()).parent_path();
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
#endif
}

// The directory that holds the binary this code is linked into: for the Python module, the
// installed package's directory, which carries the preinstalled models.
std::optional<fs::path> binary_dir() {
  Dl_info info{};
  // Asks the loader which binary holds this very function; under Python that is the extension
  // module, not the interpreter. A result of 0 means that none was found.
  if (dladdr(reinterpret_cast<const void*>(&binary_dir), &info) == 0 || !info.dli_fname) return std::nullopt;
  std::error_code ec;
  const fs::path binary = fs::weakly_canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  return binary.parent_path();
}

bool has_manifest(const fs::path& dir) {
  std::error_code ec;
  // The error_code form turns an unreadable or missing path into false, so a bad candidate is
  // passed over instead of ending the search with an exception.
  return fs::is_regular_file(dir / "model.toml", ec);
}

Model local_model(std::string_view id, std::string_view path_text) {
  const fs::path path{std::string(path_text)};
  std::error_code ec;
  // A directory must hold a valid model.toml, and its errors reach the caller; the made-up
  // manifest below is for single files.
  if (fs::is_directory(path, ec)) return Model::from_dir(path);
  if (fs::is_regular_file(path, ec)) {
    const std::string file = path.filename().string();
    if (!base::is_valid_utf8(file))
      throw EngineError::ml(fmt::format("local model file name in {} is not valid UTF-8",
                                        base::quoted(std::string(id))));
    Model m;
    m.manifest.id = "local:" + file;
    m.manifest.version = "0.0.0";
    m.manifest.model.format = "onnx";
    m.manifest.model.file = file;
    m.dir = path.parent_path();
    return m;
  }
  throw EngineError::ml(fmt::format("local model path does not exist: {}", path_text));
}

// Each part of a hub id becomes a path component of the cache: refused when it could leave it.
void check_hub_parts(std::string_view rest, const HubId& h) {
  // Throws whenever it is called, so the first bad part in the order below is the one reported.
  const auto refuse = [&](const char* what, const std::string& part) {
    throw EngineError::ml(fmt::format(
        "hf:// id {} has an unsafe {} {}: parts may not be empty, \".\" or \"..\", nor hold NUL",
        base::quoted(rest), what, base::quoted(part)));
  };
  if (!is_safe_relative(h.org, true)) refuse("organisation", h.org);
  if (!is_safe_relative(h.name, true)) refuse("repository name", h.name);
  // File and revision may hold '/', as in "refs/pr/1", and then become nested directories of the
  // cache.
  if (!is_safe_relative(h.file)) refuse("file", h.file);
  if (!is_safe_relative(h.revision)) refuse("revision", h.revision);
}

Model hub_model(std::string_view rest) {
  std::optional<HubId> h = parse_hub_id(rest);
  if (!h)
    throw EngineError::ml(fmt::format("hf:// id {} must be `hf://<org>/<name>/<file>[@<rev>]`",
                                      base::quoted(rest)));
  check_hub_parts(rest, *h);
  const ModelStore store = ModelStore::user_default();
  // The revision is part of the path, so two revisions of one file are cached side by side.
  const fs::path dir = store.root / "hf" / h->org / h->name / h->revision;
  const fs::path cached = dir / h->file;
  std::error_code ec;
  // A cached file is used as it stands, without network or opt-in, and is not refreshed even for a
  // moving revision such as "main". This relies on the download appearing under its final name
  // only when complete.
  if (!fs::is_regular_file(cached, ec)) download_hub_file(*h, cached);
  Model m;
  m.manifest.id = fmt::format("hf://{}/{}/{}", h->org, h->name, h->file);
  m.manifest.version = h->revision;
  m.manifest.upstream_source = fmt::format("{}/{}/{}", hub_endpoint(), h->org, h->name);
  m.manifest.model.format = "onnx";
  m.manifest.model.file = h->file;
  m.dir = dir;
  return m;
}

}  // namespace

std::optional<fs::path> bundled_model_dir(std::string_view name) {
  if (!is_safe_relative(name)) return std::nullopt;
  std::vector<fs::path> candidates;
  if (const char* env = std::getenv("VONEL_MODELS_BUNDLED")) candidates.emplace_back(env);
  if (std::optional<fs::path> exe = executable_dir()) candidates.push_back(*exe / "models-bundled");
  candidates.emplace_back(VONEL_SOURCE_MODELS_BUNDLED);
  if (std::optional<fs::path> own = binary_dir()) candidates.push_back(*own / "models-bundled");
  for (const fs::path& c : candidates) {
    const fs::path dir = c / std::string(name);
    if (has_manifest(dir)) return dir;
  }
  return std::nullopt;
}

Model load_model(std::string_view id) {
  if (id.size() >= 8 && id.starts_with("local://")) return local_model(id, id.substr(8));
  if (id.size() >= 5 && id.starts_with("hf://")) return hub_model(id.substr(5));

  const size_t at = id.find('@');
  const std::string_view name = id.substr(0, at);
  std::optional<Model> found;
  try {
    const ModelStore store = ModelStore::user_default();
    found = at == std::string_view::npos ? store.get_latest(name) : store.get(name, id.substr(at + 1));
  } catch (const EngineError&) {
    // Without a per-user store the preinstalled set is still looked at.
  }
  // The store comes first, so an installed "vonel/..." model takes the place of the preinstalled
  // one.
  if (found) return std::move(*found);
  // The preinstalled lookup goes by the name alone; text after '@' plays no part in it.
  if (name.size() >= 6 && name.starts_with("vonel/"))
    if (std::optional<fs::path> dir = bundled_model_dir(name.substr(6))) return Model::from_dir(*dir);
  throw EngineError::ml(
      fmt::format("model {} not found in the store or bundled set", refusal::quoted_argument(id)));
}

}  // namespace vonel::models
