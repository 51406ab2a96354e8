// Rule documents: their refusals, label matching, region selection and proposals; and a fuzz
// pass over rule JSON.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "criteria/rule.hpp"
#include "error/error.hpp"

namespace {

using namespace vonel::criteria;
using vonel::EngineError;

// Runs f and returns the text of the EngineError it throws. The fallback "no error" matches no
// expected text, so a refusal that fails to happen shows up as a failed comparison. Other
// exception types are not caught and fail the test themselves.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.text();
  }
  return "no error";
}

struct RefusalCase {
  const char* json;
  const char* expected;  // the text after "invalid criterion rule: " (a prefix of it for syntax errors)
};

class RuleRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(RuleRefusals, NameTheFault) {
  const std::string text = error_of([&] { CriterionRule::from_json(GetParam().json); });
  // rfind with position 0 can only match at the start, so this is a starts-with test. Text after
  // the expected part goes unnoticed, which lets the syntax error cases leave out their column.
  EXPECT_EQ(text.rfind(std::string("invalid criterion rule: ") + GetParam().expected, 0), 0u) << text;
}

// Columns count from 1 and point at the last character read. A missing field is reported at the
// closing brace of its object: `{"emit": {"kind": "point"}}` is 27 characters long, hence column
// 27. A duplicate is reported at the closing quote of the second key, and a wrong type usually at
// the end of the value. The span's `"from": "x"` differs: the value ends at column 62, but the
// error names 63, the brace that closes `emit`.
INSTANTIATE_TEST_SUITE_P(Shapes, RuleRefusals, testing::Values(
    RefusalCase{R"({"emit": {"kind": "point"}})", "missing field `select` at line 1 column 27"},
    RefusalCase{R"({"Select": {"tier": "a"}, "emit": {"kind": "point"}})", "missing field `select` at line 1 column 52"},
    RefusalCase{R"({"select": {"tier": "a"}})", "missing field `emit` at line 1 column 25"},
    RefusalCase{"{\n  \"select\": {\"tier\": \"a\"}\n}", "missing field `emit` at line 3 column 1"},
    RefusalCase{R"({"select": {}, "emit": {"kind": "point"}})", "missing field `tier` at line 1 column 13"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {}})", "missing field `kind` at line 1 column 36"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "point_expr"}})", "missing field `at` at line 1 column 56"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "span_expr", "from": "start"}})", "missing field `to` at line 1 column 72"},
    RefusalCase{R"({"select": {"tier": "a"}, "select": {"tier": "b"}, "emit": {"kind": "point"}})",
                "duplicate field `select` at line 1 column 34"},
    RefusalCase{R"({"select": {"tier": "a", "tier": "b"}, "emit": {"kind": "point"}})", "duplicate field `tier` at line 1 column 31"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "point", "kind": "span"}})", "duplicate field `kind` at line 1 column 58"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "blob"}})",
                "unknown variant `blob`, expected one of `span`, `point`, `point_expr`, `span_expr` at line 1 column 49"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": 3}})",
                "invalid type: integer `3`, expected variant identifier at line 1 column 44"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": "point"})",
                "invalid type: string \"point\", expected internally tagged enum Emit at line 1 column 41"},
    RefusalCase{R"([1, 2])", "invalid type: sequence, expected struct CriterionRule at line 1 column 6"},
    RefusalCase{R"({"select": null, "emit": {"kind": "point"}})", "invalid type: null, expected struct Selector at line 1 column 15"},
    RefusalCase{R"({"select": {"tier": 5}, "emit": {"kind": "point"}})",
                "invalid type: integer `5`, expected a string at line 1 column 21"},
    RefusalCase{R"({"select": {"tier": "a", "label_any": "x"}, "emit": {"kind": "point"}})",
                "invalid type: string \"x\", expected a sequence at line 1 column 41"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "span", "from": "x"}})",
                "invalid type: string \"x\", expected f64 at line 1 column 63"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "point"}, "where": true})",
                "invalid type: boolean `true`, expected a string at line 1 column 66"},
    RefusalCase{R"({"select": {"tier": "a"}, "emit": {"kind": "point"}} x)", "parse error at line 1, column "},
    RefusalCase{R"({"select": )", "parse error at line 1, column "}));

// Null on an optional key reads as if the key were absent. Unknown keys are skipped whatever they
// hold: `labelAny` has a number, and `other` repeats a key that would be refused in the rule
// itself.
TEST(RuleDocument, ReadsOptionalKeysDefaultsAndIgnoresUnknownOnes) {
  const CriterionRule r = CriterionRule::from_json(
      R"({"select": {"tier": "phone", "label_any": null, "labelAny": 3}, "within": null,
          "overlaps": {"tier": "word", "label_regex": "^a"}, "where": null, "label": "",
          "emit": {"kind": "span", "to": 1, "extra": [1]}, "other": {"select": 1, "select": 2}})");
  EXPECT_EQ(r.select.tier, "phone");
  EXPECT_FALSE(r.select.label_any);
  EXPECT_FALSE(r.within);
  ASSERT_TRUE(r.overlaps);
  EXPECT_EQ(r.overlaps->label_regex, "^a");
  // An empty label is a present value, not a missing one; proposals then carry "" instead of the
  // interval's own label.
  EXPECT_EQ(r.label, "");
  EXPECT_EQ(r.emit.kind, Emit::Kind::Span);
  // `from` was not given, so this is its default, while `to` was set to 1 in the document.
  EXPECT_EQ(r.emit.from, 0.0);
  EXPECT_EQ(r.emit.to, 1.0);
  EXPECT_EQ(CriterionRule::from_json(R"({"select": {"tier": "a"}, "emit": {"kind": "point"}})").emit.at, 0.5);
}

TEST(RuleLabels, AnyOfAndRegexBothApply) {
  // Wraps a selector in the smallest rule that reads, so that the matcher is built from JSON just
  // as in a real document.
  auto matches = [](const char* sel, std::optional<std::string> label) {
    return CriterionRule::from_json(std::string(R"({"emit": {"kind": "point"}, "select": )") + sel + "}")
        .select.matcher()
        .matches(label);
  };
  // An empty list admits no label at all, whereas leaving the key out admits every label tried
  // here, even a missing one.
  EXPECT_FALSE(matches(R"({"tier": "t", "label_any": []})", "a"));
  // For matching, a missing label counts as the empty string.
  EXPECT_TRUE(matches(R"({"tier": "t", "label_any": [""]})", std::nullopt));
  EXPECT_FALSE(matches(R"({"tier": "t", "label_any": ["A"]})", "a"));
  // The pattern is searched for anywhere in the label; only explicit ^ and $ tie it to the ends.
  for (const char* l : {"a", "cat", "ba"}) EXPECT_TRUE(matches(R"({"tier": "t", "label_regex": "a"})", l));
  EXPECT_FALSE(matches(R"({"tier": "t", "label_regex": "^a$"})", "ba"));
  EXPECT_TRUE(matches(R"({"tier": "t", "label_regex": "^a$"})", "a"));
  EXPECT_TRUE(matches(R"({"tier": "t", "label_any": ["cat", "dog"], "label_regex": "a"})", "cat"));
  // "dog" is in the list but has no "a", so passing one of the two conditions is not enough.
  EXPECT_FALSE(matches(R"({"tier": "t", "label_any": ["cat", "dog"], "label_regex": "a"})", "dog"));
  EXPECT_TRUE(matches(R"({"tier": "t"})", std::nullopt));
  // The doubled backslash is JSON's escape and reaches the regex as \p{L}. The accented letters
  // must match as whole characters, not as separate UTF-8 bytes.
  EXPECT_TRUE(matches(R"({"tier": "t", "label_regex": "^\\p{L}+$"})", "\u00e9t\u00e9"));
}

TEST(RuleLabels, PatternsOutsideLinearTimeAreRefused) {
  // A backreference, a lookahead, a lookbehind and an unclosed class. The first three need more
  // than a linear-time matcher offers; the last is a plain syntax error and gets the same prefix.
  for (const char* pattern : {R"((a)\\1)", "(?=a)", "(?<!a)b", "[a"}) {
    const std::string text = error_of([&] {
      CriterionRule::from_json(std::string(R"({"emit": {"kind": "point"}, "select": {"tier": "t", "label_regex": ")") +
                               pattern + "\"}}")
          .select.matcher();
    });
    EXPECT_EQ(text.rfind("invalid label_regex \"", 0), 0u) << text;
  }
}

// Intervals and the rules that select from them.
const std::vector<EvalInterval> kPhones = {{1.0, 2.0, "a"}, {2.0, 3.0, "b"}, {3.0, 4.0, std::nullopt}, {4.0, 6.0, "a"}};

// Evaluates a rule over kPhones and writes each proposal as "[start-end label]", or "[start
// label]" for a point, so that a whole result compares as one string. An empty result means no
// proposals; an EngineError becomes "error: " and its text.
std::string proposals_of(const std::string& json, const std::vector<EvalInterval>& within = {},
                         const std::vector<EvalInterval>& overlaps = {}) {
  expr::Signals signals;
  // Sample times, then values. The phone from 3 to 4 has no sample, which gives the tests an
  // interval where f0 expressions have no value; the last phone has two, 90 and 150.
  signals["f0"] = {{1.5, 2.5, 4.5, 5.0}, {120, 200, 90, 150}};
  try {
    std::string out;
    for (const Proposal& p : evaluate(CriterionRule::from_json(json), kPhones, within, overlaps, signals)) {
      out += "[" + vonel::base::shortest(p.start);
      if (p.end) out += "-" + vonel::base::shortest(*p.end);
      // A missing label prints as None, so it can be told from an empty one, which leaves just the
      // space before the bracket.
      out += " " + (p.label ? *p.label : std::string("None")) + "]";
    }
    return out;
  } catch (const EngineError& e) {
    return "error: " + e.text();
  }
}

// The caller supplies the remaining keys, `emit` among them, since a rule without it is refused.
std::string rule(const std::string& rest) { return R"({"select": {"tier": "phone"}, )" + rest + "}"; }

TEST(RuleSelection, LabelWithinOverlapsAndWhere) {
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span"})")), "[1-2 a][2-3 b][3-4 None][4-6 a]");
  // Without `at` the point falls at the middle: 1.5 for 1 to 2, and 5 for 4 to 6. The tier is "p"
  // here, yet the same phones are used: evaluate gets its intervals from the caller.
  EXPECT_EQ(proposals_of(R"({"select": {"tier": "p", "label_any": ["a"]}, "emit": {"kind": "point"}})"),
            "[1.5 a][5 a]");
  // Containment has a tolerance of 1e-9 s at both ends; overlap is strict.
  EXPECT_EQ(proposals_of(rule(R"("within": {"tier": "w"}, "emit": {"kind": "point"})"),
                         {{1.0000000005, 2.0, "x"}, {4.0, 6.0000000005, "y"}}),
            "[1.5 a][5 a]");
  // The container starts 0.01 s after the phone, far beyond the tolerance.
  EXPECT_EQ(proposals_of(rule(R"("within": {"tier": "w"}, "emit": {"kind": "point"})"), {{1.01, 2.0, "x"}}), "");
  // The container spans every phone, but its label fails the selector of `within`.
  EXPECT_EQ(proposals_of(rule(R"("within": {"tier": "w", "label_any": ["y"]}, "emit": {"kind": "point"})"),
                         {{0.0, 9.0, "x"}}),
            "");
  // A `within` with no intervals to search drops everything; it is not treated as an absent
  // condition.
  EXPECT_EQ(proposals_of(rule(R"("within": {"tier": "w"}, "emit": {"kind": "point"})")), "");
  // The interval touches the first phone at 2 and the third at 3, and a shared boundary is no
  // overlap. Starting at 1.999, as in the next case, brings in the first phone.
  EXPECT_EQ(proposals_of(rule(R"("overlaps": {"tier": "o"}, "emit": {"kind": "point"})"), {}, {{2.0, 3.0, "x"}}),
            "[2.5 b]");
  EXPECT_EQ(proposals_of(rule(R"("overlaps": {"tier": "o"}, "emit": {"kind": "point"})"), {}, {{1.999, 3.0, "x"}}),
            "[1.5 a][2.5 b]");
  // where: true keeps, false and missing drop.
  EXPECT_EQ(proposals_of(rule(R"("where": "max(f0) > 130", "emit": {"kind": "point"})")), "[2.5 b][5 a]");
  // A number is never taken as true or false; it stops the evaluation.
  EXPECT_EQ(proposals_of(rule(R"("where": "duration", "emit": {"kind": "point"})")),
            "error: `where` expression must be a boolean, not a number");
  // An unknown signal is an error, unlike a known signal without samples in the interval, which
  // only drops that interval.
  EXPECT_EQ(proposals_of(rule(R"("where": "mean(f1) > 1", "emit": {"kind": "point"})")),
            "error: unknown signal \"f1\"");
}

TEST(RuleSelection, EmitAndLabel) {
  // A span whose start would come after its end is dropped, not swapped.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span", "from": 0.8, "to": 0.2})")), "");
  // Fractions are clamped to the range 0 to 1, so -1 and 2 give the whole interval.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span", "from": -1, "to": 2.0})")),
            "[1-2 a][2-3 b][3-4 None][4-6 a]");
  // The empty label replaces the phones' own, including the missing one. For the last phone, 4 +
  // 0.25 * 2 = 4.5 and 4 + 0.75 * 2 = 5.5.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span", "from": 0.25, "to": 0.75}, "label": "")")),
            "[1.25-1.75 ][2.25-2.75 ][3.25-3.75 ][4.5-5.5 ]");
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "point", "at": 0}, "label": "x")")), "[1 x][2 x][3 x][4 x]");
  // Anchors in seconds, unclamped; a missing anchor yields nothing for its interval.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "point_expr", "at": "argmax(f0) "})")), "[1.5 a][2.5 b][5 a]");
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "point_expr", "at": "end + 1"})")), "[3 a][4 b][5 None][7 a]");
  // The first phone ends at 120 / 100 = 1.2, after its start of 1.1. The second would end at 200 /
  // 100 = 2 and the fourth at 1.5, both before their starts, and the third has no f0 to take a
  // maximum of.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span_expr", "from": "start + 10%", "to": "max(f0) / 100"})")),
            "[1.1-1.2 a]");
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "point_expr", "at": "true"})")),
            "error: anchor expression must be a number, not a boolean");
  // `to` is evaluated and its type checked whatever `from` gave, so a wrong type is not hidden
  // behind 1/0.
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span_expr", "from": "1/0", "to": "true"})")),
            "error: anchor expression must be a number, not a boolean");
}

TEST(RuleExpressions, CompileErrorsAreNamedAndReportedBeforePatterns) {
  EXPECT_EQ(proposals_of(rule(R"("where": "x = 1", "emit": {"kind": "point"})")),
            "error: invalid `where` expression: '=' must be '==' for equality");
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "point_expr", "at": ""})")),
            "error: invalid `at` expression: unexpected token None");
  // Both anchors are malformed, and the text shows which is compiled first: "(" runs out of input
  // and gives None, while ")" would have given Some(RParen).
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span_expr", "from": "(", "to": ") "})")),
            "error: invalid `from` expression: unexpected token None");
  EXPECT_EQ(proposals_of(rule(R"("emit": {"kind": "span_expr", "from": "1", "to": ") "})")),
            "error: invalid `to` expression: unexpected token Some(RParen)");
  // Both the pattern and the `where` expression are malformed, yet the document reads: from_json
  // compiles neither.
  const std::string both =
      R"({"select": {"tier": "p", "label_regex": "("}, "where": "!", "emit": {"kind": "point"}})";
  EXPECT_EQ(proposals_of(both).rfind("error: invalid `where` expression", 0), 0u);
  const CriterionRule r = CriterionRule::from_json(both);
  // Called directly, select_rois reports the pattern for the same rule, whereas evaluate reports
  // the expression first.
  EXPECT_EQ(error_of([&] { select_rois(r, kPhones, {}, {}, {}); }).rfind("invalid label_regex \"(\"", 0), 0u);
}

TEST(RuleExpressions, ReferencedSignalsInOrderWhereAtFromTo) {
  const CriterionRule r = CriterionRule::from_json(
      R"({"select": {"tier": "p"}, "where": "mean(b) > mean(a) ",
          "emit": {"kind": "span_expr", "from": "argmax(c) ", "to": "argmin(a) + max(d) "}})");
  // Names come in order of first use, each listed once: `a` already appeared in `where`, so its
  // second use in `to` adds nothing.
  EXPECT_EQ(r.referenced_signals(), (std::vector<std::string>{"b", "a", "c", "d"}));
}

// Mutated rule documents: each reads or is refused with a text; those that read select without
// crashing.
TEST(RuleFuzz, MutatedDocumentsReadOrFailCleanly) {
  const std::vector<std::string> seeds = {
      R"({"select": {"tier": "phone", "label_any": ["a", "b"]}, "within": {"tier": "w", "label_regex": "^x"},
          "where": "mean(f0) > 100 and duration > 50ms", "emit": {"kind": "span", "from": 0.1, "to": 0.9}})",
      R"({"select": {"tier": "phone"}, "overlaps": {"tier": "o"}, "label": "x",
          "emit": {"kind": "span_expr", "from": "first_crossing(f0, 100) ", "to": "end"}})",
      R"({"select": {"tier": "phone", "label_regex": "a|b"}, "emit": {"kind": "point_expr", "at": "argmax(f0) "}})"};
  // JSON punctuation, digits, operators and letters of the keywords, so that many edits stay close
  // to valid syntax and get past the first character check.
  const std::string alphabet = "{}[]\":,0123456789.-eE truefalsn\\u()<>=!%abfromtokindspanpointexpr";
  // The fixed seed makes every run draw the same mutations, so a failing round can be repeated.
  std::mt19937 rng(2020);
  expr::Signals signals;
  signals["f0"] = {{1.5, 2.5, 4.5}, {120, 80, 150}};
  size_t read = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < edits; ++i) {
      // The text cannot become empty here: three edits remove at most nine characters, and each
      // seed is far longer.
      const size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text.erase(at, 1 + rng() % 3); break;
        case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: text[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    try {
      const CriterionRule r = CriterionRule::from_json(text);
      // Counted before evaluate, so a document that reads but fails in evaluation still counts as
      // read.
      ++read;
      (void)evaluate(r, kPhones, kPhones, kPhones, signals);
    } catch (const EngineError& e) {
      // Only EngineError is accepted as a refusal; any other exception escapes and fails the test.
      EXPECT_FALSE(e.text().empty());
    }
  }
  // Guards against a pass that proves little because nearly every mutation was refused while
  // reading, leaving evaluate untried.
  EXPECT_GT(read, 50u);
}

// Nesting is bounded: 256 levels of arrays and objects read (the rule's own object is the first),
// one more is refused where it opens, and so is a document far deeper, without recursion.
TEST(RuleFuzz, NestingDeeperThanTheBoundIsRefusedWhereItOpens) {
  // The arrays sit under an unknown key, so the bound must also hold for values that are skipped.
  auto with_ignored = [](size_t levels) {
    return R"({"select": {"tier": "p"}, "emit": {"kind": "point"}, "x": )" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // 255 arrays and the rule's own object make exactly 256 levels.
  EXPECT_EQ(CriterionRule::from_json(with_ignored(255)).select.tier, "p");
  // The text before the arrays is 58 characters long, so the 256th bracket, which opens level 257,
  // stands at column 58 + 256 = 314. The far deeper document below stops at the same bracket.
  EXPECT_EQ(error_of([&] { CriterionRule::from_json(with_ignored(256)); }),
            "invalid criterion rule: the document nests deeper than 256 levels at line 1 column 314");
  EXPECT_EQ(error_of([&] { CriterionRule::from_json(with_ignored(200000)); }),
            "invalid criterion rule: the document nests deeper than 256 levels at line 1 column 314");
  // There is no enclosing object here, so the 257th bracket is the first one too many.
  EXPECT_EQ(error_of([&] { CriterionRule::from_json(std::string(200000, '[')); }),
            "invalid criterion rule: the document nests deeper than 256 levels at line 1 column 257");
  // The same bound under a key the rule does read: 10 characters and 256 brackets give column 266.
  // The depth is reported before the wrong type of `select`.
  const std::string deep_select = R"({"select":)" + std::string(60000, '[') + std::string(60000, ']') +
                                  R"(,"emit":{"kind":"span"}})";
  EXPECT_EQ(error_of([&] { CriterionRule::from_json(deep_select); }),
            "invalid criterion rule: the document nests deeper than 256 levels at line 1 column 266");
}

}  // namespace
