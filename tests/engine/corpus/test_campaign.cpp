// Campaign internals that Python reaches only indirectly: the seeded shuffle behind random
// assignment, the rubric snapshot document (reader and writer), and copying a rubric into
// another project, which only annotator-package export calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../corpus_support.hpp"
#include "corpus/campaign.hpp"
#include "corpus/rubric_snapshot.hpp"

using corpus_test::error_of;
using corpus_test::ProjectWithBundle;
using corpus_test::TempDir;
using vonel::corpus::Project;
using vonel::corpus::RubricSnapshot;
using vonel::corpus::RubricTierSnapshot;
using vonel::corpus::StatusDef;
using vonel::corpus::VocabEntry;

namespace {

// ---- seeded shuffle ------------------------------------------------------------------------------

struct ShuffleCase {
  // Signed, and the cases include negative seeds and INT64_MAX, so the shuffle has to accept the
  // full 64-bit range.
  int64_t seed;
  std::vector<int64_t> ids;
  std::vector<int64_t> shuffled;  // from an independent SplitMix64 / Fisher-Yates implementation
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ShuffleCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ShuffleCase& c, std::ostream* os) { *os << "seed " << c.seed << ", " << c.ids.size() << " ids"; }

class SeededShuffle : public ::testing::TestWithParam<ShuffleCase> {};

TEST_P(SeededShuffle, MatchesTheReference) {
  // The order must match element for element: a different generator, draw order or way of reducing
  // a draw to an index changes the result for a given seed, even if the shuffle is still fair.
  EXPECT_EQ(vonel::corpus::seeded_shuffle(GetParam().ids, GetParam().seed), GetParam().shuffled);
}

// Tracing seed 0, with i running down from 4: j = 4 leaves 1 2 3 4 5, then i = 3 with j = 1 gives
// 1 4 3 2 5, i = 2 with j = 0 gives 3 4 1 2 5, and i = 1 with j = 1 changes nothing. The first
// draw leaves remainder 0 when divided by 5, so j = 4 does not come from a plain modulo. One id or
// none comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeededShuffle,
    ::testing::Values(
        // First draw of seed 0 is 0xE220A8397B1DCDAF: j = 4, then 1, 0, 1.
        ShuffleCase{0, {1, 2, 3, 4, 5}, {3, 4, 1, 2, 5}},
        ShuffleCase{-1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {16, 17, 10, 13, 15, 14, 12, 11, 19, 18}},
        ShuffleCase{INT64_MAX, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {13, 12, 15, 14, 16, 19, 10, 17, 18, 11}},
        ShuffleCase{-7046029254386353131, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 8, 5, 2, 7, 6, 1, 4}},
        ShuffleCase{99, {7}, {7}}, ShuffleCase{99, {}, {}}));

// ---- snapshot document ---------------------------------------------------------------------------

TEST(RubricSnapshotDocument, WritesTheCompactFormAndReadsItBack) {
  RubricSnapshot s;
  // The second value mixes characters that need escaping with some that do not. The expected text
  // escapes the quote, the backslash and the control byte 0x01, but leaves the slash, the byte
  // 0x7f and the UTF-8 bytes of é as they are.
  s.statuses = {StatusDef{"ok", std::nullopt, 0}, StatusDef{"x\"\\/\x01\x7f\xc3\xa9", "d\n", -5}};
  s.tiers = {RubricTierSnapshot{"phones", std::nullopt, false, {VocabEntry{"a", std::nullopt, 0}}},
             RubricTierSnapshot{"words", "w\t", true, {}}};
  const std::string text = vonel::corpus::write_rubric_snapshot(s);
  // The comparison is byte for byte, so key order and the absence of spaces are part of the
  // format. A missing description is written as null and an empty vocabulary as [], so no key is
  // left out.
  EXPECT_EQ(text,
            "{\"statuses\":[{\"value\":\"ok\",\"description\":null,\"sort_order\":0},{\"value\":\"x\\\"\\\\/\\u0001"
            "\x7f\xc3\xa9\",\"description\":\"d\\n\",\"sort_order\":-5}],\"tiers\":[{\"tier_name\":\"phones\","
            "\"description\":null,\"closed_vocabulary\":false,\"vocab\":[{\"value\":\"a\",\"description\":null,"
            "\"sort_order\":0}]},{\"tier_name\":\"words\",\"description\":\"w\\t\",\"closed_vocabulary\":true,"
            "\"vocab\":[]}]}");
  const RubricSnapshot back = vonel::corpus::read_rubric_snapshot(text);
  // The size checks are ASSERTs because the lines after them index into the vectors; a short
  // result must end the test there.
  ASSERT_EQ(back.statuses.size(), 2u);
  EXPECT_EQ(back.statuses[1].value, s.statuses[1].value);
  EXPECT_EQ(back.statuses[1].description, s.statuses[1].description);
  EXPECT_EQ(back.statuses[1].sort_order, -5);
  ASSERT_EQ(back.tiers.size(), 2u);
  EXPECT_EQ(back.tiers[0].vocab.size(), 1u);
  EXPECT_EQ(back.tiers[1].description, "w\t");
  EXPECT_TRUE(back.tiers[1].closed_vocabulary);
}

TEST(RubricSnapshotDocument, ReadsAnyLayoutOfTheSameObject) {
  // The same structure with keys in another order, mixed white space, unknown keys ("more" and
  // "x") that are ignored, and sort orders at both ends of the 64-bit range.
  const RubricSnapshot s = vonel::corpus::read_rubric_snapshot(
      " {\r\n\t\"tiers\" : [ {\"vocab\":[{\"sort_order\":-9223372036854775808,\"value\":\"\\u00e9\\ud83d\\ude00\\/\","
      "\"description\":null}],\"closed_vocabulary\":true,\"tier_name\":\"t\",\"more\":{}} ],\n"
      "\"statuses\":[{\"value\":\"ok\",\"sort_order\":9223372036854775807,\"description\":\"\"}], \"x\": [1e3] } ");
  ASSERT_EQ(s.tiers.size(), 1u);
  ASSERT_EQ(s.tiers[0].vocab.size(), 1u);
  EXPECT_EQ(s.tiers[0].vocab[0].value, "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(s.tiers[0].vocab[0].sort_order, INT64_MIN);
  // The tier has no "description" key at all, which reads the same as null. For the status below,
  // an empty string stays an empty string and is not turned into null.
  EXPECT_EQ(s.tiers[0].description, std::nullopt);
  EXPECT_EQ(s.statuses[0].sort_order, INT64_MAX);
  EXPECT_EQ(s.statuses[0].description, "");
}

struct BadDocument {
  const char* text;
  // Holds only what follows the common "rubric snapshot parse: " prefix, which the test adds.
  const char* message;
};

// Prints the message, not the document, since the documents contain quotes and line breaks that
// would make a test listing hard to read.
void PrintTo(const BadDocument& d, std::ostream* os) { *os << d.message; }

class RefusedSnapshot : public ::testing::TestWithParam<BadDocument> {};

TEST_P(RefusedSnapshot, NamesTheProblemAndWhere) {
  const vonel::EngineError e = error_of([&] { vonel::corpus::read_rubric_snapshot(GetParam().text); });
  EXPECT_EQ(e.kind(), vonel::ErrorKind::Corpus);
  // The full text is compared, so the positions are checked too, and for the JSON syntax errors
  // the library's own wording.
  EXPECT_EQ(e.text(), std::string("rubric snapshot parse: ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSnapshot,
    ::testing::Values(
        BadDocument{"{\"statuses\":[]}", "missing field `tiers` at line 1 column 15"},
        BadDocument{"{\"statuses\":[],\n\"tiers\":[{\"tier_name\":\"t\",\"vocab\":[]}]}",
                    "missing field `closed_vocabulary` at line 2 column 37"},
        BadDocument{"{\"statuses\":[{\"value\":\"a\",\"value\":\"b\",\"sort_order\":0}],\"tiers\":[]}",
                    "duplicate field `value` at line 1 column 33"},
        BadDocument{"{\"statuses\":[{\"value\":1,\"sort_order\":0}],\"tiers\":[]}",
                    "invalid type: integer `1`, expected a string at line 1 column 23"},
        BadDocument{"{\"statuses\":[{\"value\":\"a\",\"sort_order\":9223372036854775808}],\"tiers\":[]}",
                    "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 58"},
        BadDocument{"{\"statuses\":[{\"value\":\"a\",\"description\":5,\"sort_order\":0}],\"tiers\":[]}",
                    "invalid type: integer `5`, expected a string at line 1 column 41"},
        BadDocument{"{\"statuses\":{},\"tiers\":[]}", "invalid type: map, expected a sequence at line 1 column 14"},
        // Text that is not JSON: the JSON library's message, which names the line and column.
        BadDocument{"{\"statuses\":[],\"tiers\":[]} x",
                    "parse error at line 1, column 28: syntax error while parsing value - invalid literal; last "
                    "read: '\"tiers\":[]} x'; expected end of input"},
        BadDocument{"{\"statuses\":[\"\\ud800\"],\"tiers\":[]}",
                    "parse error at line 1, column 21: syntax error while parsing value - invalid string: "
                    "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        BadDocument{"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                        "input; expected '[', '{', or a literal"}));

// ---- copying a rubric ----------------------------------------------------------------------------

class CopyRubric : public ProjectWithBundle {
 protected:
  // The base fixture is constructed first, so its directory exists when the second project is
  // created inside it. The bundle is a bare row with no audio behind it, there only so that the
  // tiers can belong to bundle 1, the first id in a new database.
  CopyRubric() : dest_(Project::create(dir_ / "dest", "d")) {
    dest_->conn().execute(
        "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES "
        "('b', 'signals/original/b.wav', 16000, 1, 16000)");
    // These names decide which rubric tiers get copied. "words" is left out on purpose, so that a
    // source entry without a match can be tested.
    for (const char* name : {"phones", "other"})
      dest_->add_tier({1, name, vonel::corpus::TierType::Interval});
  }
  Project& dest() { return *dest_; }
  // As a member of the derived class, this project is destroyed before the base's members.
  std::optional<Project> dest_;
};

TEST_F(CopyRubric, CopiesTheHeaderStatusesAndTheTierNamesInUse) {
  p().set_rubric("scheme", 4, "read me");
  p().set_rubric_statuses({{"ok", std::nullopt, 0}, {"bad", "no", 1}});
  p().set_rubric_tier("phones", "IPA", true);
  p().set_controlled_vocabulary("phones", {{"a", "open", 0}, {"i", std::nullopt, 1}});
  // Set in the source only; the destination has no tier of this name, so the copy has to skip it.
  p().set_controlled_vocabulary("words", {{"w", std::nullopt, 0}});
  p().publish_rubric_version(std::nullopt);
  // The destination starts with its own header, which is overwritten, and an entry for "other",
  // which the source does not describe and which therefore survives.
  dest().set_rubric("old", 1, std::nullopt);
  dest().set_rubric_tier("other", "kept", false);

  p().copy_rubric_into(dest());
  const auto r = dest().rubric();
  ASSERT_TRUE(r);
  // The integer and the optional are spelled out so that each tuple element compares with the type
  // of its field.
  EXPECT_EQ(std::tie(r->name, r->version, r->guidelines), std::make_tuple("scheme", int64_t{4}, std::optional<std::string>("read me")));
  EXPECT_EQ(dest().rubric_statuses().size(), 2u);
  const auto phones = dest().rubric_tier("phones");
  ASSERT_TRUE(phones);
  EXPECT_EQ(phones->description, "IPA");
  EXPECT_TRUE(phones->closed_vocabulary);
  const auto vocab = dest().controlled_vocabulary("phones");
  ASSERT_EQ(vocab.size(), 2u);
  EXPECT_EQ(vocab[0].value, "a");
  EXPECT_EQ(vocab[0].description, "open");
  EXPECT_FALSE(dest().rubric_tier("words"));  // no tier of that name in the destination
  EXPECT_EQ(dest().rubric_tier("other")->description, "kept");
  EXPECT_TRUE(dest().rubric_versions().empty());  // published versions stay behind
}

// An empty status list in the source does not clear the destination's list, while the header is
// still replaced: the name changes from "old" to "scheme".
TEST_F(CopyRubric, KeepsTheDestinationsStatusesWhenTheSourceHasNone) {
  p().set_rubric("scheme", 1, std::nullopt);
  dest().set_rubric("old", 1, std::nullopt);
  dest().set_rubric_statuses({{"mine", std::nullopt, 0}});
  p().copy_rubric_into(dest());
  ASSERT_EQ(dest().rubric_statuses().size(), 1u);
  EXPECT_EQ(dest().rubric_statuses()[0].value, "mine");
  EXPECT_EQ(dest().rubric()->name, "scheme");
}

TEST_F(CopyRubric, WithoutASourceRubricChangesNothing) {
  // Counts the audit rows, so that the comparison below also notices a logged write that leaves
  // the rubric looking the same.
  const auto audit = [&] { return dest().conn().prepare("SELECT COUNT(*) FROM audit_log").one<int64_t>(); };
  const int64_t before = audit();
  p().copy_rubric_into(dest());
  EXPECT_FALSE(dest().rubric());
  EXPECT_EQ(audit(), before);
}

}  // namespace
