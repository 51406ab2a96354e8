// The ml submodule: voice activity and speech segments over an Audio, model resolution, the model
// store, and the Model class that runs a resolved model.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings_audio.hpp"
#include "base/text.hpp"
#include "kit/convert.hpp"
#include "kit/function.hpp"
#include "kit/numpy.hpp"
#include "ml/models_run.hpp"
#include "ml/runtime.hpp"
#include "ml/vad.hpp"
#include "models/resolve.hpp"
#include "models/store.hpp"

namespace ml = vonel::ml;
namespace models = vonel::models;
using vonel::base::quoted;

namespace {

// The directories of the onnxruntime package that this interpreter would import, asked of its
// import system (nothing is imported): the engine looks for the runtime library there when
// neither ORT_DYLIB_PATH nor the platform's default name gives one. Any failure means none.
std::vector<std::filesystem::path> onnxruntime_package_dirs() {
  // Filled by the loop below. It stays empty when the package is not found, which the engine reads
  // as no directories to search.
  std::vector<std::filesystem::path> dirs;
  // PyGILState_Ensure works whether or not the calling thread already holds the GIL, so the engine
  // may call this from its own threads too. Each Ensure needs the matching Release at the end.
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject *type, *value, *traceback;
  // Sets aside an exception that may already be pending in the caller: Python calls must not be
  // made with one set, and the PyErr_Clear below would drop it.
  PyErr_Fetch(&type, &value, &traceback);
  try {
    kit::Ref util = kit::check(PyImport_ImportModule("importlib.util"));
    // For a top-level name find_spec locates the package without running it, and returns None, not
    // an error, when there is none.
    kit::Ref spec = kit::check(PyObject_CallMethod(util.get(), "find_spec", "s", "onnxruntime"));
    // None comes from two cases: no spec at all, or the spec of a plain module, whose
    // submodule_search_locations is None. Both skip the loop.
    kit::Ref locations = spec.get() == Py_None
                             ? kit::Ref::borrow(Py_None)
                             : kit::check(PyObject_GetAttrString(spec.get(), "submodule_search_locations"));
    if (locations.get() != Py_None) {
      kit::Ref items = kit::check(PyObject_GetIter(locations.get()));
      // PyIter_Next returns null both at the end of the items and on an error, so the loop stops
      // the same way for both and the PyErr_Occurred check after it tells them apart.
      while (kit::Ref item{PyIter_Next(items.get())}) {
        // Encodes the entry with Python's file system encoding. The bytes object owns the buffer,
        // so the path is built from a copy, with its length given explicitly.
        kit::Ref bytes = kit::check(PyUnicode_EncodeFSDefault(item.get()));
        dirs.emplace_back(std::string(PyBytes_AS_STRING(bytes.get()),
                                      static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))));
      }
      if (PyErr_Occurred()) throw kit::PyErrorSet{};
    }
  } catch (const kit::PyErrorSet&) {
    // Drops the exception of the failed lookup, so that it does not surface in whatever Python
    // code runs next.
    PyErr_Clear();
  }
  // Puts back the caller's exception, or clears the indicator when all three are null. This takes
  // over the references that PyErr_Fetch handed out, so they need no decref here.
  PyErr_Restore(type, value, traceback);
  // The Refs above live inside the try block, so their references are given up before this line,
  // while the GIL is still held.
  PyGILState_Release(gil);
  return dirs;
}
// The comma expression turns the call into the initializer of a namespace-scope variable, so the
// finder is handed to the engine when this library is loaded, before a Python call can reach a
// function below. The value true carries no information.
const bool g_ort_package_finder = (ml::set_ort_package_finder(onnxruntime_package_dirs), true);

// Wraps and unwraps the Model objects of this file: load_model, install_model and get_model create
// them with wrap, and the methods read them back with get. Each property is a name, a getter, a
// doc text and a stub type; a getter releases its Ref because its result must be an owned
// reference.
kit::Class<models::Model> model_class(
    kit::Module::ml, "Model", "A model resolved from the registry by `load_model`.",
    {
        {"id", [](const models::Model& m) { return kit::to_py(m.manifest.id).release(); },
         "Resolvable id, e.g. \"vonel/silero-vad\".", "str"},
        {"version", [](const models::Model& m) { return kit::to_py(m.manifest.version).release(); },
         "Version.", "str"},
        {"kind", [](const models::Model& m) { return kit::to_py(m.manifest.model.kind).release(); },
         "Model kind, e.g. `vad` or `embedding` (empty when not declared).", "str"},
        {"title", [](const models::Model& m) { return kit::to_py(m.manifest.title).release(); },
         "Human-readable title.", "str"},
        {"license", [](const models::Model& m) { return kit::to_py(m.manifest.license).release(); },
         "SPDX license id, if declared.", "str | None"},
        {"weights_checksum",
         [](const models::Model& m) { return kit::to_py(m.manifest.model.file_checksum).release(); },
         "Weights checksum (a \"sha256:\" text), if declared.", "str | None"},
    },
    [](const models::Model& m) {
      return fmt::format("Model(id={}, version={}, kind={})", quoted(m.manifest.id),
                         quoted(m.manifest.version), quoted(m.manifest.model.kind));
    });

// (times float64, probs float32), one element per window.
kit::Ref vad_arrays(const ml::VadResult& frames) {
  // Splits the frames into two columns, so that element i of both arrays describes window i. No
  // frames give two arrays of length 0.
  std::vector<double> times;
  std::vector<float> probs;
  times.reserve(frames.size());
  probs.reserve(frames.size());
  for (const ml::VadFrame& f : frames) {
    times.push_back(f.time);
    probs.push_back(f.probability);
  }
  // Taken from frames and not from the vectors, because each vector is moved away before or while
  // its array is made.
  const auto n = static_cast<npy_intp>(frames.size());
  kit::Ref t = kit::np::adopt_f64(std::move(times), {n});
  kit::Ref p = kit::np::adopt_f32(std::move(probs), {n});
  return kit::tuple(std::move(t), std::move(p));
}

// Tests whether a path was passed, not whether it has text: an empty string still counts as a path
// and goes to ml::vad, and only None selects the bundled model.
ml::VadResult run_vad(const vonel::audio::Audio& audio, const std::optional<std::string>& model_path) {
  return model_path ? ml::vad(audio, *model_path) : ml::vad_bundled(audio);
}

// The Python argument order is the order of the types in ArgsOf, which the declaration below must
// repeat. release() passes the tuple's reference to the caller.
PyObject* vad(kit::ArgsOf<bindings::AudioArg, kit::Opt<kit::Text>>& a) {
  auto [audio, model_path] = a.take();
  return vad_arrays(run_vad(*audio, model_path)).release();
}
KIT_FUNCTION(ml, vad, "(audio, *, model_path=None) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]",
             "Runs the preinstalled voice-activity model (Silero VAD) over the audio and returns "
             "(times, speech_probs) as NumPy arrays (float64 seconds, float32 probabilities), one "
             "window (32 ms at 16 kHz) per element. `model_path` names another model file to run "
             "instead. Audio that would have to be upsampled from 6800 Hz or below (a band that "
             "ends before 3400 Hz, the top of the telephone band) carries no speech and is refused "
             "before any resampling. Raises if ONNX Runtime is not available (set ORT_DYLIB_PATH).");

// Goes through run_vad, as vad does, and then merges the frames. The model therefore runs again on
// every call, even if only the threshold differs; a caller trying several thresholds can take the
// probabilities from vad once.
PyObject* speech_segments(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::Opt<kit::Text>>& a) {
  auto [audio, threshold, model_path] = a.take();
  const std::vector<ml::SpeechSegment> segments = ml::speech_segments(run_vad(*audio, model_path), threshold);
  // A new list has null slots, and PyList_SET_ITEM takes over the reference it is given, hence the
  // release() on each tuple. If a conversion throws midway, the Ref frees the partly filled list,
  // which Python allows.
  kit::Ref list = kit::check(PyList_New(static_cast<Py_ssize_t>(segments.size())));
  for (size_t i = 0; i < segments.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    kit::tuple(kit::to_py(segments[i].start), kit::to_py(segments[i].end)).release());
  return list.release();
}
KIT_FUNCTION(ml, speech_segments,
             kit::params("(audio, *, threshold={}, model_path=None) -> list[tuple[float, float]]",
                         ml::kDefaultSpeechThreshold),
             "Speech regions of the audio as (start_seconds, end_seconds) tuples: runs voice "
             "activity detection, then merges consecutive windows whose probability is at least "
             "`threshold`. Uses the preinstalled model unless `model_path` is given.");

// All three forms of id go to the engine as text; nothing is parsed here.
PyObject* load_model(kit::ArgsOf<kit::Text>& a) {
  auto [id] = a.take();
  return model_class.wrap(models::load_model(id)).release();
}
KIT_FUNCTION(ml, load_model, "(id) -> Model",
             "Resolves a model by id: `vonel/<name>[@version]` (curated, preinstalled), "
             "`local://<path>` (a model directory or a bare model file) or "
             "`hf://<org>/<name>/<file>[@rev]` (a model-hub file, downloaded only when "
             "VONEL_ALLOW_NETWORK allows it). Returns a `Model`.");

// As in run_vad, only None selects the default: an empty string is used as the root path.
models::ModelStore store_at(const std::optional<std::string>& root) {
  return root ? models::ModelStore{*root} : models::ModelStore::user_default();
}

// The store object lives only for this call, so nothing is kept between calls, and a model
// installed under a `root` is found by get_model only when it is given the same root.
PyObject* install_model(kit::ArgsOf<kit::Text, kit::Opt<kit::Text>>& a) {
  auto [src_dir, root] = a.take();
  const models::ModelStore store = store_at(root);
  return model_class.wrap(store.install_from_dir(src_dir)).release();
}
KIT_FUNCTION(ml, install_model, "(src_dir, *, root=None) -> Model",
             "Installs a model directory (a `model.toml` and its files) into the store (the "
             "per-user store, or the one at `root`) by copying it; returns the installed `Model`.");

// Looks up exactly one id and version in the store. Unlike load_model it does not go through
// models::load_model, so the version is an argument of its own and not part of the id.
PyObject* get_model(kit::ArgsOf<kit::Text, kit::Text, kit::Opt<kit::Text>>& a) {
  auto [id, version, root] = a.take();
  const models::ModelStore store = store_at(root);
  std::optional<models::Model> m = store.get(id, version);
  // A missing model is an ordinary answer here, not an error.
  if (!m) Py_RETURN_NONE;
  // m is local and not read again, so the Model can be moved into its Python object.
  return model_class.wrap(std::move(*m)).release();
}
KIT_FUNCTION(ml, get_model, "(id, version, *, root=None) -> Model | None",
             "The model with this id and version in the store (the per-user store by default, or "
             "an explicit `root`), or None.");

// Model's methods, apart from the module functions of the same names.
namespace model_methods {

// Runs the resolved model of this object where the module function takes a path. Both share
// vad_arrays, so their results have the same types and shape.
PyObject* vad(kit::ArgsOf<bindings::AudioArg>& a) {
  const models::Model& self = model_class.get(a.self());
  auto [audio] = a.take();
  return vad_arrays(ml::model_vad(self, *audio)).release();
}
KIT_METHOD(Model, vad, "(audio) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]",
           "Runs the model as a voice-activity detector and returns (times, speech_probs) as in "
           "`vonel.ml.vad`. Errors unless it is a vad model and ONNX Runtime is available.");

// Returns one matrix with a row per frame and no times, unlike vad.
PyObject* embeddings(kit::ArgsOf<bindings::AudioArg>& a) {
  const models::Model& self = model_class.get(a.self());
  auto [audio] = a.take();
  ml::Embeddings e = ml::model_embeddings(self, *audio);
  // Reads the shape before e.values is moved out. That one flat buffer must hold rows * cols
  // numbers: 50 frames of 192 dims take 9600 doubles.
  const auto rows = static_cast<npy_intp>(e.rows), cols = static_cast<npy_intp>(e.cols);
  return kit::np::adopt_f64(std::move(e.values), {rows, cols}).release();
}
KIT_METHOD(Model, embeddings, "(audio) -> npt.NDArray[np.float64]",
           "Runs the model as an embedding extractor and returns a 2-D float64 array of shape "
           "(frames, dims). The input is shaped as the model's manifest declares (waveform or "
           "log-mel). Audio that would have to be upsampled to the model's rate from 6800 Hz or "
           "below carries no speech and is refused before any resampling, as by `vonel.ml.vad`. "
           "Errors unless ONNX Runtime is available.");

}  // namespace model_methods

}  // namespace
