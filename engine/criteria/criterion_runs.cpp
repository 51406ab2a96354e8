// Criterion runs, proposals and generated targets.
#include "criteria/criterion_runs.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/db.hpp"
#include "criteria/criterion_store.hpp"
#include "dsp/intensity.hpp"
#include "error/error.hpp"
#include "pitch/pitch.hpp"
#include "storage/dense_tier.hpp"

namespace vonel::criteria {

namespace {

using corpus::Project;
using corpus::Tier;
using corpus::TierType;

// Being noreturn, it lets the callers below test an optional, fail, and then dereference it
// without an else branch.
[[noreturn]] void fail(std::string text) { throw EngineError::corpus(std::move(text)); }

// What the run and the target generation share: the criterion, its rule, the intervals of the
// tiers it names and the signals it uses, read from the bundle.
struct Inputs {
  // The criterion is kept beside its parsed rule because later steps need its id, name, body and
  // target tier, not just the rule.
  Criterion criterion;
  CriterionRule rule;
  std::vector<EvalInterval> select;
  std::vector<EvalInterval> within;
  std::vector<EvalInterval> overlaps;
  expr::Signals signals;
};

// Gathers what evaluation needs in a fixed order: criterion, kind, rule, tiers, then signals. It
// only reads, so callers run it before they open a transaction. `what` completes the refusal
// sentence, e.g. "only 'structured' criteria run in the engine".
Inputs read_inputs(Project& project, int64_t criterion_id, int64_t bundle_id, std::string_view what) {
  std::optional<Criterion> criterion = get_criterion(project, criterion_id);
  if (!criterion) fail(fmt::format("no criterion with id {}", criterion_id));
  if (criterion->kind != "structured")
    fail(fmt::format("criterion {} is kind '{}'; only 'structured' criteria {} in the engine (python criteria "
                     "run in the vonel.app layer)",
                     criterion_id, criterion->kind, what));
  // The body is parsed before the next line moves the criterion, body included, into the result.
  CriterionRule rule = CriterionRule::from_json(criterion->body);
  Inputs in{std::move(*criterion), std::move(rule), {}, {}, {}, {}};
  // The select tier is the one tier that must exist: without it the rule has nothing to choose
  // from, so its absence is an error and not an empty result.
  std::optional<std::vector<EvalInterval>> select = eval_intervals(project, bundle_id, in.rule.select.tier);
  if (!select)
    fail(fmt::format("select tier {} not found on bundle {}", base::quoted(in.rule.select.tier), bundle_id));
  in.select = std::move(*select);
  // A within or overlaps tier missing from this bundle selects nothing here.
  if (in.rule.within) in.within = eval_intervals(project, bundle_id, in.rule.within->tier).value_or(std::vector<EvalInterval>{});
  // The fallback covers a missing tier only. A tier that exists but is not an interval tier still
  // makes eval_intervals throw.
  if (in.rule.overlaps) in.overlaps = eval_intervals(project, bundle_id, in.rule.overlaps->tier).value_or(std::vector<EvalInterval>{});
  // Signals come last because they may need the audio decoded; a bad rule or a missing select tier
  // has failed by then.
  in.signals = signal_set(project, bundle_id, in.rule.referenced_signals());
  return in;
}

// Unvoiced frames are left out, not stored as zero, so the times can have gaps and a reader must
// use them instead of assuming an even step.
expr::SampledSignal f0_signal(const audio::Audio& audio) {
  const pitch::PitchParams params;  // 30 ms frames, 10 ms hop, 75-500 Hz, voicing 0.45
  expr::SampledSignal s;
  for (const pitch::PitchFrame& f : pitch::boersma(audio, params)) {
    // With the 0.45 threshold a frame at 0.45 stays and one at 0.44 goes. The negated test also
    // drops a voicing that is NaN, which a plain "less than" would let through.
    if (!(f.voicing >= params.voicing_threshold)) continue;
    s.times.push_back(f.time_seconds);
    s.values.push_back(f.frequency_hz);
  }
  return s;
}

// Unlike the pitch track, this one keeps every frame, silent ones included.
expr::SampledSignal intensity_signal(const audio::Audio& audio) {
  expr::SampledSignal s;
  for (const dsp::intensity::IntensityFrame& f :
       dsp::intensity::intensity(audio.mono_samples(), audio.sample_rate, 0.025f, 0.010f)) {
    const double rms = f.rms;
    s.times.push_back(f.time_seconds);
    // Decibels relative to an amplitude of 1: an rms of 1 gives 0 and 0.1 gives -20. An rms of 0
    // would give minus infinity, so -200 is stored as an ordinary finite number.
    s.values.push_back(rms > 0 ? 20.0 * std::log10(rms) : -200.0);
  }
  return s;
}

// Turns a stored numeric tier into a signal. Each refusal names the tier, since the name comes
// from the rule's text and may simply be misspelt.
expr::SampledSignal tier_signal(Project& project, int64_t bundle_id, const std::string& name) {
  const std::optional<Tier> tier = project.tier_by_name(bundle_id, name);
  if (!tier)
    fail(fmt::format("criterion references unknown signal {} (not a built-in f0/intensity, nor a "
                     "continuous_numeric tier)",
                     base::quoted(name)));
  const std::optional<corpus::DerivedSignal> row = storage::derived_signal(project, tier->id);
  if (!row) fail(fmt::format("signal {} is a tier but has no derived-signal data", base::quoted(name)));
  if (!row->sample_rate_hz)
    fail(fmt::format("signal tier {} has no sample rate (needed to place samples in time)", base::quoted(name)));
  const double rate = *row->sample_rate_hz;
  // A rate of 0, below 0 or not finite would put every sample at one time, or at no time at all.
  if (!(rate > 0) || !std::isfinite(rate))
    fail(fmt::format("signal tier {} has sample rate {}; it must be a positive, finite number of samples per "
                     "second",
                     base::quoted(name), base::shortest(rate)));
  expr::SampledSignal s;
  s.values = storage::read_continuous_numeric(project, tier->id);
  s.times.reserve(s.values.size());
  // At 100 samples per second, sample 250 lies at 2.5 s. Dividing the index each time keeps
  // rounding errors from adding up, as they would with a running sum of steps.
  for (size_t i = 0; i < s.values.size(); ++i) s.times.push_back(static_cast<double>(i) / rate);
  return s;
}

// The preview tier's rows of its own form removed; other tier types are left alone.
void delete_rows(Project& project, const Tier& tier) {
  if (tier.type == TierType::Point)
    project.conn().execute("DELETE FROM annotation_point WHERE tier_id = ?1", tier.id);
  else if (tier.type == TierType::Interval)
    project.conn().execute("DELETE FROM annotation_interval WHERE tier_id = ?1", tier.id);
}

// set_proposals without a transaction of its own, for callers that hold one.
uint64_t write_proposals(Project& project, int64_t bundle_id, std::string_view target_tier,
                         const std::vector<Proposal>& proposals, std::optional<int64_t> run_id) {
  // Both the run path and set_proposals end here, so the preview name and the replacement of old
  // rows are the same for both.
  const std::string preview = preview_tier_name(target_tier);
  // An empty list does not say whether it holds points or spans, so no tier can be created for it;
  // an existing preview is just emptied.
  if (proposals.empty()) {
    if (const std::optional<Tier> tier = project.tier_by_name(bundle_id, preview)) delete_rows(project, *tier);
    return 0;
  }
  // The first proposal sets the form for all. The whole list is checked before any row is deleted:
  // two spans followed by a point are refused with the old proposals untouched.
  const bool spans = proposals.front().end.has_value();
  for (const Proposal& p : proposals)
    if (p.end.has_value() != spans) fail("proposals must be all points or all spans");
  const int64_t tier_id = project.ensure_tier(bundle_id, preview, spans ? TierType::Interval : TierType::Point);
  // The old rows go before the new ones are added, because the delete matches on the tier id alone
  // and would take both.
  project.conn().execute(spans ? "DELETE FROM annotation_interval WHERE tier_id = ?1"
                               : "DELETE FROM annotation_point WHERE tier_id = ?1",
                         tier_id);
  corpus::AnnotationBatch batch(project);
  for (const Proposal& p : proposals) {
    if (spans) {
      corpus::IntervalSpec spec;
      spec.tier_id = tier_id;
      spec.start_seconds = p.start;
      // The end is present here because the check above refused any list that mixes points and
      // spans.
      spec.end_seconds = *p.end;
      spec.label = p.label;
      spec.processing_run_id = run_id;
      batch.add(std::move(spec));
    } else {
      corpus::PointSpec spec;
      spec.tier_id = tier_id;
      spec.time_seconds = p.start;
      spec.label = p.label;
      spec.processing_run_id = run_id;
      batch.add(std::move(spec));
    }
  }
  batch.commit();
  return proposals.size();
}

}  // namespace

// Writing, clearing and accepting all find the preview through this name: "vowel" gives "vowel
// (auto)". Changing the format would leave proposals already stored under the old name out of
// reach.
std::string preview_tier_name(std::string_view target_tier) { return fmt::format("{} (auto)", target_tier); }

expr::Signals signal_set(Project& project, int64_t bundle_id, const std::vector<std::string>& names) {
  // Stays empty unless a built-in name appears in the list. The dereferences further down rely on
  // this loop testing for the same two names as they do.
  std::optional<audio::Audio> audio;
  for (const std::string& n : names)
    if (n == "f0" || n == "intensity") {
      audio = project.load_audio(bundle_id);
      break;
    }
  expr::Signals out;
  for (const std::string& n : names) {
    // A name listed twice is computed once.
    if (out.contains(n)) continue;
    // The built-in names are tested first, so a tier called "f0" or "intensity" is never read as a
    // signal here.
    if (n == "f0") out.emplace(n, f0_signal(*audio));
    else if (n == "intensity") out.emplace(n, intensity_signal(*audio));
    else out.emplace(n, tier_signal(project, bundle_id, n));
  }
  return out;
}

std::optional<std::vector<EvalInterval>> eval_intervals(Project& project, int64_t bundle_id,
                                                        std::string_view tier_name) {
  const std::optional<Tier> tier = project.tier_by_name(bundle_id, tier_name);
  // No tier and a tier without intervals are different answers: nullopt here, an empty vector
  // below. read_inputs depends on this to refuse a missing select tier yet accept an empty one.
  if (!tier) return std::nullopt;
  if (tier->type != TierType::Interval)
    fail(fmt::format("criterion tier {} must be an interval tier (is {})", base::quoted(tier_name),
                     tier->type.name()));
  std::vector<EvalInterval> out;
  for (corpus::Interval& iv : project.intervals(tier->id))
    out.push_back({iv.start_seconds, iv.end_seconds, std::move(iv.label)});
  return out;
}

// Evaluation finishes before the transaction opens, so a rule that fails to evaluate records no
// run. When it yields no proposals, the run is still recorded, the preview is emptied and 0 is
// returned.
uint64_t run_criterion(Project& project, int64_t criterion_id, int64_t bundle_id) {
  const Inputs in = read_inputs(project, criterion_id, bundle_id, "run");
  const std::vector<Proposal> proposals = evaluate(in.rule, in.select, in.within, in.overlaps, in.signals);
  // The run's record and its proposals land together: a run is never recorded as "ok" while its
  // proposals failed to be written.
  corpus::db::Transaction tx(project.conn());
  // The run is recorded first because its id is stamped on each proposal.
  const int64_t run_id = record_criterion_run(project, in.criterion, bundle_id);
  const uint64_t n = write_proposals(project, bundle_id, in.criterion.target_tier, proposals, run_id);
  tx.commit();
  return n;
}

int64_t record_criterion_run(Project& project, const Criterion& criterion, int64_t bundle_id) {
  nlohmann::json params;  // keys kept sorted
  // set_criterion can replace the body under the same id and name, so the digest is what shows
  // which text this run evaluated.
  params["body_sha256"] = base::sha256_hex(criterion.body);
  params["criterion_id"] = criterion.id;
  params["criterion_kind"] = criterion.kind;
  params["criterion_name"] = criterion.name;
  // Both rubric keys are set to null first, so they are present even when the project has no
  // rubric.
  params["rubric_id"] = nullptr;
  params["rubric_version"] = nullptr;
  if (const std::optional<corpus::Rubric> rubric = project.rubric()) {
    params["rubric_id"] = rubric->id;
    params["rubric_version"] = rubric->version;
  }
  corpus::ProcessingRunSpec spec;
  spec.bundle_id = bundle_id;
  spec.kind = corpus::ProcessingRunKind::CriterionRun;
  spec.processor_id = fmt::format("vonel.criteria.{}", criterion.kind);
  spec.parameters = base::json_text(params);
  // The status is written as ok before any proposal exists; in run_criterion the shared
  // transaction keeps that from outliving a failed write.
  spec.status = corpus::ProcessingRunStatus::Ok;
  return project.record_processing_run(spec);
}

uint64_t set_proposals(Project& project, int64_t bundle_id, std::string_view target_tier,
                       const std::vector<Proposal>& proposals, std::optional<int64_t> processing_run_id) {
  // The old proposals go only when every new one is in: a refused proposal leaves them as they were.
  corpus::db::Transaction tx(project.conn());
  // write_proposals opens no transaction itself, which lets run_criterion call it inside its own;
  // here the one just opened covers it.
  const uint64_t n = write_proposals(project, bundle_id, target_tier, proposals, processing_run_id);
  tx.commit();
  return n;
}

uint64_t clear_proposals(Project& project, int64_t bundle_id, std::string_view target_tier) {
  const std::optional<Tier> preview = project.tier_by_name(bundle_id, preview_tier_name(target_tier));
  if (!preview) return 0;
  // Counted before the delete, since afterwards nothing is left to count.
  const uint64_t n = preview->type == TierType::Point ? project.points(preview->id).size()
                                                      : project.intervals(preview->id).size();
  delete_rows(project, *preview);
  return n;
}

uint64_t accept_proposals(Project& project, int64_t bundle_id, std::string_view target_tier) {
  const std::optional<Tier> preview = project.tier_by_name(bundle_id, preview_tier_name(target_tier));
  if (!preview) return 0;
  // All or nothing: a proposal refused by the target tier's checks leaves the target tier and
  // the preview as they were, so that accepting again after a fix copies each proposal once.
  corpus::db::Transaction tx(project.conn());
  // The target takes the preview's type, so points are copied as points and spans as spans.
  const int64_t target = project.ensure_tier(bundle_id, target_tier, preview->type);
  uint64_t n = 0;
  corpus::AnnotationBatch batch(project);
  if (preview->type == TierType::Point) {
    for (corpus::Point& p : project.points(preview->id)) {
      corpus::PointSpec spec;
      spec.tier_id = target;
      spec.time_seconds = p.time_seconds;
      spec.label = std::move(p.label);
      // The run id travels with the copy, so an accepted annotation can still be traced to the run
      // that proposed it.
      spec.processing_run_id = p.processing_run_id;
      batch.add(std::move(spec));
      ++n;
    }
  } else {
    for (corpus::Interval& iv : project.intervals(preview->id)) {
      corpus::IntervalSpec spec;
      spec.tier_id = target;
      spec.start_seconds = iv.start_seconds;
      spec.end_seconds = iv.end_seconds;
      spec.label = std::move(iv.label);
      spec.processing_run_id = iv.processing_run_id;
      batch.add(std::move(spec));
      ++n;
    }
  }
  batch.commit();
  // The preview is emptied only after the batch has committed its copies; the outer commit then
  // makes both changes final together.
  delete_rows(project, *preview);
  tx.commit();
  return n;
}

// Works from the selected regions instead of proposals: it leaves the preview tier alone and
// records no processing run.
uint64_t generate_targets_from_criterion(Project& project, int64_t criterion_id, int64_t bundle_id) {
  const Inputs in = read_inputs(project, criterion_id, bundle_id, "generate targets");
  const std::vector<EvalInterval> regions = select_rois(in.rule, in.select, in.within, in.overlaps, in.signals);
  // The earlier targets go only when the new set is in.
  corpus::db::Transaction tx(project.conn());
  // Both ids must match, which spares other criteria's targets and this criterion's targets on
  // other bundles. With no regions selected, this delete is the only change.
  project.conn().execute("DELETE FROM target WHERE bundle_id = ?1 AND criterion_id = ?2", bundle_id, criterion_id);
  for (const EvalInterval& r : regions) {
    corpus::TargetSpec spec;
    spec.bundle_id = bundle_id;
    spec.start_seconds = r.start;
    spec.end_seconds = r.end;
    // The type is the name of the criterion's target tier, so criteria that share a tier also
    // share a target type; criterion_id tells them apart.
    spec.target_type = in.criterion.target_tier;
    spec.source = "criterion";
    spec.criterion_id = criterion_id;
    project.add_target(spec);
  }
  tx.commit();
  return regions.size();
}

}  // namespace vonel::criteria
