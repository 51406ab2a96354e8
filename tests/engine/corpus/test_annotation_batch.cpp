// AnnotationBatch against the one-row adds it stands for: two projects made alike take the same
// writes, one row at a time in one and through a batch in the other; the outcome (error text or
// none), the annotation rows and the audit rows (all but their timestamps) must be the same.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

namespace corpus = vonel::corpus;
using corpus::IntervalSpec;
using corpus::PointSpec;
using corpus::Project;
using corpus::ReferenceSpec;
using corpus::TierSpec;
using corpus::TierType;

namespace {

using Row = std::variant<IntervalSpec, PointSpec, ReferenceSpec>;

// Tier ids of the setup below, the same in both projects.
constexpr int64_t kWords = 1, kBeats = 2, kRefs = 3, kPhones = 4, kGloss = 5, kFree = 6;

// One bundle; tiers "words" (interval, closed vocabulary a / b), "beats" (point), "refs"
// (reference), "phones" (interval, one-to-one child of words), "gloss" (point, one-to-many child
// of words), "free" (interval, no vocabulary); statuses "ok" and "todo"; words rows 1-3 present.
void set_up(Project& p) {
  // The insert names no id, and as the first bundle of a new project it gets 1, the bundle id that
  // the tiers below and the reference rows of many_rows() use.
  p.conn().execute(
      "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES "
      "('b', 'signals/original/b.wav', 16000, 1, 16000)");
  p.set_rubric("r", 1, std::nullopt);
  p.set_rubric_statuses({{"ok", std::nullopt, 0}, {"todo", std::nullopt, 1}});
  p.set_rubric_tier("words", std::nullopt, true);
  p.set_controlled_vocabulary("words", {{"a", std::nullopt, 0}, {"b", std::nullopt, 1}});
  // A null `card` leaves the cardinality as TierSpec::make set it, so just the two child tiers
  // state one.
  auto tier = [&](const char* name, TierType type, std::optional<int64_t> parent, const char* card) {
    TierSpec s = TierSpec::make(1, name, type);
    s.parent_id = parent;
    if (card) s.cardinality = card;
    return p.add_tier(s);
  };
  // The ids follow the order of creation, and these checks tie them to the constants that the rows
  // and the expected error texts rely on ("tier 4" is phones). Words must come before phones and
  // gloss, which name it as their parent. A new tier belongs at the end, or the later constants
  // shift.
  EXPECT_EQ(tier("words", TierType::Interval, {}, nullptr), kWords);
  EXPECT_EQ(tier("beats", TierType::Point, {}, nullptr), kBeats);
  EXPECT_EQ(tier("refs", TierType::Reference, {}, nullptr), kRefs);
  EXPECT_EQ(tier("phones", TierType::Interval, kWords, "one_to_one"), kPhones);
  EXPECT_EQ(tier("gloss", TierType::Point, kWords, "one_to_many"), kGloss);
  EXPECT_EQ(tier("free", TierType::Interval, {}, nullptr), kFree);
  // These give words the intervals 0-1, 1-2 and 2-3 s under annotation ids 1 to 3. The child rows
  // in the cases name ids 1 and 2 as their parents.
  for (int k = 0; k < 3; ++k) p.add_interval({kWords, k * 1.0, k + 1.0, "a", {}, {}, {}, {}, {}});
}

// Everything the writes leave behind, as text: the annotation rows and their audit rows, the
// audit timestamps left out (a multi-row statement stamps its rows alike).
std::string state(Project& p) {
  std::string out;
  // SELECT * takes in the row ids, so a batch that stored the right values under other ids, or in
  // another order, would still differ from the one-row adds.
  for (const char* sql :
       {"SELECT * FROM annotation_interval ORDER BY id", "SELECT * FROM annotation_point ORDER BY id",
        "SELECT * FROM annotation_reference ORDER BY id",
        "SELECT id, user, table_name, row_id, op, before, after FROM audit_log WHERE table_name LIKE "
        "'annotation%' ORDER BY id"}) {
    corpus::db::Statement st = p.conn().prepare(sql);
    while (st.step()) {
      const corpus::db::Row r = st.row();
      for (int c = 0; c < r.column_count(); ++c) {
        // A null is spelled out so that a missing label and an empty one, both present in
        // many_rows(), do not read alike.
        if (r.is_null(c))
          out += "NULL";
        else if (r.storage(c) == corpus::db::Row::Storage::Real)
          out += std::to_string(r.number(c));
        else
          out += r.text_view(c);
        out += '|';
      }
      out += '\n';
    }
    // The mark closes each query's rows, also when there are none, so the text shows which table a
    // row came from.
    out += "--\n";
  }
  return out;
}

struct Outcome {
  std::string error;  // the refusal's display text; empty when every row went in
  std::string state;
};

// Runs `write` in a project of its own, so both ways of writing start from the same rows and the
// same next ids. The setup is done before the transaction opens and therefore outlasts a refusal.
template <class Write>
Outcome run(const std::vector<Row>& rows, Write write) {
  corpus_test::TempDir dir;
  Project p = Project::create(dir / "proj", "p");
  set_up(p);
  Outcome out;
  try {
    // The transaction lives inside the try block: when a row is refused, commit is skipped and tx
    // is destroyed before the handler runs. The state is read after that, so it shows what the
    // refusal left behind and not rows still pending.
    corpus::db::Transaction tx(p.conn());
    write(p, rows);
    tx.commit();
  } catch (const vonel::EngineError& e) {
    out.error = e.display();
  }
  out.state = state(p);
  return out;
}

// The measure for the batch: the first refused row throws and ends the loop, so the error is that
// of the earliest bad row in list order.
Outcome one_by_one(const std::vector<Row>& rows) {
  return run(rows, [](Project& p, const std::vector<Row>& rs) {
    for (const Row& r : rs) {
      if (const auto* i = std::get_if<IntervalSpec>(&r)) p.add_interval(*i);
      else if (const auto* pt = std::get_if<PointSpec>(&r)) p.add_point(*pt);
      else p.add_reference(std::get<ReferenceSpec>(r));
    }
  });
}

Outcome batched(const std::vector<Row>& rows) {
  return run(rows, [](Project& p, const std::vector<Row>& rs) {
    // The batch works inside the transaction that run() has open, and its own commit comes before
    // that one. A refusal may surface in add or only in commit; both are inside run()'s try block,
    // so the test does not depend on which.
    corpus::AnnotationBatch batch(p);
    for (const Row& r : rs) std::visit([&](const auto& spec) { batch.add(spec); }, r);
    batch.commit();
  });
}

// The interval is half a second long. A start that is NaN makes the end NaN too, which is why the
// expected text for that case reads [NaN, NaN].
IntervalSpec interval(int64_t tier, double start, std::optional<std::string> label = {},
                      std::optional<std::string> status = {}) {
  return {tier, start, start + 0.5, std::move(label), {}, std::move(status), {}, {}, {}};
}

// 250 interval rows of words and free (labels in and out of words' vocabulary go to free), with
// statuses, notes, extras, points between them and a few references: more than two statements'
// worth, of three tables interleaved.
std::vector<Row> many_rows() {
  // Comes to 285 rows: 250 intervals, 28 points (k = 0, 9, ... 243) and 7 references (k = 0, 40,
  // ... 240). The cases insert at positions in this mixed list, so a changed count moves their
  // rows relative to the statements.
  std::vector<Row> rows;
  for (int k = 0; k < 250; ++k) {
    const double t = 10.0 + k;
    // Every third row goes to free and the others to words; every fifth starts without a label,
    // and the rest take "a" for odd k and "b" for even. So k = 1 is words "a" at 11-11.5 s, and k
    // = 5 is words with no label.
    IntervalSpec w = interval(k % 3 ? kWords : kFree, t, k % 5 ? std::optional<std::string>(k % 2 ? "a" : "b")
                                                               : std::nullopt);
    // Replaces whatever label a free row had, the missing one included: k = 15 reads "free text
    // 15".
    if (k % 3 == 0) w.label = "free text " + std::to_string(k);
    if (k % 4 == 0) w.status = k % 8 ? "ok" : "todo";
    if (k % 6 == 0) w.note = "n" + std::to_string(k);
    if (k % 7 == 0) w.extra = "{\"k\":" + std::to_string(k) + "}";
    // Has to follow the labels above, since it overrides them in both tiers: k = 11 in words and k
    // = 33 in free both end up empty.
    if (k % 11 == 0) w.label = "";  // an empty label passes a closed vocabulary
    rows.emplace_back(std::move(w));
    if (k % 9 == 0) {
      PointSpec beat{kBeats, t + 0.25, "beat", {}, {}, {}, {}, {}};
      if (k % 2) beat.status = "ok";
      rows.emplace_back(std::move(beat));
    }
    if (k % 40 == 0) rows.emplace_back(ReferenceSpec{kRefs, "bundle", 1, "ref", {}, {}});
  }
  return rows;
}

// One change to the accepted list and the refusal it should bring. The text is compared whole, not
// searched for a part.
struct Case {
  const char* name;
  std::function<void(std::vector<Row>&)> change;  // applied to many_rows()
  const char* error;                               // the expected display text; nullptr: none
};

const Case kCases[] = {
    {"all accepted", [](std::vector<Row>&) {}, nullptr},
    {"children with parents, one to one and one to many",
     [](std::vector<Row>& r) {
       // Each position counts in the list as it stands after the inserts before it. Going upwards,
       // as here, every row ends at the index given. The two gloss points share parent 1, which
       // one_to_many allows.
       r.insert(r.begin() + 5, IntervalSpec{kPhones, 0.0, 0.5, "p", 1, {}, {}, {}, {}});
       r.insert(r.begin() + 50, IntervalSpec{kPhones, 1.0, 1.5, "p", 2, {}, {}, {}, {}});
       r.insert(r.begin() + 120, PointSpec{kGloss, 0.2, "g", 1, {}, {}, {}, {}});
       r.insert(r.begin() + 121, PointSpec{kGloss, 0.3, "g", 1, {}, {}, {}, {}});
     },
     nullptr},
    {"a label outside the closed vocabulary",
     [](std::vector<Row>& r) { r.insert(r.begin() + 130, interval(kWords, 5, "zzz")); },
     "corpus error: label \"zzz\" is not in the closed controlled vocabulary for tier \"words\""},
    {"an unknown status",
     [](std::vector<Row>& r) { r.insert(r.begin() + 101, interval(kFree, 5, "x", "gone")); },
     "corpus error: annotation status \"gone\" is not defined in the rubric (defined: [\"ok\", \"todo\"])"},
    {"a reversed interval before a refused label: the insert's error comes first",
     [](std::vector<Row>& r) {
       // The second insert lies lower and pushes this row from 150 to 151, so the reversed
       // interval at 120 is reached first. A batch that checks labels on add but inserts later
       // must still report the earlier row's error.
       r.insert(r.begin() + 150, interval(kWords, 5, "zzz"));
       r.insert(r.begin() + 120, IntervalSpec{kFree, 3.0, 2.0, {}, {}, {}, {}, {}, {}});
     },
     "SQLite error: CHECK constraint failed: end_seconds > start_seconds"},
    {"a refused label before a reversed interval",
     [](std::vector<Row>& r) {
       // The reverse order: the label at 5 is refused before the reversed interval, now at 121, is
       // reached.
       r.insert(r.begin() + 120, IntervalSpec{kFree, 3.0, 2.0, {}, {}, {}, {}, {}, {}});
       r.insert(r.begin() + 5, interval(kWords, 5, "zzz"));
     },
     "corpus error: label \"zzz\" is not in the closed controlled vocabulary for tier \"words\""},
    {"a start that is not a number, in the last short statement",
     [](std::vector<Row>& r) { r.insert(r.end() - 3, interval(kFree, std::numeric_limits<double>::quiet_NaN())); },
     "interval times must be finite, got [NaN, NaN]"},
    {"an end at infinity after a full statement",
     [](std::vector<Row>& r) {
       r.insert(r.begin() + 130, IntervalSpec{kFree, 1.0, std::numeric_limits<double>::infinity(), {}, {}, {}, {}, {}, {}});
     },
     "interval times must be finite, got [1, inf]"},
    {"a point at minus infinity; points before 0 pass",
     [](std::vector<Row>& r) {
       // This point is accepted; the error names the infinite one further on, and both are gone
       // after the refusal.
       r.insert(r.begin() + 20, PointSpec{kBeats, -2.5, "b", {}, {}, {}, {}, {}});
       r.insert(r.begin() + 90, PointSpec{kBeats, -std::numeric_limits<double>::infinity(), "b", {}, {}, {}, {}, {}});
     },
     "point time must be finite, got -inf"},
    {"a second child of one parent in a one-to-one tier",
     [](std::vector<Row>& r) {
       r.insert(r.begin() + 5, IntervalSpec{kPhones, 0.0, 0.5, "p", 1, {}, {}, {}, {}});
       r.insert(r.begin() + 60, IntervalSpec{kPhones, 0.5, 0.7, "p", 1, {}, {}, {}, {}});
     },
     "cardinality violation: one_to_one violation: tier 4 already has a child for parent annotation 1"},
    {"a parent annotation that is not in the parent tier",
     [](std::vector<Row>& r) { r.insert(r.begin() + 70, IntervalSpec{kPhones, 0.0, 0.5, "p", 999, {}, {}, {}, {}}); },
     "cardinality violation: parent annotation 999 not found in tier 1 (table annotation_interval)"},
    {"a child row without its parent annotation",
     [](std::vector<Row>& r) { r.insert(r.begin() + 70, IntervalSpec{kPhones, 0.0, 0.5, "p", {}, {}, {}, {}, {}}); },
     "cardinality violation: tier 4 has parent tier 1; parent_annotation_id is required"},
    {"a parent annotation on a tier without parent tier",
     [](std::vector<Row>& r) { r.insert(r.begin() + 70, IntervalSpec{kFree, 0.0, 0.5, "p", 1, {}, {}, {}, {}}); },
     "cardinality violation: tier 6 has no parent_tier but parent_annotation_id was provided"},
    {"a point for an interval tier",
     [](std::vector<Row>& r) { r.insert(r.begin() + 57, PointSpec{kWords, 1.0, {}, {}, {}, {}, {}, {}}); },
     "corpus error: tier 1 is type Interval; expected Point"},
    {"a tier that does not exist",
     [](std::vector<Row>& r) { r.insert(r.begin() + 3, interval(999, 1.0)); },
     "SQLite error: Query returned no rows"},
    {"a reference of an unknown kind",
     [](std::vector<Row>& r) { r.insert(r.begin() + 90, ReferenceSpec{kRefs, "planet", 1, {}, {}, {}}); },
     nullptr},  // the database's CHECK text; compared with the one-row add below
};

class AnnotationBatchTest : public ::testing::TestWithParam<Case> {};

TEST_P(AnnotationBatchTest, SameOutcomeRowsAndAuditRowsAsOneRowAdds) {
  std::vector<Row> rows = many_rows();
  GetParam().change(rows);
  const Outcome expected = one_by_one(rows);
  const Outcome got = batched(rows);
  // Matching a fixed text keeps the two ways from agreeing on a wrong error. Without one, they are
  // compared only with each other.
  if (GetParam().error) {
    EXPECT_EQ(expected.error, GetParam().error);
  }
  EXPECT_EQ(got.error, expected.error);
  EXPECT_EQ(got.state, expected.state);
  if (!expected.error.empty()) {
    // All or nothing: a refusal leaves only the setup's rows.
    const Outcome nothing = one_by_one({});
    EXPECT_EQ(got.state, nothing.state);
  } else {
    // Guards against comparing two states that lack the rows. The setup writes no references, and
    // the table name stands between bars only in an audit row, so finding it shows that the
    // references went in and were audited.
    EXPECT_NE(got.state.find("|annotation_reference|"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnnotationBatchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must be unique; the index sees to the latter. "all accepted"
                           // becomes all_accepted_0.
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(AnnotationBatch, WithoutCommitWritesNothing) {
  corpus_test::TempDir dir;
  Project p = Project::create(dir / "proj", "p");
  set_up(p);
  const std::string before = state(p);
  {
    // The inner scope destroys the batch before the state is read again. Its 285 rows fill more
    // than one statement, so rows already sent to the database would show here if they were not
    // undone. Unlike in batched(), no outer transaction could undo them.
    corpus::AnnotationBatch batch(p);
    for (const Row& r : many_rows()) std::visit([&](const auto& spec) { batch.add(spec); }, r);
  }
  EXPECT_EQ(state(p), before);
}

}  // namespace
