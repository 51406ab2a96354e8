/*
 * Loads both tiers' units from the project into plain vectors and passes them to the in-memory
 * comparison. compare_tiers checks bundle, type and settings before it reads any units; the frame
 * limit has to wait until they are loaded, since it depends on their latest end. agreement_summary
 * selects tiers by name and sends each pair through compare_tiers, so the same refusals apply
 * there.
 */
#include "agreement/tier_agreement.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "error/error.hpp"

namespace vonel::agreement {

using corpus::Tier;
using corpus::TierType;

void check_params(const AgreementParams& params) {
  const double tolerance = params.boundary_tolerance_seconds;
  // NaN needs its own test because NaN < 0 is false. An infinite tolerance passes.
  if (std::isnan(tolerance) || tolerance < 0)
    throw EngineError::corpus(fmt::format(
        "compare_tiers: boundary tolerance must be zero or more seconds, got {}", base::shortest(tolerance)));
  const double step = params.frame_step_seconds;
  if (!std::isfinite(step) || step <= 0)
    throw EngineError::corpus(fmt::format(
        "compare_tiers: frame step must be a finite number of seconds above zero, got {}", base::shortest(step)));
}

AgreementReport compare_tiers(corpus::Project& project, int64_t bundle_id, int64_t tier_a_id, int64_t tier_b_id,
                              const std::optional<AgreementParams>& params) {
  const Tier a = project.get_tier(tier_a_id);
  const Tier b = project.get_tier(tier_b_id);
  for (const Tier* t : {&a, &b})
    if (t->bundle_id != bundle_id)
      throw EngineError::corpus(fmt::format("compare_tiers: tier {} is not on bundle {}", t->id, bundle_id));
  if (!(a.type == b.type))
    throw EngineError::corpus(
        fmt::format("compare_tiers: tier types differ ({} vs {})", a.type.name(), b.type.name()));
  const AgreementParams settings = params.value_or(AgreementParams{});
  check_params(settings);

  if (a.type == TierType::Interval) {
    // Keeps the store's order: match ties go by index, and label_at takes the first segment that
    // contains a time.
    auto segments = [&](int64_t tier_id) {
      std::vector<Segment> out;
      for (corpus::Interval& i : project.intervals(tier_id))
        out.push_back({std::move(i.label), i.start_seconds, i.end_seconds});
      return out;
    };
    const std::vector<Segment> sa = segments(a.id);
    const std::vector<Segment> sb = segments(b.id);
    const double h = horizon(sa, sb);
    const double frames = frame_count(h, settings.frame_step_seconds);
    // Compared as doubles, since a tiny step can give a quotient too large for an integer count.
    // One hour at 0.010 s is 360000 frames and passes; 200000 s at 0.001 s is about 200 million,
    // above 2^27 = 134217728.
    if (frames > static_cast<double>(kMaxFrames))
      throw EngineError::corpus(fmt::format(
          "compare_tiers: a frame step of {} s over {} s makes {} frames, more than the limit of {}",
          base::shortest(settings.frame_step_seconds), base::shortest(h), base::shortest(frames), kMaxFrames));
    return compare_intervals(sa, sb, settings);
  }
  if (a.type == TierType::Point) {
    auto marks = [&](int64_t tier_id) {
      std::vector<Mark> out;
      for (corpus::Point& p : project.points(tier_id)) out.push_back({std::move(p.label), p.time_seconds});
      return out;
    };
    const std::vector<Mark> ma = marks(a.id);
    const std::vector<Mark> mb = marks(b.id);
    return compare_points(ma, mb, settings);
  }
  throw EngineError::corpus(
      fmt::format("compare_tiers: unsupported tier type {} (interval/point only)", a.type.name()));
}

std::vector<PairAgreement> agreement_summary(corpus::Project& project, int64_t bundle_id,
                                             std::string_view base_tier_name) {
  const std::string prefix = std::string(base_tier_name) + " [";
  struct Copy {
    std::string annotator;
    int64_t tier_id;
  };
  std::vector<Copy> copies;
  for (const Tier& t : project.tiers(bundle_id)) {
    const std::string_view name = t.name;
    // With base "phone" the prefix has 7 characters, so "phone [ann]" (11) yields 11 - 7 - 1 = 3
    // characters, "ann". A plain "phone" tier lacks the prefix and is left out.
    if (name.size() > prefix.size() && name.starts_with(prefix) && name.ends_with(']'))
      copies.push_back({std::string(name.substr(prefix.size(), name.size() - prefix.size() - 1)), t.id});
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& x, const Copy& y) {
    if (x.annotator != y.annotator) return x.annotator < y.annotator;
    // Two tiers of the same annotator stay separate copies in a fixed order, and are paired with
    // each other too.
    return x.tier_id < y.tier_id;
  });
  std::vector<PairAgreement> out;
  // Starting j after i takes each unordered pair once: 3 copies give 3 reports, fewer than 2 give
  // none.
  for (size_t i = 0; i < copies.size(); ++i)
    for (size_t j = i + 1; j < copies.size(); ++j)
      out.push_back({copies[i].annotator, copies[j].annotator,
                     compare_tiers(project, bundle_id, copies[i].tier_id, copies[j].tier_id, std::nullopt)});
  return out;
}

}  // namespace vonel::agreement
