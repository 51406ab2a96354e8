// ONNX Runtime, loaded at run time through its C API (ml/ort_api.hpp). Every model run first
// checks the library (open it, find OrtGetApiBase, close it again) so that a missing or wrong
// library is an engine error rather than a crash; the runtime itself is then loaded once per
// process and stays loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ml/ort_api.hpp"

namespace vonel::ml {

namespace fs = std::filesystem;

// The platform's own name of the runtime library, used when ORT_DYLIB_PATH is unset.
const char* default_ort_library_name();

// Where an installed onnxruntime package may be: its package directories, as the embedding layer
// finds them (the Python module asks the interpreter's import system). It is called on the thread
// that runs a model, before any lock of ours is taken.
using OrtPackageFinder = std::vector<fs::path> (*)();
void set_ort_package_finder(OrtPackageFinder finder);
// The runtime library inside an onnxruntime package directory: capi/ holds it under the default
// name or a versioned one (libonnxruntime.so.1.22.0, libonnxruntime.1.22.0.dylib); the greatest
// name is taken. None when there is no such file.
std::optional<fs::path> ort_library_in_package(const fs::path& package_dir);

// The library that a model run loads: ORT_DYLIB_PATH when it is set to valid UTF-8 (unchanged,
// even when empty); else the default name when the loader finds it; else the first loadable runtime
// library of an installed onnxruntime package; else the default name, whose failure the check
// reports.
std::string ort_library_path();

// The check of one library path: Ml "ONNX Runtime not loadable ..." when it cannot be opened,
// Ml "... does not export `OrtGetApiBase` ..." when it is not the runtime.
void probe_ort_dylib(const std::string& path);

// An ONNX Runtime error as Ml with the runtime's text; releases the status.
EngineError ml_err(const ort::OrtApi* api, ort::OrtStatus* status);

// A tensor read back from a run: element type, shape and, for float tensors, the values.
struct Tensor {
  int32_t element_type = 0;
  std::vector<int64_t> shape;
  std::vector<float> values;  // float tensors only
};

// A named input over a caller's buffer, which must outlive the run.
struct Input {
  const char* name;
  ort::TensorElementType type;
  void* data;
  size_t bytes;
  std::vector<int64_t> shape;
};

// One inference session on a model file with the runtime's default options (CPU), for the length
// of one call. Constructing it checks and loads the runtime. `intra_op_threads` 0 is the runtime's
// own choice (a thread per core); a model run many times on small inputs is faster on one thread,
// where no pool is woken for every run.
class Session {
 public:
  explicit Session(const fs::path& model_file, int intra_op_threads = 0);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }

  // Input values bound to caller buffers; they are kept and may be run many times, the buffers
  // changing in between.
  class Bound {
   public:
    Bound(const Session& session, std::vector<Input> inputs);
    Bound(const Bound&) = delete;
    ~Bound();
    // Runs the session on the bound inputs and reads the outputs named in `wanted` (by name,
    // all of them when empty) as float tensors; an output of another element type is an error.
    void run(std::span<Tensor> wanted_out, std::span<const char* const> wanted);

   private:
    const Session& session_;
    std::vector<Input> inputs_;
    std::vector<const char*> names_;
    std::vector<ort::OrtValue*> values_;
  };

 private:
  friend class Bound;
  const ort::OrtApi* api_;
  ort::OrtSession* session_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

}  // namespace vonel::ml
