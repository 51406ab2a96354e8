// The criterion expression language: grammar, values, missing-value propagation and every
// failure text, as tables; then a fuzz pass that the parser and evaluator survive any input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/number_text.hpp"
#include "criteria/expr.hpp"
#include "error/error.hpp"

namespace {

using namespace vonel::criteria::expr;
using vonel::EngineError;

// f0 crosses 100 Hz three times; flat has two samples 1e-17 apart in value; nan holds NaN.
Signals test_signals() {
  // Each entry pairs a list of sample times with the values at those times, in the same order and
  // of equal length.
  Signals s;
  // Crossings of 100 fall midway between samples: rising at 0.5, falling at 1.5 and rising again
  // at 2.5, which lets the first, last and direction variants be told apart.
  s["f0"] = {{0, 1, 2, 3}, {90, 110, 90, 110}};
  // The maximum 3 occurs at both 1.0 and 1.5; argmax is expected to give 1, so a tie goes to the
  // earlier sample.
  s["rise"] = {{0.5, 1.0, 1.5}, {1, 3, 3}};
  // Unsorted on purpose of the median: all four values give (2 + 3) / 2 = 2.5, while the window 0
  // to 2 keeps 4, 1, 3 and gives 3.
  s["med"] = {{0, 1, 2, 3}, {4, 1, 3, 2}};
  // The mean is 2 and both deviations are 1, so dividing by n gives a std of 1; dividing by n - 1
  // would give about 1.414.
  s["pair"] = {{0, 1}, {1, 3}};
  s["flat"] = {{0, 1}, {100, 100}};
  // NaN samples are passed over, leaving 5 as the maximum.
  s["nan"] = {{0, 1, 2}, {std::nan(""), 5, std::nan("")}};
  // With no usable sample, max and min are expected to stay at -inf and inf rather than become
  // missing.
  s["allnan"] = {{0, 1}, {std::nan(""), std::nan("")}};
  return s;
}

// "num N", "bool B", "missing" or "error: TEXT".
std::string outcome(const std::string& text, double start, double end) {
  // Built on the first call and shared by all later ones; it is const, so no case can change the
  // signals another case sees.
  static const Signals signals = test_signals();
  try {
    // Parsing sits inside the try together with evaluation, so a failure in either stage becomes
    // the same kind of "error: " text and one table format serves both.
    const Expr e = Expr::parse(text);
    const Value v = eval_node(e.root(), signals, start, end);
    switch (v.kind) {
      case Value::Kind::Number: return "num " + vonel::base::shortest(v.number);
      case Value::Kind::Boolean: return v.boolean ? "bool true" : "bool false";
      case Value::Kind::Missing: return "missing";
    }
  } catch (const EngineError& e) {
    return "error: " + e.text();
  }
  // Reached only if the kind is none of the three handled above; no table expects this text, so
  // such a value would fail its case.
  return "?";
}

// One row of a table: expression, expected outcome and the interval it is evaluated over. The
// interval defaults to 0 to 2, which is why 10% is expected to be 0.2, a tenth of the duration.
// Both ends count as inside: mean(f0) over 1 to 1 still finds the sample at 1 and gives 110, while
// 1.2 to 1.8 holds no sample and gives missing.
struct Case {
  const char* text;
  // Token positions in error texts count from zero: in "1 < 2 < 3" the second < is token 3, and it
  // is trailing input because comparisons do not chain.
  const char* expected;
  double start = 0;
  double end = 2;
};

// Each instantiation below feeds its own list of cases to the single test body, so a new rule is
// covered by adding a row.
class ExprTable : public testing::TestWithParam<Case> {};

// The rows pin how and/or treat their right side. "false and 5" is false, so a wrong type there
// goes unreported once the left side decides, yet "false and (1/0 > 1)" is missing, so a missing
// right side still wins. A type error in turn beats a missing value, whichever operand of + it is
// in.
TEST_P(ExprTable, ParsesAndEvaluates) {
  const Case& c = GetParam();
  EXPECT_EQ(outcome(c.text, c.start, c.end), c.expected) << c.text;
}

// Grammar, literals and precedence.
INSTANTIATE_TEST_SUITE_P(Grammar, ExprTable, testing::Values(
    Case{"1 + 2 * 3", "num 7"},
    Case{"(1 + 2) * 3", "num 9"},
    Case{"10 - 4 - 3", "num 3"},
    Case{"12 / 3 / 2", "num 2"},
    Case{"-2 * 3", "num -6"},
    Case{"- - 2", "num 2"},
    Case{"50ms", "num 0.05"},
    Case{"50 ms", "num 0.05"},
    Case{"10%", "num 0.2"},
    Case{"10% + 1", "num 1.2"},
    Case{"5.", "num 5"},
    Case{".5", "num 0.5"},
    Case{"007", "num 7"},
    Case{"start", "num 1", 1, 3},
    Case{"end", "num 3", 1, 3},
    Case{"duration", "num 2", 1, 3},
    Case{"true", "bool true"},
    Case{"(1 < 2) == true", "bool true"},
    Case{"1 < 2 and 2 < 3 or false", "bool true"},
    Case{"false or 1 < 2 and false", "bool false"},
    Case{"not true", "bool false"},
    Case{"not (1 > 2)", "bool true"},
    Case{"1 <= 1", "bool true"},
    Case{"1 >= 2", "bool false"},
    Case{"1 != 2", "bool true"},
    Case{"true != false", "bool true"},
    Case{"\t1\u00a0+\u30002", "num 3"},
    Case{"mean(f0, file, interval)", "num 100", 0, 1},
    Case{"mean(f0, interval, file)", "num 100", 0.2, 0.3}));

// Missing values and the operators' type rules.
INSTANTIATE_TEST_SUITE_P(Values, ExprTable, testing::Values(
    Case{"1 / 0", "missing"},
    Case{"1 / -0", "missing"},
    Case{"1 / 0 > 2 or true", "missing"},
    Case{"not (1 / 0 > 2)", "missing"},
    Case{"-(1 / 0)", "missing"},
    Case{"false and 5", "bool false"},
    Case{"true or 5", "bool true"},
    Case{"false and (1/0 > 1)", "missing"},
    Case{"true and 5", "error: expected a boolean but got a number"},
    Case{"5 and true", "error: expected a boolean but got a number"},
    Case{"5 or true", "error: expected a boolean but got a number"},
    Case{"not 1", "error: expected a boolean but got a number"},
    Case{"not 1 < 2", "error: expected a boolean but got a number"},
    Case{"-true", "error: expected a number but got a boolean"},
    Case{"true + 1", "error: expected a number but got a boolean"},
    Case{"1 < true", "error: expected a number but got a boolean"},
    Case{"1 == true", "error: cannot compare a number with a boolean"},
    Case{"mean(nope)", "error: unknown signal \"nope\""},
    Case{"(1 == true) + (1 / 0)", "error: cannot compare a number with a boolean"},
    Case{"(1 / 0) + (1 == true)", "error: cannot compare a number with a boolean"}));

// Reducers over the test signals.
INSTANTIATE_TEST_SUITE_P(Reducers, ExprTable, testing::Values(
    Case{"mean(f0)", "num 100", 0, 3},
    Case{"mean(f0)", "num 110", 1, 1},
    Case{"mean(f0)", "missing", 1.2, 1.8},
    Case{"max(f0) - min(f0)", "num 20", 0, 3},
    Case{"range(f0)", "num 20", 0, 3},
    Case{"median(med, file)", "num 2.5"},
    Case{"median(med)", "num 3", 0, 2},
    Case{"std(pair, file)", "num 1"},
    Case{"argmax(rise, file)", "num 1"},
    Case{"argmin(med, file)", "num 1"},
    Case{"max(nan, file)", "num 5"},
    Case{"max(allnan, file)", "num -inf"},
    Case{"min(allnan, file)", "num inf"},
    Case{"first_crossing(f0, 100, file)", "num 0.5"},
    Case{"last_crossing(f0, 100, file)", "num 2.5"},
    Case{"first_crossing(f0, 100, file, falling)", "num 1.5"},
    Case{"last_crossing(f0, 100, file, falling)", "num 1.5"},
    Case{"first_crossing(f0, 100, rising, file)", "num 0.5"},
    Case{"first_crossing(f0, 100)", "missing", 1, 1},
    Case{"first_crossing(f0, 200, file)", "missing"},
    Case{"first_crossing(f0, 1 / 0, file)", "missing"},
    Case{"first_crossing(f0, true, file)", "error: expected a number but got a boolean"},
    Case{"first_crossing(flat, 100, file)", "missing"},
    Case{"first_crossing(f0, mean(f0, file), file)", "num 0.5"}));

// Every parse failure, with its text.
INSTANTIATE_TEST_SUITE_P(ParseErrors, ExprTable, testing::Values(
    Case{"", "error: unexpected token None"},
    Case{"   ", "error: unexpected token None"},
    Case{"1 < 2 < 3", "error: unexpected trailing input near token 3"},
    Case{"1e3", "error: unexpected trailing input near token 1"},
    Case{"x = 1", "error: '=' must be '==' for equality"},
    Case{"!done", "error: '!' must be '!=' (use 'not' for negation)"},
    Case{"1.2.3", "error: invalid number \"1.2.3\""},
    Case{".", "error: invalid number \".\""},
    Case{"1 # 2", "error: unexpected character '#'"},
    Case{"1 ' 2", "error: unexpected character '\\''"},
    Case{"1 \" 2", "error: unexpected character '\"'"},
    Case{"Start", "error: unknown name \"Start\" (expected start/end/duration, a literal, or a reducer call like mean(signal))"},
    Case{"TRUE", "error: unknown name \"TRUE\" (expected start/end/duration, a literal, or a reducer call like mean(signal))"},
    Case{"start(f0)", "error: unknown function \"start\""},
    Case{"+5", "error: unexpected token Some(Plus)"},
    Case{"(1 + 2", "error: expected RParen, found None"},
    Case{"mean(f0", "error: expected RParen, found None"},
    Case{"mean(f0 1)", "error: expected RParen, found Some(Num(1.0))"},
    Case{"mean(3)", "error: mean: expected a signal name, found Some(Num(3.0))"},
    Case{"mean()", "error: mean: expected a signal name, found Some(RParen)"},
    Case{"mean(f0, rising)", "error: mean: unexpected argument \"rising\" (expected interval/file)"},
    Case{"mean(f0, 3)", "error: mean: expected scope/direction, found Some(Num(3.0))"},
    Case{"first_crossing(f0)", "error: first_crossing requires a threshold argument"},
    Case{"first_crossing(f0, 100, up)",
         "error: first_crossing: unexpected argument \"up\" (expected interval/file or rising/falling)"},
    Case{"1 +", "error: unexpected token None"},
    Case{"1 2", "error: unexpected trailing input near token 1"},
    Case{"mean(f0) mean(f0)", "error: unexpected trailing input near token 4"},
    Case{"0.00001 )", "error: unexpected trailing input near token 1"},
    Case{") 0.00001", "error: unexpected token Some(RParen)"},
    Case{"mean(0.00001)", "error: mean: expected a signal name, found Some(Num(1e-5))"},
    Case{"mean(\"x\")", "error: unexpected character '\"'"},
    Case{"max(e\u0301)", "error: unexpected character '\\u{301}'"}));

// The walk visits a crossing's own signal before the signals inside its threshold, so the first
// call yields b, then c and a. The later uses of a, b and c add nothing, and d comes last.
TEST(ExprSignals, CollectsEachNameOnceInOrderOfFirstUse) {
  const Expr e = Expr::parse(
      "first_crossing(b, mean(c) + max(a)) > mean(a) and median(b) > 0 or std(d) < last_crossing(c, 1)");
  // Starts with an entry already present to show that names are appended and the existing contents
  // kept.
  std::vector<std::string> names{"z"};
  collect_signals(e.root(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "b", "c", "a", "d"}));
}

TEST(ExprSignals, KeywordsAndUnicodeNamesAreSignalNames) {
  std::vector<std::string> names;
  // A reducer's first argument is taken as a name even when it spells a keyword such as "and". The
  // temporary Expr lives until the end of this statement, so its tree outlasts the walk.
  collect_signals(Expr::parse("mean(and) + mean(f\u00e9_2) + mean(x\u0661)").root(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"and", "f\u00e9_2", "x\u0661"}));
  // A digit of another script continues a name but cannot start one.
  EXPECT_EQ(outcome("mean(\u0661x)", 0, 1), "error: unexpected character '\u0661'");
}

TEST(ExprCrossing, NearlyFlatPairIsDatedAtItsFirstSample) {
  const double times[] = {1.0, 2.0};
  const double flat[] = {0.0, 1e-17};
  // The threshold lies halfway between the two values, so plain interpolation would give 1.5. A
  // difference as small as 1e-17 is treated as flat instead, and the crossing gets the time of the
  // first sample.
  EXPECT_EQ(find_crossing(times, flat, 2, true, Direction::Either, 5e-18), 1.0);
  const double steep[] = {0.0, 1.0};
  // Here the slope is usable: 1.0 + (0.25 - 0.0) / (1.0 - 0.0) * (2.0 - 1.0) = 1.25.
  EXPECT_EQ(find_crossing(times, steep, 2, true, Direction::Either, 0.25), 1.25);
  // The same pair only rises, so asking for a falling crossing finds nothing.
  EXPECT_EQ(find_crossing(times, steep, 2, true, Direction::Falling, 0.25), std::nullopt);
}

TEST(ExprDepth, DeepNestingIsRefusedWithAClearError) {
  // Four ways to build depth: brackets, unary minus, a chain of sums and repeated "not". All must
  // be refused with the same error, since unbounded recursion over such input could exhaust the
  // stack.
  for (const std::string& deep : {std::string(100000, '(') + "1" + std::string(100000, ')'),
                                  std::string(100000, '-') + "1", [] {
                                    std::string s = "1";
                                    // No brackets are needed to nest here: operators group to the
                                    // left, so 1+1+1 is (1+1)+1 and each further term adds a
                                    // level.
                                    for (int i = 0; i < 100000; ++i) s += "+1";
                                    return s;
                                  }(),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 50000; ++i) s += "not ";
                                    return s + "true";
                                  }()}) {
    try {
      (void)Expr::parse(deep);
      // Only the first 20 characters are printed, because these inputs run to 100,000 characters
      // or more.
      ADD_FAILURE() << "accepted " << deep.substr(0, 20);
    } catch (const EngineError& e) {
      EXPECT_EQ(e.text(), "expression nests deeper than 256 levels");
    }
  }
  // Just inside the bound parses and evaluates.
  std::string chain = "1";
  // 200 additions to the initial 1 give 201 and stay below the limit of 256, so the bound must not
  // reject chains of this length.
  for (int i = 0; i < 200; ++i) chain += "+1";
  EXPECT_EQ(outcome(chain, 0, 1), "num 201");
}

// Random token soups and mutations of valid expressions: every input either parses and
// evaluates to a value or fails with an EngineError; nothing crashes or hangs.
TEST(ExprFuzz, AnyInputParsesOrFailsCleanly) {
  // Reducer names carry their opening bracket so that random soups form calls more often. Some
  // pieces are broken on purpose: a malformed number, a lone 0xff byte and a UTF-8 sequence cut
  // short.
  const std::vector<std::string> pieces = {
      "mean(", "f0", ")", ",", "file", "interval", "rising", "falling", "first_crossing(", "last_crossing(",
      "argmax(", "median(", "std(", "range(", "1", "0", ".5", "50", "ms", "%", "+", "-", "*", "/", "<", "<=",
      ">", ">=", "==", "!=", "and", "or", "not", "(", "true", "false", "start", "end", "duration", "nan",
      "med", "=", "!", "1.2.3", "\u00e9", "\xff", "\xe2\x80", " ", "#", "\"", "e3"};
  // Valid starting points that cover reducers, thresholds, units, boolean operators and a division
  // by zero, so that small edits often stay close to valid syntax.
  const std::vector<std::string> seeds = {
      "mean(f0) > 100 and duration > 50ms", "first_crossing(f0, 100, file, rising) - start",
      "not (median(med) < 2) or std(f0, file) / 0 == 1", "argmax(rise) + 10% * -end"};
  // The fixed seed repeats the same inputs on every run of a build, so a failing text can be
  // reproduced.
  std::mt19937 rng(20);
  const Signals signals = test_signals();
  size_t parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Even rounds join 0 to 11 random pieces, which includes the empty text; odd rounds make 1 to
    // 4 edits to a seed.
    if (round % 2 == 0) {
      const int n = static_cast<int>(rng() % 12);
      // The space is added at random so that neighbours sometimes fuse into one token, as "50" and
      // "ms" or "1" and "0" do.
      for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()] + (rng() % 2 ? " " : "");
    } else {
      text = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      // The emptiness check keeps the modulo by text.size() below from dividing by zero.
      for (int i = 0; i < edits && !text.empty(); ++i) {
        const size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text.erase(at, 1); break;
          case 1: text.insert(at, pieces[rng() % pieces.size()]); break;
          // Any byte value may land here, so the text can end up with a NUL or invalid UTF-8.
          default: text[at] = static_cast<char>(rng() % 256); break;
        }
      }
    }
    try {
      const Expr e = Expr::parse(text);
      // Counted straight after parsing, so an expression that parses but then fails in evaluation
      // still counts.
      ++parsed;
      std::vector<std::string> names;
      collect_signals(e.root(), names);
      (void)eval_node(e.root(), signals, 0.0, 1.5);
    } catch (const EngineError& e) {
      // Only EngineError is caught, so any other exception escapes and fails the test; a refusal
      // must also carry a message.
      EXPECT_FALSE(e.text().empty()) << text;
    }
  }
  EXPECT_GT(parsed, 100u);  // the pass reached the evaluator, not only the parser
}

}  // namespace
