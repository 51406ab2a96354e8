// Model ids, store paths, version order, manifests and the speech-segment merger: the pure parts
// of model resolution and voice activity, without a runtime or a network.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "corpus_support.hpp"
#include "error/error.hpp"
#include "ml/runtime.hpp"
#include "ml/vad.hpp"
#include "models/hub.hpp"
#include "models/manifest.hpp"
#include "models/store.hpp"

namespace {

using namespace vonel;

// Feeds literal inputs to functions of model handling and voice activity and compares their
// results, mostly from tables of cases. The helper here builds frames stamped with the centres of
// 32 ms windows, 0.016 s, 0.048 s and so on, and flattens the merged segments to start and end
// pairs. Manifest faults pass through a second helper that turns the thrown error into text. The
// library search alone touches the disk, inside a temporary directory.
std::vector<std::pair<double, double>> segments(const std::vector<float>& probs, float threshold) {
  ml::VadResult frames;
  for (size_t i = 0; i < probs.size(); ++i) frames.push_back({0.016 + 0.032 * static_cast<double>(i), probs[i]});
  std::vector<std::pair<double, double>> out;
  for (const ml::SpeechSegment& s : ml::speech_segments(frames, threshold)) out.emplace_back(s.start, s.end);
  return out;
}

TEST(SpeechSegments, RunsOfWindowsAtOrAboveTheThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> probs;
    float threshold;
    std::vector<std::pair<double, double>> expected;
  };
  // Window i covers 0.032 * i to 0.032 * (i + 1). In the first row windows 1 and 2 merge into
  // 0.032 to 0.096, and window 4 gives 0.128 to 0.160, so a run still open at the end of the input
  // is closed too.
  const std::vector<Case> cases = {
      {{0.1f, 0.6f, 0.7f, 0.2f, 0.9f}, 0.5f, {{0.032, 0.096}, {0.128, 0.160}}},
      {{0.5f, 0.4f}, 0.5f, {{0.0, 0.032}}},           // equal counts; the first starts at 0
      {{0.9f, nan, 0.9f}, 0.0f, {{0.0, 0.032}, {0.064, 0.096}}},  // NaN never is speech
      {{}, 0.5f, {}},
      {{0.2f, 0.3f}, 0.5f, {}},
  };
  for (const Case& c : cases) {
    const auto got = segments(c.probs, c.threshold);
    // Asserted, not just expected, because the loop indexes both lists.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-12);
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-12);
    }
  }
}

TEST(ModelStore, VersionsCompareByNumericComponents) {
  // A version that only adds a component sorts later, and a numeric component sorts before a
  // textual one. "1.01" and "1.1" have equal numbers but still do not tie. The last pair exceeds
  // 64 bits, so numbers must be compared without overflow.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"0.9.0", "0.10.0"}, {"0.10.0", "0.10.0.1"}, {"1.9", "1.10"}, {"2.0", "v1"},
      {"1.0-rc", "1.0-rc2"}, {"1.01", "1.1"}, {"99999999999999999999", "100000000000000000000"},
  };
  for (const auto& [a, b] : ascending) {
    EXPECT_TRUE(models::version_less(a, b)) << a << " < " << b;
    // The reversed check makes the order strict; a comparison that is true both ways would break
    // sorting.
    EXPECT_FALSE(models::version_less(b, a)) << b << " < " << a;
  }
  EXPECT_FALSE(models::version_less("1.0", "1.0"));
}

TEST(ModelStore, OnlyRelativePathsInsideTheStoreAreSafe) {
  // Only a whole component of dots is refused, so "..a" passes.
  for (const char* ok : {"a", "vonel/silero-vad", "b@c", "1.0", "dir/model.onnx", "..a"})
    EXPECT_TRUE(models::is_safe_relative(ok)) << ok;
  // Besides dots and a leading slash, an empty component is refused, whether it comes from a
  // double or a trailing slash.
  for (const char* bad : {"", "..", "a/../b", "/abs", "a//b", "a/", "./a", "a/."})
    EXPECT_FALSE(models::is_safe_relative(bad)) << bad;
  // The explicit length keeps the zero byte in the string; built from a plain literal it would end
  // after "a".
  EXPECT_FALSE(models::is_safe_relative(std::string("a\0b", 3)));
  EXPECT_FALSE(models::is_safe_relative("a/b", /*single=*/true));
}

TEST(HubIds, PartsRevisionAndAddress) {
  // The last @ starts the revision, so an earlier one stays in the file name.
  const auto id = models::parse_hub_id("o/n/f@r@x");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->org, "o");
  EXPECT_EQ(id->name, "n");
  EXPECT_EQ(id->file, "f@r");
  EXPECT_EQ(id->revision, "x");
  const auto nested = models::parse_hub_id("o/n/dir/model.onnx");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->file, "dir/model.onnx");
  EXPECT_EQ(nested->revision, "main");
  for (const char* bad : {"o/n", "o//f", "/n/f", "o/n/", "o/n@r/f"}) EXPECT_FALSE(models::parse_hub_id(bad)) << bad;
  // an empty revision parses; the cache refuses it as a path part
  EXPECT_EQ(models::parse_hub_id("o/n/f@")->revision, "");

  // The slashes of the file stay path separators, while those of the revision become %2F, so that
  // the revision fills a single path segment.
  const models::HubId spaced{"my org", "n", "sub dir/a+b.onnx", "refs/pr/1"};
  EXPECT_EQ(models::hub_file_url("https://hub.test", spaced),
            "https://hub.test/my%20org/n/resolve/refs%2Fpr%2F1/sub%20dir/a%2Bb.onnx");
}

// Returns the text of the error, or an empty string when the manifest parses. Exceptions of other
// types pass through and fail the test.
std::string manifest_error(const std::string& text) {
  try {
    models::parse_model_manifest(text);
  } catch (const EngineError& e) {
    return e.text();
  }
  return "";
}

TEST(Manifest, FieldsDefaultsAndThePositionalForm) {
  // The unknown key and the unknown table must be ignored. Of the input fields only n_mels is
  // given, so the others show their defaults.
  const models::ModelManifest m = models::parse_model_manifest(
      "id = \"x\"\nversion = \"1\"\nextra = 3\n[model]\nkind = \"embedding\"\nfile = \"m.onnx\"\n"
      "[input]\nrepresentation = \"log_mel\"\nn_mels = 64\n[unknown]\na = 1\n");
  EXPECT_EQ(m.id, "x");
  EXPECT_EQ(m.model.kind, "embedding");
  EXPECT_EQ(m.input.n_mels_or_default(), 64u);
  EXPECT_EQ(m.input.n_fft_or_default(), 400u);
  EXPECT_EQ(m.input.sample_rate_or_default(), 16000u);
  EXPECT_FALSE(m.license);
  // a table given as an array of its values in field order
  const models::ModelManifest p =
      models::parse_model_manifest("id = \"x\"\nversion = \"1\"\nmodel = [\"vad\", \"onnx\", \"w.onnx\"]\n");
  EXPECT_EQ(p.model.kind, "vad");
  EXPECT_EQ(p.model.file, "w.onnx");
  EXPECT_FALSE(p.model.url);
}

TEST(Manifest, FaultsNameTheirPlaceAndReason) {
  // Numbers are not converted to fit: 16000.0 is refused although it is whole, 70000 exceeds the
  // 65535 of 16 bits, and -1 is refused for an unsigned field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id = \"x\"\n", "missing field `version`"},
      {"id = \"x\"\nversion = \"1\"\n[input]\nsample_rate_hz = 16000.0\n",
       "invalid type: floating point `16000.0`, expected u32"},
      {"id = \"x\"\nversion = \"1\"\n[input]\nchannels = 70000\n", "invalid value: integer `70000`, expected u16"},
      {"id = \"x\"\nversion = \"1\"\n[input]\nn_fft = -1\n", "invalid value: integer `-1`, expected usize"},
      {"id = 5\nversion = \"1\"\n", "invalid type: integer `5`, expected a string"},
      {"id = \"x\"\nversion = \"1\"\nmodel = \"vad\"\n", "invalid type: string \"vad\", expected struct ModelSpec"},
  };
  for (const auto& [text, reason] : cases) {
    const std::string e = manifest_error(text);
    // rfind with position 0 tests for a prefix. The line and column that follow differ by case, so
    // only the start and the end are compared here.
    EXPECT_EQ(e.rfind("invalid model.toml: TOML parse error at line ", 0), 0u) << e;
    EXPECT_EQ(e.substr(e.size() - reason.size()), reason) << e;
  }
  // The position is that of the value, counted from 1: "sample_rate_hz = " takes 17 characters, so
  // 16000.0 starts in column 18.
  EXPECT_NE(manifest_error("id = \"x\"\nversion = \"1\"\n[input]\nsample_rate_hz = 16000.0\n")
                .find("at line 4, column 18"),
            std::string::npos);
}

TEST(OrtLibrary, TheRuntimeInAnOnnxruntimePackagesCapiDirectory) {
  corpus_test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path capi = dir.path() / "onnxruntime" / "capi";
  EXPECT_EQ(ml::ort_library_in_package(dir.path() / "onnxruntime"), std::nullopt);  // no capi/
  fs::create_directories(capi);
  // Names that resemble the runtime library or sit beside it must not be taken for it.
  for (const char* name : {"libonnxruntime_providers_shared.so", "libonnxruntime_providers_shared.dylib",
                           "onnxruntime_pybind11_state.so", "__init__.py"})
    std::ofstream(capi / name) << "x";
  EXPECT_EQ(ml::ort_library_in_package(dir.path() / "onnxruntime"), std::nullopt);
#if defined(__APPLE__)
  const std::vector<const char*> runtimes = {"libonnxruntime.1.22.0.dylib", "libonnxruntime.1.32.0.dylib"};
#else
  const std::vector<const char*> runtimes = {"libonnxruntime.so.1.22.0", "libonnxruntime.so.1.32.0"};
#endif
  // Its name would rank above 1.32.0 where libraries end in .so and a version, so it would win
  // there if directories were not skipped.
  fs::create_directories(capi / "libonnxruntime.so.9");  // a directory is no library
  for (const char* name : runtimes) std::ofstream(capi / name) << "x";
  // The list above is in ascending order, so its last entry is the highest version, which has to
  // be chosen.
  EXPECT_EQ(ml::ort_library_in_package(dir.path() / "onnxruntime"), capi / runtimes.back());
}

}  // namespace
