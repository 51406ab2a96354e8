/*
 * Finds, checks and loads the ONNX Runtime shared library, then wraps its C function table for
 * running a model. Constructing a Session picks a path, probes it and takes the process-wide table
 * and environment, which the first successful load creates under a mutex and later sessions share.
 * A Bound ties caller buffers to input values of that session, and its run copies the requested
 * outputs into plain tensors. A failing runtime call returns a status that becomes an EngineError,
 * so raw handles are released by hand on throwing paths. A Bound refers to its Session, which must
 * outlive it.
 */
#include "ml/runtime.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "base/text.hpp"

namespace vonel::ml {

namespace {

// Call this directly after the failing dlopen: dlerror clears the message it returns, so a second
// call would find nothing and give "unknown error".
std::string dl_error_text() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// The loaded runtime: its function table and the process-wide environment, kept for the life of
// the process (sessions of every later call use them).
struct Runtime {
  const ort::OrtApi* api = nullptr;
  ort::OrtEnv* env = nullptr;
};

// Held for the whole load, so two threads opening their first sessions cannot create two
// environments.
std::mutex g_runtime_mutex;
// Filled once, after the last loading step has succeeded, and not reset, so references to it stay
// valid once the lock is released. A failed load leaves it empty and the next call tries again.
std::optional<Runtime> g_runtime;

// (major, minor) of a "major.minor.patch" version text; none when it does not read so.
std::optional<std::pair<int, int>> major_minor(const char* text) {
  if (!text) return std::nullopt;
  int major = 0, minor = 0;
  // Both numbers must be read: "1.22.0" gives (1, 22), while "1" fills only the first and gives
  // none. Text after the minor number is ignored.
  if (std::sscanf(text, "%d.%d", &major, &minor) != 2) return std::nullopt;
  return std::make_pair(major, minor);
}

// The runtime, loaded from `path` on the first call; later calls return it whatever their path.
const Runtime& runtime(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_runtime_mutex);
  if (g_runtime) return *g_runtime;
  // The success path keeps the library open without storing the handle, because the function table
  // and the environment depend on its code staying mapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw EngineError::ml(fmt::format("ONNX Runtime not loadable ({}): {}", path, dl_error_text()));
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(handle, ort::kGetApiBaseSymbol));
  const ort::OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(handle);
    throw EngineError::ml(fmt::format("ONNX Runtime at {} has no usable `OrtGetApiBase`", path));
  }
  // GetApi prints to standard error and returns null for a version it does not know, so the
  // version text is compared first.
  const char* version = base->GetVersionString();
  const std::optional<std::pair<int, int>> mm = major_minor(version);
  // Pairs compare the major number first, then the minor, as numbers and not as text: (1, 9) is
  // below (1, 22) and is refused, (2, 0) passes.
  if (!mm || *mm < std::make_pair(ort::kMinMajor, ort::kMinMinor)) {
    dlclose(handle);
    throw EngineError::ml(fmt::format(
        "ONNX Runtime at {} is version {}; version {}.{} or later is required", path,
        version ? version : "(unknown)", ort::kMinMajor, ort::kMinMinor));
  }
  const ort::OrtApi* api = base->GetApi(ort::kApiVersion);
  if (!api) {
    dlclose(handle);
    throw EngineError::ml(fmt::format("ONNX Runtime at {} does not serve C API version {}", path,
                                      ort::kApiVersion));
  }
  ort::OrtEnv* env = nullptr;
  if (ort::OrtStatus* st = ort::get<ort::CreateEnv>(api)(ort::kLoggingError, "vonel", &env))
    throw ml_err(api, st);  // the library stays loaded: the table may be used again
  g_runtime = Runtime{api, env};
  return *g_runtime;
}

// Releases an OrtStatus and throws it as Ml.
void check(const ort::OrtApi* api, ort::OrtStatus* status) {
  if (status) throw ml_err(api, status);
}

}  // namespace

const char* default_ort_library_name() {
#if defined(__APPLE__)
  return "libonnxruntime.dylib";
#elif defined(_WIN32)
  return "onnxruntime.dll";
#else
  return "libonnxruntime.so";
#endif
}

namespace {

// Null until a finder is set, and then the package search is skipped. Atomic, as it may be set on
// one thread while another looks for the library.
std::atomic<OrtPackageFinder> g_package_finder{nullptr};

// Whether the loader opens `path` (lazily, its symbols kept local); the library is closed again.
bool loadable(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return false;
  // The loader counts references, so this drops only the one taken above and leaves a runtime that
  // is already in use loaded.
  dlclose(handle);
  return true;
}

// A file name of the runtime library beside others in an onnxruntime package's capi/ directory
// (the provider shim libonnxruntime_providers_shared.so is not one).
bool is_runtime_file_name(std::string_view name) {
#if defined(__APPLE__)
  return name == "libonnxruntime.dylib" ||
         (name.starts_with("libonnxruntime.") && name.ends_with(".dylib"));
#else
  return name == "libonnxruntime.so" || name.starts_with("libonnxruntime.so.");
#endif
}

}  // namespace

void set_ort_package_finder(OrtPackageFinder finder) { g_package_finder.store(finder); }

std::optional<fs::path> ort_library_in_package(const fs::path& package_dir) {
  std::error_code ec;
  std::optional<fs::path> best;
  // A missing or unreadable capi/ sets `ec` instead of throwing; the loop then does not run and
  // the result is none.
  for (fs::directory_iterator it(package_dir / "capi", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_runtime_file_name(name) || !it->is_regular_file(ec)) continue;
    // Names compare as text, which makes the choice independent of directory order:
    // "libonnxruntime.so.1.22.0" beats "libonnxruntime.so" because it is longer, but
    // "libonnxruntime.dylib" beats "libonnxruntime.1.22.0.dylib" because 'd' sorts after '1'.
    if (!best || name > best->filename().string()) best = it->path();
  }
  return best;
}

std::string ort_library_path() {
  const char* value = std::getenv("ORT_DYLIB_PATH");
  // A value taken from the variable is not tried here; a bad one shows up in probe_ort_dylib, with
  // no fallback to the default name or a package.
  if (value && base::is_valid_utf8(value)) return value;
  const char* default_name = default_ort_library_name();
  if (loadable(default_name)) return default_name;
  if (OrtPackageFinder finder = g_package_finder.load())
    for (const fs::path& dir : finder())
      if (std::optional<fs::path> library = ort_library_in_package(dir))
        if (loadable(library->c_str())) return library->string();
  return default_name;
}

void probe_ort_dylib(const std::string& path) {
  // Lazy binding and local symbols: the probe resolves nothing but the one entry point.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle)
    throw EngineError::ml(fmt::format(
        "ONNX Runtime not loadable ({}): {}. Set ORT_DYLIB_PATH to a libonnxruntime shared "
        "library (see the 2026-05-26 E11 DEVLOG entry).",
        path, dl_error_text()));
  // Looked up before dlclose, after which the handle may no longer be used.
  const bool has_entry = dlsym(handle, ort::kGetApiBaseSymbol) != nullptr;
  dlclose(handle);
  if (!has_entry)
    throw EngineError::ml(fmt::format(
        "the shared library at {} loads but does not export `OrtGetApiBase`, so it is not the ONNX "
        "Runtime (the usual cause is pointing ORT_DYLIB_PATH at "
        "`libonnxruntime_providers_shared.so`, the provider shim). Set ORT_DYLIB_PATH to the "
        "runtime itself — `libonnxruntime.so` / `.dylib` / `onnxruntime.dll`; a versioned filename "
        "such as `libonnxruntime.so.1.26.0` is fine.",
        path));
}

EngineError ml_err(const ort::OrtApi* api, ort::OrtStatus* status) {
  // The message belongs to the status, so it is copied into a string before the status is
  // released.
  std::string text = ort::get<ort::GetErrorMessage>(api)(status);
  ort::get<ort::ReleaseStatus>(api)(status);
  return EngineError::ml(std::move(text));
}

// ---- Session ------------------------------------------------------------------------------------

namespace {

std::vector<std::string> session_names(const ort::OrtApi* api, ort::OrtSession* session,
                                       bool inputs) {
  size_t count = 0;
  check(api, (inputs ? ort::get<ort::SessionGetInputCount>(api)
                     : ort::get<ort::SessionGetOutputCount>(api))(session, &count));
  ort::OrtAllocator* allocator = nullptr;
  check(api, ort::get<ort::GetAllocatorWithDefaultOptions>(api)(&allocator));
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    check(api, (inputs ? ort::get<ort::SessionGetInputName>(api)
                       : ort::get<ort::SessionGetOutputName>(api))(session, i, allocator, &name));
    // Copied first, since the runtime's buffer is freed on the next line.
    names.emplace_back(name);
    check(api, ort::get<ort::AllocatorFree>(api)(allocator, name));
  }
  return names;
}

}  // namespace

Session::Session(const fs::path& model_file, int intra_op_threads) {
  const std::string library = ort_library_path();
  // Runs for every session, before `runtime`, so a wrong library gets the message with advice on
  // ORT_DYLIB_PATH. Once a runtime is loaded, `runtime` ignores the path, but the probe can still
  // refuse it.
  probe_ort_dylib(library);
  const Runtime& rt = runtime(library);
  api_ = rt.api;
  ort::OrtSessionOptions* options = nullptr;
  check(api_, ort::get<ort::CreateSessionOptions>(api_)(&options));
  if (ort::OrtStatus* st = ort::get<ort::SetIntraOpNumThreads>(api_)(options, intra_op_threads)) {
    ort::get<ort::ReleaseSessionOptions>(api_)(options);
    throw ml_err(api_, st);
  }
  ort::OrtStatus* st = ort::get<ort::CreateSession>(api_)(rt.env, model_file.c_str(), options, &session_);
  // Released before the status is looked at, so success and failure both free the options.
  ort::get<ort::ReleaseSessionOptions>(api_)(options);
  if (st) {
    session_ = nullptr;
    throw ml_err(api_, st);
  }
  // The destructor does not run when a constructor throws, so a session whose names cannot be read
  // is released here.
  try {
    inputs_ = session_names(api_, session_, true);
    outputs_ = session_names(api_, session_, false);
  } catch (...) {
    ort::get<ort::ReleaseSession>(api_)(session_);
    throw;
  }
}

Session::~Session() { ort::get<ort::ReleaseSession>(api_)(session_); }

Session::Bound::Bound(const Session& session, std::vector<Input> inputs)
    : session_(session), inputs_(std::move(inputs)) {
  const ort::OrtApi* api = session_.api_;
  ort::OrtMemoryInfo* memory = nullptr;
  check(api, ort::get<ort::CreateCpuMemoryInfo>(api)(ort::kArenaAllocator, ort::kMemTypeDefault, &memory));
  try {
    for (const Input& in : inputs_) {
      ort::OrtValue* value = nullptr;
      check(api, ort::get<ort::CreateTensorWithDataAsOrtValue>(api)(
                     memory, in.data, in.bytes, in.shape.data(), in.shape.size(), in.type, &value));
      values_.push_back(value);
      // Only the pointer is kept, so the caller's name strings must live as long as this object,
      // as the data buffers must.
      names_.push_back(in.name);
    }
  } catch (...) {
    ort::get<ort::ReleaseMemoryInfo>(api)(memory);
    // Releases the values made so far: if the third input fails, the first two are freed here, as
    // the destructor will not run.
    for (ort::OrtValue* v : values_) ort::get<ort::ReleaseValue>(api)(v);
    throw;
  }
  ort::get<ort::ReleaseMemoryInfo>(api)(memory);
}

Session::Bound::~Bound() {
  for (ort::OrtValue* v : values_) ort::get<ort::ReleaseValue>(session_.api_)(v);
}

namespace {

// Reads a float tensor into `out`; `name` names it in the error for another element type.
void read_float_tensor(const ort::OrtApi* api, ort::OrtValue* value, const char* name, Tensor& out) {
  int is_tensor = 0;
  check(api, ort::get<ort::IsTensor>(api)(value, &is_tensor));
  if (!is_tensor) throw EngineError::ml(fmt::format("output {} is not a tensor", base::quoted(name)));
  ort::OrtTensorTypeAndShapeInfo* info = nullptr;
  check(api, ort::get<ort::GetTensorTypeAndShape>(api)(value, &info));
  try {
    check(api, ort::get<ort::GetTensorElementType>(api)(info, &out.element_type));
    size_t rank = 0;
    check(api, ort::get<ort::GetDimensionsCount>(api)(info, &rank));
    // GetDimensions writes into memory of the caller, so the shape must already have `rank`
    // entries. A scalar has rank 0 and an empty shape, yet an element count of 1.
    out.shape.assign(rank, 0);
    check(api, ort::get<ort::GetDimensions>(api)(info, out.shape.data(), rank));
    size_t count = 0;
    check(api, ort::get<ort::GetTensorShapeElementCount>(api)(info, &count));
    if (out.element_type != ort::kFloat)
      throw EngineError::ml(fmt::format("output {} holds elements of ONNX type {}, not 32-bit floats",
                                        base::quoted(name), out.element_type));
    void* data = nullptr;
    check(api, ort::get<ort::GetTensorMutableData>(api)(value, &data));
    const float* f = static_cast<const float*>(data);
    // Copies the values out, so the tensor stays usable after `run` releases the runtime's output.
    out.values.assign(f, f + count);
  } catch (...) {
    ort::get<ort::ReleaseTensorTypeAndShapeInfo>(api)(info);
    throw;
  }
  ort::get<ort::ReleaseTensorTypeAndShapeInfo>(api)(info);
}

}  // namespace

void Session::Bound::run(std::span<Tensor> wanted_out, std::span<const char* const> wanted) {
  const ort::OrtApi* api = session_.api_;
  // Null entries ask the runtime to allocate the outputs itself; they then have to be released
  // here.
  std::vector<ort::OrtValue*> outputs(wanted.size(), nullptr);
  check(api, ort::get<ort::Run>(api)(session_.session_, nullptr, names_.data(), values_.data(),
                                      values_.size(), wanted.data(), wanted.size(), outputs.data()));
  try {
    // Results follow the order of `wanted`, and `wanted_out` must have at least as many elements.
    // If one output fails, those before it have already been overwritten.
    for (size_t i = 0; i < wanted.size(); ++i) read_float_tensor(api, outputs[i], wanted[i], wanted_out[i]);
  } catch (...) {
    for (ort::OrtValue* v : outputs) ort::get<ort::ReleaseValue>(api)(v);
    throw;
  }
  for (ort::OrtValue* v : outputs) ort::get<ort::ReleaseValue>(api)(v);
}

}  // namespace vonel::ml
