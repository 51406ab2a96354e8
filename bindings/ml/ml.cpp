// The ml submodule: voice activity and speech segments over an Audio, model resolution, the model
// store, and the Model class that runs a resolved model.
#include <fmt/format.h>

#include "bindings_audio.hpp"
#include "error/format.hpp"
#include "kit/convert.hpp"
#include "kit/function.hpp"
#include "kit/numpy.hpp"
#include "ml/models_run.hpp"
#include "ml/vad.hpp"
#include "models/resolve.hpp"
#include "models/store.hpp"

namespace ml = vonel::ml;
namespace models = vonel::models;
using vonel::base::quoted;

namespace {

kit::Class<models::Model> model_class(
    kit::Module::ml, "Model", "A model resolved from the registry by `load_model`.",
    {
        {"id", [](const models::Model& m) { return kit::to_py(m.manifest.id).release(); },
         "Resolvable id, e.g. \"vonel/silero-vad\"."},
        {"version", [](const models::Model& m) { return kit::to_py(m.manifest.version).release(); },
         "Version."},
        {"kind", [](const models::Model& m) { return kit::to_py(m.manifest.model.kind).release(); },
         "Model kind, e.g. `vad` or `embedding` (empty when not declared)."},
        {"title", [](const models::Model& m) { return kit::to_py(m.manifest.title).release(); },
         "Human-readable title."},
        {"license", [](const models::Model& m) { return kit::to_py(m.manifest.license).release(); },
         "SPDX license id, if declared."},
        {"weights_checksum",
         [](const models::Model& m) { return kit::to_py(m.manifest.model.file_checksum).release(); },
         "Weights checksum (a \"sha256:\" text), if declared."},
    },
    [](const models::Model& m) {
      return fmt::format("Model(id={}, version={}, kind={})", quoted(m.manifest.id),
                         quoted(m.manifest.version), quoted(m.manifest.model.kind));
    });

// (times float64, probs float32), one element per window.
kit::Ref vad_arrays(const ml::VadResult& frames) {
  std::vector<double> times;
  std::vector<float> probs;
  times.reserve(frames.size());
  probs.reserve(frames.size());
  for (const ml::VadFrame& f : frames) {
    times.push_back(f.time);
    probs.push_back(f.probability);
  }
  const auto n = static_cast<npy_intp>(frames.size());
  kit::Ref t = kit::np::adopt_f64(std::move(times), {n});
  kit::Ref p = kit::np::adopt_f32(std::move(probs), {n});
  return kit::tuple(std::move(t), std::move(p));
}

ml::VadResult run_vad(const vonel::audio::Audio& audio, const std::optional<std::string>& model_path) {
  return model_path ? ml::vad(audio, *model_path) : ml::vad_bundled(audio);
}

PyObject* vad(kit::Args& a) {
  auto [audio, model_path] = a.take<bindings::AudioArg, kit::Opt<kit::Text>>();
  return vad_arrays(run_vad(*audio, model_path)).release();
}
KIT_FUNCTION(ml, vad, "(audio, *, model_path=None)",
             "Runs the preinstalled voice-activity model (Silero VAD) over the audio and returns "
             "(times, speech_probs) as NumPy arrays (float64 seconds, float32 probabilities), one "
             "window (32 ms at 16 kHz) per element. `model_path` names another model file to run "
             "instead. Raises if ONNX Runtime is not available (set ORT_DYLIB_PATH).");

PyObject* speech_segments(kit::Args& a) {
  auto [audio, threshold, model_path] = a.take<bindings::AudioArg, kit::F32, kit::Opt<kit::Text>>();
  const std::vector<ml::SpeechSegment> segments = ml::speech_segments(run_vad(*audio, model_path), threshold);
  kit::Ref list = kit::check(PyList_New(static_cast<Py_ssize_t>(segments.size())));
  for (size_t i = 0; i < segments.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    kit::tuple(kit::to_py(segments[i].start), kit::to_py(segments[i].end)).release());
  return list.release();
}
KIT_FUNCTION(ml, speech_segments, "(audio, *, threshold=0.5, model_path=None)",
             "Speech regions of the audio as (start_seconds, end_seconds) tuples: runs voice "
             "activity detection, then merges consecutive windows whose probability is at least "
             "`threshold`. Uses the preinstalled model unless `model_path` is given.");

PyObject* load_model(kit::Args& a) {
  auto [id] = a.take<kit::Text>();
  return model_class.wrap(models::load_model(id)).release();
}
KIT_FUNCTION(ml, load_model, "(id)",
             "Resolves a model by id: `vonel/<name>[@version]` (curated, preinstalled), "
             "`local://<path>` (a model directory or a bare model file) or "
             "`hf://<org>/<name>/<file>[@rev]` (a model-hub file, downloaded only when "
             "VONEL_ALLOW_NETWORK allows it). Returns a `Model`.");

models::ModelStore store_at(const std::optional<std::string>& root) {
  return root ? models::ModelStore{*root} : models::ModelStore::user_default();
}

PyObject* install_model(kit::Args& a) {
  auto [src_dir, root] = a.take<kit::Text, kit::Opt<kit::Text>>();
  const models::ModelStore store = store_at(root);
  return model_class.wrap(store.install_from_dir(src_dir)).release();
}
KIT_FUNCTION(ml, install_model, "(src_dir, *, root=None)",
             "Installs a model directory (a `model.toml` and its files) into the store (the "
             "per-user store, or the one at `root`) by copying it; returns the installed `Model`.");

PyObject* get_model(kit::Args& a) {
  auto [id, version, root] = a.take<kit::Text, kit::Text, kit::Opt<kit::Text>>();
  const models::ModelStore store = store_at(root);
  std::optional<models::Model> m = store.get(id, version);
  if (!m) Py_RETURN_NONE;
  return model_class.wrap(std::move(*m)).release();
}
KIT_FUNCTION(ml, get_model, "(id, version, *, root=None)",
             "The model with this id and version in the store (the per-user store by default, or "
             "an explicit `root`), or None.");

// Model's methods, apart from the module functions of the same names.
namespace model_methods {

PyObject* vad(kit::Args& a) {
  const models::Model& self = model_class.get(a.self());
  auto [audio] = a.take<bindings::AudioArg>();
  return vad_arrays(ml::model_vad(self, *audio)).release();
}
KIT_METHOD(Model, vad, "(audio)",
           "Runs the model as a voice-activity detector and returns (times, speech_probs) as in "
           "`vonel.ml.vad`. Errors unless it is a vad model and ONNX Runtime is available.");

PyObject* embeddings(kit::Args& a) {
  const models::Model& self = model_class.get(a.self());
  auto [audio] = a.take<bindings::AudioArg>();
  ml::Embeddings e = ml::model_embeddings(self, *audio);
  const auto rows = static_cast<npy_intp>(e.rows), cols = static_cast<npy_intp>(e.cols);
  return kit::np::adopt_f64(std::move(e.values), {rows, cols}).release();
}
KIT_METHOD(Model, embeddings, "(audio)",
           "Runs the model as an embedding extractor and returns a 2-D float64 array of shape "
           "(frames, dims). The input is shaped as the model's manifest declares (waveform or "
           "log-mel). Errors unless ONNX Runtime is available.");

}  // namespace model_methods

}  // namespace
