/*
 * Runs models over audio, for voice activity or for embeddings, and stores embeddings as a tier of
 * a bundle. model_embeddings mixes the audio to mono, resamples it to the model's rate, builds the
 * input tensor the manifest asks for and cuts the first output into rows. extract_embeddings calls
 * it before opening its transaction, so a model that fails has written nothing to the project. The
 * voice-activity functions check the manifest and pass the weights path on to vad().
 */
#include "ml/models_run.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "corpus/db.hpp"
#include "dsp/mfcc.hpp"
#include "dsp/resample.hpp"
#include "error/error.hpp"
#include "ml/runtime.hpp"
#include "ml/speech_rate.hpp"
#include "models/resolve.hpp"
#include "storage/dense_tier.hpp"

namespace vonel::ml {

namespace {

const std::string& weights_file(const models::Model& model) {
  if (!model.manifest.model.file)
    throw EngineError::ml(fmt::format("model {} has no local file", base::quoted(model.manifest.id)));
  // The reference points into the model's manifest, so it is good for as long as the model is.
  return *model.manifest.model.file;
}

[[noreturn]] void shorter_than_window() { throw EngineError::ml("audio shorter than one log-mel window"); }

// A frames x bands matrix as one [1, bands, frames] tensor (element [0, m, k] = band m of frame
// k), `frames` long: missing frames are kLogMelFloor, surplus frames dropped.
std::vector<float> bands_by_frames(const dsp::mfcc::Matrix& mel, size_t frames) {
  std::vector<float> out(mel.cols * frames, kLogMelFloor);
  const size_t kept = std::min(mel.rows, frames);
  // The matrix stores frame after frame, the tensor band after band. With 2 bands, 3 frames and
  // `frames` = 4, band 1 of frame 2 moves from index 5 to index 6, and indices 3 and 7 keep the
  // floor.
  for (size_t m = 0; m < mel.cols; ++m)
    for (size_t k = 0; k < kept; ++k) out[m * frames + k] = mel.data[k * mel.cols + m];
  return out;
}

}  // namespace

VadResult model_vad(const models::Model& model, const audio::Audio& audio) {
  const std::string& kind = model.manifest.model.kind;
  // A manifest that states no kind is accepted as a voice-activity model.
  if (kind != "vad" && !kind.empty())
    throw EngineError::ml(fmt::format("model {} is kind {}, not vad", base::quoted(model.manifest.id),
                                      base::quoted(kind)));
  return vad(audio, model.dir / weights_file(model));
}

VadResult vad_bundled(const audio::Audio& audio) {
  std::optional<fs::path> dir = models::bundled_model_dir("silero-vad");
  if (!dir) throw EngineError::ml("bundled Silero VAD not found");
  return model_vad(models::Model::from_dir(*dir), audio);
}

Embeddings model_embeddings(const models::Model& model, const audio::Audio& audio) {
  const models::ModelInput& in = model.manifest.input;
  Session session(model.dir / weights_file(model));
  const uint32_t rate = in.sample_rate_or_default();
  // Declared before `mono`, which may be a view into it, and has to outlive that view.
  std::vector<float> mixdown;  // only where there are channels to mix
  const std::span<const float> mono = audio.mono_view(mixdown);
  // The resampled length is worked out first, so that audio too short for the model, or failing
  // the speech-rate check, is refused before the resampling is done.
  const std::optional<size_t> n = dsp::resampled_length(mono.size(), audio.sample_rate, rate);
  if (!n)
    throw EngineError::ml(fmt::format("audio too short for the model: {} samples at {} Hz give fewer than 2 at {} Hz",
                                      mono.size(), audio.sample_rate, rate));
  check_speech_rate(audio.sample_rate, rate, mono.size(), *n, fmt::format("model {}", base::quoted(model.manifest.id)));
  const std::vector<float> x = dsp::resample_to_hz(mono, audio.sample_rate, rate);
  if (session.input_names().empty()) throw EngineError::ml("model declares no inputs");
  if (session.output_names().empty()) throw EngineError::ml("model declares no outputs");

  const std::string representation = in.representation_or_default();
  std::vector<float> tensor;
  std::vector<int64_t> shape;
  const size_t n_fft = in.n_fft_or_default(), hop = in.hop_length_or_default();
  const size_t n_mels = in.n_mels_or_default();
  if (representation == "waveform") {
    tensor = x;
    shape = {1, static_cast<int64_t>(tensor.size())};
  } else if (representation == "log_mel") {
    const dsp::mfcc::Matrix mel =
        dsp::mfcc::log_mel(x, rate, n_fft, hop, n_mels, 0.0f, static_cast<float>(rate) / 2.0f);
    // Without this check a fixed frame count would turn an empty matrix into a tensor made up of
    // nothing but floor values.
    if (mel.rows == 0) shorter_than_window();
    // A fixed count pads or cuts: 80 frames for a model that wants 100 gain 20 floor frames, and
    // 120 lose their last 20.
    const size_t frames = in.fixed_frames ? *in.fixed_frames : mel.rows;
    tensor = bands_by_frames(mel, frames);
    shape = {1, static_cast<int64_t>(mel.cols), static_cast<int64_t>(frames)};
  } else if (representation == "log_mel_whisper") {
    // Here the fixed count goes into the log-mel computation itself. bands_by_frames() then gets
    // the matrix's own length and just transposes, with no padding or cutting.
    const dsp::mfcc::Matrix mel = dsp::mfcc::log_mel_whisper(
        x, rate, n_fft, hop, n_mels,
        in.fixed_frames ? std::optional<size_t>(*in.fixed_frames) : std::nullopt);
    if (mel.rows == 0) shorter_than_window();
    tensor = bands_by_frames(mel, mel.rows);
    shape = {1, static_cast<int64_t>(mel.cols), static_cast<int64_t>(mel.rows)};
  } else {
    throw EngineError::ml(fmt::format(
        "unsupported input.representation {} (expected waveform | log_mel | log_mel_whisper)",
        base::quoted(representation)));
  }

  // Just the model's first input is fed and its first output fetched. The binding gets a raw
  // pointer into `tensor`, which must therefore not be resized or destroyed before run() returns.
  Session::Bound bound(session, {{session.input_names()[0].c_str(), ort::kFloat, tensor.data(),
                                  tensor.size() * sizeof(float), shape}});
  const char* output_name = session.output_names()[0].c_str();
  Tensor out;
  bound.run(std::span<Tensor>(&out, 1), std::span<const char* const>(&output_name, 1));

  // The last dimension is the width of one embedding and the others are flattened into rows: [1,
  // 50, 256] gives 50 rows of 256, [1, 192] a single row. Refusing a width below 1 also keeps the
  // remainder below from dividing by zero.
  if (out.shape.empty() || out.shape.back() < 1) throw EngineError::ml("embedding output has no dims");
  const auto d = static_cast<size_t>(out.shape.back());
  const size_t length = out.values.size();
  if (length == 0 || length % d != 0)
    throw EngineError::ml(
        fmt::format("embedding output length {} not a multiple of dims {}", length, d));
  return Embeddings{std::vector<double>(out.values.begin(), out.values.end()), length / d, d};
}

int64_t extract_embeddings(corpus::Project& project, int64_t bundle_id, const models::Model& model,
                           std::string_view tier_name) {
  const audio::Audio audio = project.load_audio(bundle_id);
  const Embeddings e = model_embeddings(model, audio);
  // The integer division counts whole frames. The rate is rows per second, so 50 rows over 2.5 s
  // give 20; audio without channels or samples gives 0.
  const double duration = audio.channels == 0
                              ? 0.0
                              : static_cast<double>(audio.samples.size() / audio.channels) /
                                    static_cast<double>(audio.sample_rate);
  const double rate = duration > 0.0 ? static_cast<double>(e.rows) / duration : 0.0;

  // Tier, sidecar row and run commit together; the sidecar file takes its name last, after the
  // run is recorded, so a failure anywhere leaves neither rows nor file behind.
  corpus::db::Transaction tx(project.conn());
  const int64_t tier_id =
      project.add_tier(corpus::TierSpec::make(bundle_id, tier_name, corpus::TierType::ContinuousVector));
  corpus::ProcessingRunSpec run;
  run.bundle_id = bundle_id;
  run.kind = corpus::ProcessingRunKind::MlModel;
  run.processor_id = model.manifest.id;
  run.parameters = "{\"model_version\":" + base::json_string(model.manifest.version) + "}";
  run.output_tier_ids = {tier_id};
  run.weights_checksum = model.manifest.model.file_checksum;
  // The signal's id is first known inside the callback, so the run is completed and recorded
  // there. The other fields of `run` must be set before this call.
  storage::write_continuous_vector(
      project, tier_id, storage::dense::MatrixView::row_major(e.values.data(), e.rows, e.cols), rate,
      [&](int64_t signal_id) {
        run.output_signal_ids = {signal_id};
        project.record_processing_run(run);
      });
  try {
    tx.commit();
  } catch (...) {
    // By now the sidecar file is in place and the database cannot undo that, so it is removed by
    // hand. The error_code overload keeps a failed removal from replacing the commit's own
    // exception, which is rethrown.
    if (std::optional<fs::path> placed = storage::dense_path(project, tier_id)) {
      std::error_code ignored;
      fs::remove(*placed, ignored);
    }
    throw;
  }
  return tier_id;
}

}  // namespace vonel::ml
