#include "io/concordance.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/db.hpp"
#include "error/error.hpp"

namespace vonel::io {

namespace fs = std::filesystem;
using corpus::TierType;

namespace {

struct Token {
  std::string bundle_name;
  int64_t bundle_id;
  double start;
  double end;
};

// A token's stretch of its bundle's mono signal, [s0, s1).
struct Cut {
  uint64_t s0;
  uint64_t s1;
};

struct Placed {
  std::string bundle_name;
  int64_t bundle_id;
  double source_start;
  double output_start;
  double duration;
};

// The sample nearest to a time in samples, halves away from zero; 0 for negative and NaN times.
uint64_t nearest_sample(double x) { return base::round_to<uint64_t>(x); }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::vector<Token> collect_tokens(corpus::Project& project, std::string_view tier_name,
                                  const std::vector<std::string>& labels) {
  std::vector<Token> tokens;
  for (const corpus::Bundle& b : project.bundles()) {
    const std::optional<corpus::Tier> tier = project.tier_by_name(b.id, tier_name);
    if (!tier || !(tier->type == TierType::Interval)) continue;
    for (const corpus::Interval& i : project.intervals(tier->id)) {
      const bool wanted = labels.empty() ||
                          (i.label && std::find(labels.begin(), labels.end(), *i.label) != labels.end());
      if (wanted) tokens.push_back({b.name, b.id, i.start_seconds, i.end_seconds});
    }
  }
  if (tokens.empty())
    throw EngineError::corpus(fmt::format("concordance: no intervals on tier {} matched", base::quoted(tier_name)));
  std::stable_sort(tokens.begin(), tokens.end(), [](const Token& x, const Token& y) {
    if (x.bundle_id != y.bundle_id) return x.bundle_id < y.bundle_id;
    return x.start < y.start;
  });
  return tokens;
}

// Writes the recording as 16-bit mono PCM: full scale maps to -32767 ... 32767, truncated toward
// zero, NaN to 0.
void write_recording(const fs::path& path, const std::vector<float>& signal, uint32_t rate) {
  std::vector<int16_t> pcm(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    const float x = signal[i];
    pcm[i] = std::isnan(x) ? 0 : static_cast<int16_t>(base::clamp(x, -1.0f, 1.0f) * 32767.0f);
  }
  try {
    wav::write_pcm16(path, pcm, rate, 1);
  } catch (const wav::WavError& e) {
    std::error_code ec;
    fs::remove(path, ec);  // a partial file in the temporary directory helps nobody
    throw EngineError::wav_decode(e.text);
  }
}

// The system's temporary directory, taken as named and not checked here: one that is missing or
// is no directory shows when the recording is written there, as a failure of the recording.
fs::path temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp");
}

fs::path temporary_recording_path() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return temporary_directory() / fmt::format("vonel_concordance_{}.wav", ns);
}

// The divider tier and the context annotations of every placed token, on the new bundle;
// returns how many annotations were copied.
uint64_t annotate(corpus::Project& project, int64_t new_bundle_id, const std::vector<Placed>& placed) {
  const int64_t divider = project.add_tier(corpus::TierSpec::make(new_bundle_id, kSourceTierName, TierType::Interval));
  corpus::AnnotationBatch dividers(project);
  for (const Placed& p : placed) {
    corpus::IntervalSpec spec;
    spec.tier_id = divider;
    spec.start_seconds = p.output_start;
    spec.end_seconds = p.output_start + p.duration;
    spec.label = fmt::format("{} @ {}s", p.bundle_name, base::fixed(p.source_start, 3));
    dividers.add(std::move(spec));
  }
  dividers.commit();

  uint64_t copied = 0;
  std::map<std::pair<std::string, TierType::Value>, int64_t> context_tiers;
  for (const Placed& p : placed) {
    const double ws = p.source_start;
    const double we = p.source_start + p.duration;
    for (const corpus::Tier& source : project.tiers(p.bundle_id)) {
      const bool sparse_timed = source.type == TierType::Interval || source.type == TierType::Point;
      if (!sparse_timed || source.name == kSourceTierName) continue;
      auto key = std::make_pair(source.name, source.type.value());
      auto it = context_tiers.find(key);
      if (it == context_tiers.end())
        it = context_tiers.emplace(key, project.ensure_tier(new_bundle_id, source.name, source.type)).first;
      const int64_t target = it->second;
      // A batch per source tier: the next one may create a context tier, which the rows
      // before it must precede.
      corpus::AnnotationBatch batch(project);
      if (source.type == TierType::Interval) {
        for (const corpus::Interval& i : project.intervals(source.id)) {
          const double a = base::nan_max(i.start_seconds, ws);
          const double b = base::nan_min(i.end_seconds, we);
          if (!(b - a > 1e-9)) continue;
          corpus::IntervalSpec spec;
          spec.tier_id = target;
          spec.start_seconds = a - ws + p.output_start;
          spec.end_seconds = b - ws + p.output_start;
          spec.label = i.label;
          spec.status = i.status;
          spec.note = i.note;
          batch.add(std::move(spec));
          ++copied;
        }
      } else {
        for (const corpus::Point& pt : project.points(source.id)) {
          if (!(ws <= pt.time_seconds && pt.time_seconds < we)) continue;
          corpus::PointSpec spec;
          spec.tier_id = target;
          spec.time_seconds = pt.time_seconds - ws + p.output_start;
          spec.label = pt.label;
          spec.status = pt.status;
          spec.note = pt.note;
          batch.add(std::move(spec));
          ++copied;
        }
      }
      batch.commit();
    }
  }
  return copied;
}

}  // namespace

ConcordanceSummary build_concordance(corpus::Project& project, std::string_view tier_name,
                                     const std::vector<std::string>& labels, std::string_view dest_name,
                                     double gap_seconds) {
  if (!std::isfinite(gap_seconds) || gap_seconds < 0)
    throw EngineError::corpus(fmt::format("concordance: the gap must be a finite number of seconds, zero or more, got {}",
                                          base::shortest(gap_seconds)));
  const std::vector<Token> tokens = collect_tokens(project, tier_name, labels);

  // Each recording decoded once, as mono; they must share one rate.
  std::map<int64_t, std::vector<float>> mono;
  uint32_t rate = 0;
  for (const Token& t : tokens) {
    if (mono.count(t.bundle_id)) continue;
    audio::Audio audio = project.load_audio(t.bundle_id);
    if (mono.empty()) {
      rate = audio.sample_rate;
    } else if (audio.sample_rate != rate) {
      throw EngineError::corpus(fmt::format(
          "concordance: mixed sample rates ({} vs {}); v1 requires a consistent rate across matched bundles", rate,
          audio.sample_rate));
    }
    mono.emplace(t.bundle_id, audio.mono_samples());
  }
  const double r = static_cast<double>(rate);

  // Every token's cut, and the whole length, checked before anything is written.
  const uint64_t gap = nearest_sample(gap_seconds * r);
  std::vector<Cut> cuts;
  uint64_t total = 0;
  for (const Token& t : tokens) {
    const uint64_t m = mono.at(t.bundle_id).size();
    const Cut c{std::min(nearest_sample(t.start * r), m), std::min(nearest_sample(t.end * r), m)};
    if (c.s0 >= c.s1)
      throw EngineError::corpus(fmt::format(
          "concordance: the interval [{}, {}] s on bundle {} yields no audio samples (it lies beyond the "
          "recording or is shorter than half a sample)",
          base::shortest(t.start), base::shortest(t.end), base::quoted(t.bundle_name)));
    cuts.push_back(c);
    total = saturating_add(total, c.s1 - c.s0);
  }
  const uint64_t n_gaps = tokens.size() - 1;
  total = saturating_add(total, gap > 0 && n_gaps > UINT64_MAX / gap ? UINT64_MAX : gap * n_gaps);
  if (total > kMaxConcordanceSamples)
    throw EngineError::corpus(fmt::format(
        "concordance: {} tokens with gaps of {} s need more than {} samples, the limit of one recording",
        tokens.size(), base::shortest(gap_seconds), kMaxConcordanceSamples));

  std::vector<float> signal;
  signal.reserve(total);
  std::vector<Placed> placed;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    const std::vector<float>& source = mono.at(t.bundle_id);
    const uint64_t at = signal.size();
    signal.insert(signal.end(), source.begin() + static_cast<ptrdiff_t>(cuts[k].s0),
                  source.begin() + static_cast<ptrdiff_t>(cuts[k].s1));
    placed.push_back({t.bundle_name, t.bundle_id, t.start, static_cast<double>(at) / r,
                      static_cast<double>(cuts[k].s1 - cuts[k].s0) / r});
    if (k + 1 < tokens.size()) signal.insert(signal.end(), gap, 0.0f);
  }

  const fs::path temporary = temporary_recording_path();
  write_recording(temporary, signal, rate);
  int64_t bundle_id = 0;
  uint64_t copied = 0;
  {
    // The temporary recording goes once the bundle has its copy, or the registration failed.
    struct RemoveOnExit {
      const fs::path& path;
      ~RemoveOnExit() {
        std::error_code ec;
        fs::remove(path, ec);
      }
    } remove_temporary{temporary};
    corpus::db::Transaction tx(project.conn());
    bundle_id = project.add_bundle(dest_name, temporary);
    // From here on a failure rolls the rows back, and the recording copied beside them goes too
    // (add_bundle names the copy after the source file, an ASCII name).
    const fs::path copy = project.root() / "signals" / "original" / temporary.filename();
    try {
      copied = annotate(project, bundle_id, placed);
      tx.commit();
    } catch (...) {
      std::error_code ec;
      fs::remove(copy, ec);
      throw;
    }
  }
  return ConcordanceSummary{bundle_id, tokens.size(), static_cast<double>(signal.size()) / r, copied};
}

}  // namespace vonel::io
