/*
 * Maps processor ids to the published works behind their methods through a table fixed at compile
 * time. citation_for finds one id, cited_processors lists the whole table in short form, and
 * citations goes through the runs recorded for a bundle and collects what citation_for finds for
 * them. Rows point to shared Work constants, so a work used by several processors is written once.
 */
#include "citation/citation.hpp"

#include <set>

namespace vonel::citation {

namespace {

// Plain pointers to string literals keep the type usable in constexpr data; the strings last as
// long as the program.
struct Work {
  const char* reference;
  const char* doi;  // nullptr: the work has none
};

constexpr Work kAllen1977{
    "Allen, J. B. (1977). Short term spectral analysis, synthesis, and modification by discrete Fourier "
    "transform. IEEE Trans. Acoust. Speech Signal Process. 25(3): 235\u2013238.",
    "10.1109/TASSP.1977.1162950"};
constexpr Work kDavisMermelstein1980{
    "Davis, S. B. & Mermelstein, P. (1980). Comparison of parametric representations for monosyllabic word "
    "recognition in continuously spoken sentences. IEEE Trans. Acoust. Speech Signal Process. 28(4): "
    "357\u2013366.",
    "10.1109/TASSP.1980.1163420"};
constexpr Work kMakhoul1975{"Makhoul, J. (1975). Linear prediction: A tutorial review. Proc. IEEE 63(4): 561\u2013580.",
                            "10.1109/PROC.1975.9792"};
constexpr Work kMcCandless1974{
    "McCandless, S. S. (1974). An algorithm for automatic formant extraction using linear prediction spectra. "
    "IEEE Trans. Acoust. Speech Signal Process. 22(2): 135\u2013141.",
    "10.1109/TASSP.1974.1162572"};
constexpr Work kMarkel1972{
    "Markel, J. D. (1972). Digital inverse filtering \u2014 a new tool for formant trajectory estimation. IEEE "
    "Trans. Audio Electroacoust. 20(2): 129\u2013137.",
    "10.1109/TAU.1972.1162366"};
constexpr Work kBoersma1993{
    "Boersma, P. (1993). Accurate short-term analysis of the fundamental frequency and the harmonics-to-noise "
    "ratio of a sampled sound. Proceedings of the Institute of Phonetic Sciences 17: 97\u2013110.",
    nullptr};

struct Entry {
  std::string_view processor_id;
  // Dereferenced without a null test, so a row must point to a Work.
  const Work* work;
};

// Ids are compared whole, so a new variant of a processor needs its own row. The order here is the
// order of cited_processors, and with a repeated id citation_for would use the first row.
constexpr Entry kTable[] = {
    {"vonel.dsp.stft", &kAllen1977},
    {"vonel.dsp.spectrogram", &kAllen1977},
    {"vonel.dsp.mfcc", &kDavisMermelstein1980},
    {"vonel.dsp.lpc.burg", &kMakhoul1975},
    {"vonel.dsp.formants.burg", &kMcCandless1974},
    {"vonel.dsp.formants.autocorrelation", &kMarkel1972},
    {"vonel.dsp.pitch.autocorrelation", &kBoersma1993},
    {"vonel.dsp.pitch.windowed_autocorrelation", &kBoersma1993},
};

}  // namespace

std::optional<Citation> citation_for(std::string_view processor_id) {
  for (const Entry& e : kTable) {
    if (e.processor_id != processor_id) continue;
    std::optional<std::string> doi;
    // Building a std::string from a null pointer is undefined, so a work without a DOI leaves the
    // optional empty.
    if (e.work->doi) doi = e.work->doi;
    return Citation{std::string(processor_id), e.work->reference, std::move(doi)};
  }
  return std::nullopt;
}

std::string cited_processors() {
  std::string out;
  for (const Entry& e : kTable) {
    const std::string_view reference = e.work->reference;
    // The authors and the year: the reference up to the parenthesis after the year.
    if (!out.empty()) out += '\n';
    // Keeps the text through the first closing parenthesis, so a reference needs its year as the
    // first thing in parentheses: one that begins with authors and `(1977). Short term` is cut
    // after `(1977)`. With no parenthesis at all, npos + 1 wraps to 0 and nothing follows the
    // colon.
    out += std::string(e.processor_id) + ": " + std::string(reference.substr(0, reference.find(')') + 1));
  }
  return out;
}

// Citations come in the order in which their processors first appear among the runs. Two
// processors that share a work give two entries, since duplicates are judged by id.
std::vector<Citation> citations(corpus::Project& project, int64_t bundle_id) {
  std::vector<Citation> out;
  std::set<std::string> seen;
  for (const corpus::ProcessingRunRow& run : project.processing_runs(bundle_id)) {
    // insert reports false for an id met before. Ids without a citation are remembered too, so
    // each is looked up once.
    if (!seen.insert(run.processor_id).second) continue;
    // A processor without a row is passed over silently, so the result can be empty even when runs
    // exist.
    if (std::optional<Citation> c = citation_for(run.processor_id)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace vonel::citation
