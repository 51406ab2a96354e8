// Tiers and annotations through corpus::Project, for what Python does not reach: the type
// vocabulary, ensure_tier / tier_by_name, trimming, dense sidecars on delete, rows altered outside
// the engine.
#include <gtest/gtest.h>

#include <fstream>

#include "corpus/project.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
using vonel::corpus::Project;
using vonel::corpus::TierSpec;
using vonel::corpus::TierType;
namespace corpus = vonel::corpus;
namespace fs = std::filesystem;
using corpus_test::error_of;

namespace {

// Every tier made through the helper goes to bundle 1, so these tests count on the base fixture's
// bundle having that id. The helper returns the new tier's id, which the tests pass on to the
// calls under test.
class TierTest : public corpus_test::ProjectWithBundle {
 protected:
  int64_t tier(const char* name, TierType type) { return p().add_tier(TierSpec::make(1, name, type)); }
};

}  // namespace

TEST(TierTypeTest, TextsNamesAndClasses) {
  const char* texts[] = {"interval", "point", "reference", "continuous_numeric", "continuous_vector",
                         "categorical_sampled"};
  const char* names[] = {"Interval", "Point", "Reference", "ContinuousNumeric", "ContinuousVector",
                         "CategoricalSampled"};
  for (int i = 0; i < 6; ++i) {
    // The index doubles as the expected enum value, so both arrays must stay in numeric order.
    // Values 0 to 2 are the sparse types and 3 to 5 the dense ones, which is why is_dense is
    // compared with i >= 3.
    TierType t = TierType::from_str(texts[i]);
    EXPECT_EQ(t.value(), i);
    EXPECT_EQ(t.text(), texts[i]);
    EXPECT_EQ(t.name(), names[i]);
    EXPECT_EQ(t.is_dense(), i >= 3);
  }
  EXPECT_EQ(TierType(TierType::Point).annotation_table(), "annotation_point");
  // Parsing is exact: the display name "Interval", a leading space, a plural and an empty text all
  // fail. The message repeats the input unchanged, so for the empty text it ends right after the
  // colon and space.
  for (const char* bad : {"Interval", " interval", "intervals", ""}) {
    EngineError e = error_of([&] { TierType::from_str(bad); });
    EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    EXPECT_EQ(e.text(), std::string("unknown tier type: ") + bad);
  }
}

TEST_F(TierTest, AddTierWithoutTypeWritesNothing) {
  TierSpec spec;
  spec.bundle_id = 1;
  spec.name = "words";
  EXPECT_EQ(error_of([&] { p().add_tier(spec); }).display(), "corpus error: TierSpec.type is required");
  // The refusal comes before any row is left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tier"), 0);
}

TEST_F(TierTest, EnsureTierFindsByExactNameAndRefusesAnotherType) {
  const int64_t words = p().ensure_tier(1, "words", TierType::Interval);
  // A second call with the same name and type returns the existing id and adds no row.
  EXPECT_EQ(p().ensure_tier(1, "words", TierType::Interval), words);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tier"), 1);
  // Lookup folds neither case nor surrounding spaces. That is why ensure_tier below creates
  // "Words" as a second tier next to "words".
  EXPECT_FALSE(p().tier_by_name(1, "Words"));
  EXPECT_FALSE(p().tier_by_name(1, " words"));
  EXPECT_NE(p().ensure_tier(1, "Words", TierType::Interval), words);

  tier("beats", TierType::Point);
  // A name that exists with another type is an error; the tier is neither converted nor returned.
  // The message uses the display names, "Point" and not "point". The final count of 3 is "words",
  // "Words" and "beats".
  EngineError e = error_of([&] { p().ensure_tier(1, "beats", TierType::Interval); });
  EXPECT_EQ(e.display(), "corpus error: tier \"beats\" exists with type Point, expected Interval");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tier"), 3);
}

TEST_F(TierTest, RenameTrimsUnicodeWhiteSpace) {
  const int64_t t = tier("words", TierType::Interval);
  // Strips an ideographic space, a no-break space and a plain space in front, and a tab and a line
  // separator behind. The space inside the name stays.
  p().rename_tier(t, "\u3000\u00a0 new name\t\u2028");
  EXPECT_EQ(p().get_tier(t).name, "new name");
  p().rename_tier(t, "caf\u00e9");  // a multi-byte character at the end is not trimmed
  EXPECT_EQ(p().get_tier(t).name, "caf\u00e9");
  // A name made only of white space is empty once trimmed, so it is refused and the previous name
  // remains stored.
  EXPECT_EQ(error_of([&] { p().rename_tier(t, " \t\u2003\n"); }).display(),
            "corpus error: tier name must not be empty");
  EXPECT_EQ(p().get_tier(t).name, "caf\u00e9");
  EXPECT_EQ(error_of([&] { p().rename_tier(99, "x"); }).display(), "corpus error: no tier with id 99");
}

TEST_F(TierTest, DeleteTierRemovesSidecarRowAndFile) {
  const int64_t dense = tier("f0", TierType::ContinuousNumeric);
  const int64_t gone = tier("energy", TierType::ContinuousNumeric);
  // An output stream does not create directories, so the folder has to exist before the sidecar
  // file is written.
  fs::create_directories(p().root() / "signals/derived");
  const fs::path file = p().root() / "signals/derived/f0.parquet";
  std::ofstream(file) << "x";
  // The sidecar rows are inserted directly through SQL. Only the first names a file that is on
  // disk; the second prepares the case of a missing file.
  p().conn().execute("INSERT INTO derived_signal (tier_id, relative_path, n_frames, dtype) VALUES "
                     "(?1, 'signals/derived/f0.parquet', 1, 'f64'), (?2, 'signals/derived/none.parquet', 1, 'f64')",
                     dense, gone);
  p().delete_tier(dense);
  EXPECT_FALSE(fs::exists(file));
  // A sidecar file that is already gone does not stop the delete.
  p().delete_tier(gone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM derived_signal"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tier"), 0);
  // Each of the two deletes also leaves an audit entry for its sidecar row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE table_name = 'derived_signal' AND op = 'delete'"), 2);

  EngineError e = error_of([&] { p().delete_tier(42); });
  EXPECT_EQ(e.display(), "corpus error: no tier with id 42");
  // A failed delete must not leave its transaction open, or later statements on this connection
  // would run inside it.
  EXPECT_FALSE(p().conn().in_transaction());
}

TEST_F(TierTest, AStoredTypeTheEngineDoesNotKnowFailsTheRead) {
  tier("ok", TierType::Point);
  // The table's check constraint would reject 'spline', so checking is off for this one insert and
  // back on afterwards.
  p().conn().execute_batch("PRAGMA ignore_check_constraints = ON; "
                           "INSERT INTO tier (bundle_id, name, type) VALUES (1, 'odd', 'spline'); "
                           "PRAGMA ignore_check_constraints = OFF;");
  EngineError e = error_of([&] { p().tiers(1); });
  // One bad row fails the whole list, although "ok" is valid. The kind is Sqlite here, while
  // calling from_str directly gives Corpus; the parser's text is still contained in the message.
  EXPECT_EQ(e.kind(), ErrorKind::Sqlite);
  EXPECT_NE(e.text().find("unknown tier type: spline"), std::string::npos) << e.text();
}

TEST_F(TierTest, CardinalityRefusesATableOutsideTheAnnotationTables) {
  const corpus::Tier t = p().get_tier(tier("words", TierType::Interval));
  // A table name cannot be a bound SQL parameter, so the function checks the name it is given. A
  // wrong one raises an assertion failure.
  EXPECT_THROW(p().enforce_cardinality(t, "tier; DROP TABLE tier", std::nullopt), vonel::AssertionFailure);
}

TEST_F(TierTest, StatusValidationComesBeforeTheLabelAndListsTheDefinedValues) {
  p().set_rubric("r", 1, std::nullopt);
  // The expected list below is ordered by sort order, not by position here: q"x has 0 and comes
  // first. The two that share 1 appear as ok, unsure, the reverse of the order given.
  p().set_rubric_statuses({{"unsure", std::nullopt, 1}, {"ok", std::nullopt, 1}, {"q\"x", std::nullopt, 0}});
  p().set_rubric_tier("phones", std::nullopt, true);
  p().set_controlled_vocabulary("phones", {{"a", std::nullopt, 0}});
  // Both the label and the status are invalid here, and only the status is reported. The quote
  // inside q"x is escaped in the list.
  EXPECT_EQ(error_of([&] { p().validate_annotation("phones", "b", "maybe"); }).display(),
            "corpus error: annotation status \"maybe\" is not defined in the rubric (defined: "
            "[\"q\\\"x\", \"ok\", \"unsure\"])");
  EXPECT_EQ(error_of([&] { p().validate_annotation("phones", "b", "ok"); }).display(),
            "corpus error: label \"b\" is not in the closed controlled vocabulary for tier \"phones\"");
  // An empty or absent label passes even a closed vocabulary, and an absent status passes although
  // statuses are defined. "words" has no rubric entry, so its labels are unrestricted.
  p().validate_annotation("phones", "", "ok");
  p().validate_annotation("phones", std::nullopt, std::nullopt);
  p().validate_annotation("words", "anything", std::nullopt);
}
