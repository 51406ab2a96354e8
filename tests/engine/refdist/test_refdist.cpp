// Reference distributions below Python: the manifest writer against its reader (every field, the
// texts a basic string must escape, counts TOML cannot hold), the project.toml writer on every
// kind of value, and the sample statistics on values Python rarely hands over (infinities, NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <limits>
#include <string>

#include <toml++/toml.h>

#include "../corpus_support.hpp"
#include "base/toml_text.hpp"
#include "models/manifest.hpp"
#include "refdist/manifest.hpp"
#include "refdist/refdist.hpp"

namespace {

using corpus_test::error_of;
using vonel::ErrorKind;
namespace refdist = vonel::refdist;

// Both manifest tests start from this value. Its texts hold what a TOML basic string can't carry
// raw: quotes, a backslash, a newline, a bell and a DEL. A new field of the manifest needs a value
// here that differs from its default, or the round trip can't notice that the writer drops it.
refdist::RefdistManifest full_manifest() {
  refdist::RefdistManifest m;
  m.id = "id with \"quotes\" and \\";
  m.version = "1.0\n2";
  // The comma after \x7f also ends the hex escape, which would otherwise swallow any hex digit
  // that followed. The last two bytes are one UTF-8 letter and must come back as the same two
  // bytes.
  m.title = "tab\there, bell\a, del\x7f, \xc3\xa9";
  m.doi = "10.1/x";
  m.license = "MIT";
  m.citation = {{"A, B.", "C"}, -7, "J", "@article{k,\n  title={T}\n}"};
  // 9223372036854775807 is 2^63 - 1, the largest value a signed 64-bit TOML integer holds, so this
  // manifest must still be written; one more is refused in the test of counts below.
  m.population = {"en", "RP", {"f", "m"}, {"20-29"}, 0, 9223372036854775807ULL};
  m.measure = {refdist::MeasureKind::TargetZone, {"F1", "F2"}, "Hz", {"iy"}, "ctx", "LPC"};
  m.privacy = {"summary_only", 3, true};
  m.schema = {"../data/x.parquet", "long", {"F1", "F2", "phone"}};
  return m;
}

TEST(RefdistManifest, WrittenManifestsReadBackTheSame) {
  const refdist::RefdistManifest full = full_manifest();
  EXPECT_EQ(refdist::parse_manifest(refdist::write_manifest(full)), full);
  // With only id and version set, the rest must come back as the defaults, whether the writer
  // leaves those fields out or writes them.
  refdist::RefdistManifest bare;
  bare.id = "a";
  bare.version = "1";
  EXPECT_EQ(refdist::parse_manifest(refdist::write_manifest(bare)), bare);
}

TEST(RefdistManifest, CountsBeyondTomlIntegersAreNotWritten) {
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // would have different closure types and the braced list would not compile. The first count is
  // 2^63, one past the limit, and the second is the largest uint64_t.
  for (auto set : {+[](refdist::RefdistManifest& m) { m.population.n_tokens = 9223372036854775808ULL; },
                   +[](refdist::RefdistManifest& m) { m.privacy.min_n_per_subgroup = UINT64_MAX; }}) {
    // A fresh copy for each setter keeps exactly one count out of range, so the refusal can't come
    // from the other.
    refdist::RefdistManifest m = full_manifest();
    set(m);
    const vonel::EngineError e = error_of([&] { refdist::write_manifest(m); });
    EXPECT_EQ(e.kind(), ErrorKind::RefDist);
    // rfind with start 0 matches only at the front, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(e.text().rfind("cannot serialize manifest: ", 0), 0u) << e.text();
  }
}

TEST(RefdistManifest, KindForms) {
  // The argument is pasted in as raw TOML, so a string kind has to bring its own quotes. A kind
  // may be a bare name or a table with that name as its single key, holding an empty array or
  // table; a number inside, two keys or an unknown key are refused.
  const auto kind_of = [](const std::string& kind) {
    return refdist::parse_manifest("id = \"a\"\nversion = \"1\"\n[measure]\nkind = " + kind + "\n").measure.kind;
  };
  EXPECT_EQ(kind_of("\"summary_normative_range\""), refdist::MeasureKind::SummaryNormativeRange);
  EXPECT_EQ(kind_of("{ target_zone = [] }"), refdist::MeasureKind::TargetZone);
  EXPECT_EQ(kind_of("{ observed_distribution = {} }"), refdist::MeasureKind::ObservedDistribution);
  for (const char* bad : {"{ target_zone = 1 }", "{ target_zone = {}, observed_distribution = {} }", "1",
                          "{ zone = {} }", "[\"target_zone\"]"})
    EXPECT_EQ(error_of([&] { kind_of(bad); }).kind(), ErrorKind::RefDist) << bad;
}

// Both manifests are read by the one TOML record reader: a fault in the same place for the same
// reason reads the same, whichever file it is in.
TEST(RefdistManifest, FaultsAreDescribedAsModelManifestFaultsAre) {
  // Only the text up to the first ": " is cut, so a later one, as in "invalid type: integer",
  // stays in the compared part.
  const auto fault = [](const std::string& text, bool model) {
    const std::string e = error_of([&] {
                            if (model)
                              vonel::models::parse_model_manifest(text);
                            else
                              refdist::parse_manifest(text);
                          }).text();
    return e.substr(e.find(": ") + 2);  // without "invalid model.toml: " / "invalid refdist.toml: "
  };
  // A dotted key nests tables without any brackets: x and 300 times k make 301 parts, the last of
  // which names the value, so 300 tables lie below the root, over the limit of 256.
  std::string dotted = "id = \"a\"\nversion = \"1\"\nx";
  for (int i = 0; i < 300; ++i) dotted += ".k";
  dotted += " = 1\n";
  // Each expected text is a fragment to be found in the message, not the whole of it. In the first
  // case the caret stands at column 6 because "id = " fills columns 1 to 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id = 5\nversion = \"1\"\n",
       "TOML parse error at line 1, column 6\n  |\n1 | id = 5\n  |      ^\ninvalid type: integer `5`, expected a string"},
      {"id = \"a\"\n", "TOML parse error at line 1, column 1\n  |\n1 | id = \"a\"\n  | ^\nmissing field `version`"},
      {"id = \"a\"\nversion = 1e300\n", "invalid type: floating point `1" + std::string(300, '0') +
                                              ".0`, expected a string"},
      {"id = \"a\"\nversion = \"1\"\ncitation = [[], 1, 2, 3, 4, 5]\n", "invalid length 6, expected struct "},
      {dotted, "tables nest deeper than 256 levels"},
      {"id = [\n", "TOML parse error at line 1, column 8\n"},
  };
  for (const auto& [text, expected] : cases) {
    const std::string from_model = fault(text, true);
    EXPECT_NE(from_model.find(expected), std::string::npos) << from_model;
    if (expected.rfind("invalid length", 0) == 0) continue;  // the record names differ
    // The model's message has already been matched with the fragment, so equality here holds the
    // refdist message to it too, along with all the text around it.
    EXPECT_EQ(fault(text, false), from_model) << text;
  }
}

TEST(ProjectTomlText, EveryValueKindReadsBackTheSame) {
  const std::string source = R"(top = "x"
"odd key" = 1
"" = 2
neg = -0.0
tiny = 1e-300
huge = 1.7976931348623157e308
inf = -inf
nan = nan
day = 2024-02-29
at = 07:32:00.5
local = 1979-05-27T07:32:00
offset = 1979-05-27T07:32:00-08:00
nested = [[1, 2], ["a"], [{ x = true }], []]
[a.b."c d"]
e = "\u0001\\"
[a]
z = 1
[empty]
)";
  const toml::table original = toml::parse(source);
  const std::string written = vonel::base::toml_text::document(original);
  const toml::table again = toml::parse(written);
  // toml++ compares NaN as unequal, so compare the documents written from each instead
  EXPECT_EQ(vonel::base::toml_text::document(again), written);
  // Comparing the two written documents can't reveal a key the writer dropped, since both would
  // lack it. The size covers the top level, and the lookups below check single values.
  EXPECT_EQ(again.size(), original.size());
  EXPECT_TRUE(std::isnan(*again["nan"].value<double>()));
  // -0.0 equals 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(*again["neg"].value<double>()));
  EXPECT_EQ(*again["huge"].value<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(again["a"]["b"]["c d"]["e"].value<std::string>(), "\x01\\");
  // A table without keys leaves no trace but its header.
  EXPECT_NE(written.find("\n[empty]\n"), std::string::npos);
  EXPECT_NE(written.find("\"odd key\" = 1\n"), std::string::npos);
}

TEST(SampleStatistics, NonFiniteSamples) {
  const double inf = INFINITY, nan = NAN;
  EXPECT_FALSE(refdist::Summary::from_samples(std::vector<double>{nan, nan}));
  EXPECT_FALSE(refdist::Histogram::from_samples(std::vector<double>{nan}, 3));
  EXPECT_FALSE(refdist::Histogram::from_samples(std::vector<double>{1.0}, 0));

  // The NaN is dropped and the infinity kept, so the sorted samples are -inf, 1, 2 and the median
  // is the one at index (3 - 1) * 0.5 = 1.
  const auto s = refdist::Summary::from_samples(std::vector<double>{nan, 2.0, -inf, 1.0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->n, 3u);
  EXPECT_EQ(s->min, -inf);
  EXPECT_EQ(s->max, 2.0);
  EXPECT_EQ(s->p50, 1.0);

  // Bins span the finite samples; an infinity has no bin, as a NaN has none.
  const auto h = refdist::Histogram::from_samples(std::vector<double>{0.0, inf, 1.0, nan, -inf}, 4);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->edges, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  // 1.0 lies on the last edge and counts in the last bin, which is therefore closed at both ends.
  EXPECT_EQ(h->counts, (std::vector<uint64_t>{1, 0, 0, 1}));
  EXPECT_FALSE(refdist::Histogram::from_samples(std::vector<double>{inf, -inf, nan}, 4));
}

TEST(SampleStatistics, LongListsSortLikeShortOnes) {
  // Values of every sign and scale, zeros of both signs, subnormals and infinities, some repeated.
  std::vector<double> samples;
  // A fixed seed and unsigned arithmetic that wraps at 2^64 give the same lists on every run.
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, which a double holds exactly; dividing by 2^53 gives a value from
    // 0 up to but not including 1.
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    const int scale = static_cast<int>(state % 7);
    // The exponent runs from -150 to 150 in steps of 50. Squares then stay near 1e300 at most, so
    // the sum of squares below doesn't overflow.
    const double v = (unit - 0.5) * std::pow(10.0, scale * 50 - 150);
    samples.push_back(i % 997 == 0 ? -0.0 : i % 1009 == 0 ? 4.9e-324 : v);
  }
  samples.insert(samples.end(), samples.begin(), samples.begin() + 100);
  std::vector<double> with_infinities = samples;
  with_infinities.push_back(INFINITY);
  with_infinities.push_back(-INFINITY);
  // Bunched values with many repeats (a few to each bucket of value), -0 the least of them.
  std::vector<double> bunched;
  for (int i = 0; i < 30000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    // Rounding leaves at most 4001 different values, 0.125 apart from 0.001 upwards, so the zeros
    // are the least of the list.
    bunched.push_back(i % 101 == 0 ? -0.0 : i % 103 == 0 ? 0.0 : std::round(unit * unit * 4000.0) / 8.0 + 1e-3);
  }

  for (const std::vector<double>& list : {samples, with_infinities, bunched}) {
    std::vector<double> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    const auto s = refdist::Summary::from_samples(list);
    ASSERT_TRUE(s);
    const size_t n = sorted.size();
    double sum = 0;
    for (double v : sorted) sum += v;
    const double mean = sum / static_cast<double>(n);
    if (std::isnan(mean)) {
      EXPECT_TRUE(std::isnan(s->mean));  // inf - inf
    } else {
      EXPECT_EQ(s->mean, mean);  // the same sums in the same order
      double squares = 0;
      for (double v : sorted) squares += (v - mean) * (v - mean);
      EXPECT_EQ(s->sd, std::sqrt(squares / static_cast<double>(n - 1)));
    }
    EXPECT_EQ(s->min, sorted.front());
    // Only the bunched list gets here, as the others start with a negative value. std::sort takes
    // -0 and 0 as equal, so the sign needs its own test.
    if (sorted.front() == 0.0) {
      EXPECT_TRUE(std::signbit(s->min));  // every list holds a -0: it sorts before 0
    }
    EXPECT_EQ(s->max, sorted.back());
    for (const auto& [q, got] : {std::pair{0.05, s->p5}, {0.25, s->p25}, {0.5, s->p50}, {0.75, s->p75}}) {
      const double p = static_cast<double>(n - 1) * q;
      const size_t lo = static_cast<size_t>(std::floor(p)), hi = static_cast<size_t>(std::ceil(p));
      const double f = p - std::floor(p);
      // Percentiles interpolate between neighbours: 30000 values and q = 0.05 give position
      // 1499.95, so 0.05 of sorted[1499] plus 0.95 of sorted[1500]. A whole position takes the
      // sample itself.
      EXPECT_EQ(got, lo == hi ? sorted[lo] : (1 - f) * sorted[lo] + f * sorted[hi]) << q;
    }
  }
}

TEST(SampleStatistics, AsciiFoldingOnly) {
  EXPECT_TRUE(refdist::ascii_equal_ignore_case("Hz-AZ_az", "hZ-az_AZ"));
  // The second bytes, 0x89 and 0xa9, differ by 0x20 just as ASCII cases do, so folding by that bit
  // alone would wrongly match them. The pairs in the next check are 0x20 apart too.
  EXPECT_FALSE(refdist::ascii_equal_ignore_case("\xc3\x89", "\xc3\xa9"));  // E acute, e acute
  EXPECT_FALSE(refdist::ascii_equal_ignore_case("@[", "`{"));              // neighbours of A-Z, a-z
  EXPECT_FALSE(refdist::ascii_equal_ignore_case("a", "a "));
}

}  // namespace
