// Tier agreement on a project: two tiers of one bundle compared, and every pair of the
// per-annotator copies of a tier ("phone [ann]", "phone [bob]" ... as the annotator-package
// import names them) compared in turn. Both read through the corpus store and write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agreement/agreement.hpp"
#include "corpus/project.hpp"

namespace vonel::agreement {

// One annotator pair of an agreement summary.
struct PairAgreement {
  std::string annotator_a;
  std::string annotator_b;
  AgreementReport report;
};

// Refuses, as a Corpus error, a boundary tolerance that is NaN or negative and a frame step that
// is not a finite positive number: either would quietly give a meaningless report (0 within
// tolerance, no frame grid).
void check_params(const AgreementParams& params);

// Compares two interval tiers or two point tiers of the bundle (the default settings when
// `params` is absent). Refused: a tier on another bundle, tiers of different types or of another
// type, settings that check_params refuses, and a frame grid of more than kMaxFrames frames.
AgreementReport compare_tiers(corpus::Project& project, int64_t bundle_id, int64_t tier_a_id, int64_t tier_b_id,
                              const std::optional<AgreementParams>& params);

// Every pair of the bundle's tiers named `base_tier_name` + " [" + annotator + "]", by annotator
// in byte order (then tier id), compared with the default settings; the first failing pair fails
// the whole summary.
std::vector<PairAgreement> agreement_summary(corpus::Project& project, int64_t bundle_id,
                                             std::string_view base_tier_name);

}  // namespace vonel::agreement
