// The small expression language of structured criteria: a `where` test that keeps or drops a
// candidate interval, and anchor expressions that place a proposed point or span. Expressions
// are parsed once into a tree and evaluated per candidate interval over named, time-stamped
// signals (pitch, intensity, dense numeric tiers).
//
//   expr  := and { "or" and }            and  := cmp { "and" cmp }
//   cmp   := sum [ (< <= > >= == !=) sum ] sum  := term { (+ -) term }
//   term  := factor { (* /) factor }
//   factor:= NUM [% | ms] | ( expr ) | - factor | not factor | start | end | duration | true
//          | false | reducer ( signal [, threshold] { , interval|file|rising|falling } )
//
// A value is a number, a boolean or missing; missing (a division by zero, a reducer with nothing
// in scope, a crossing not found) runs through every operator. Every failure, of parsing or of
// evaluation, is an EngineError::corpus carrying its one-line text, for the caller to prefix.
// Pure computation: no file, no database.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::criteria::expr {

// One named signal: values[i] taken at times[i] seconds; times ascending, both of equal length.
struct SampledSignal {
  std::vector<double> times;
  std::vector<double> values;
};
using Signals = std::map<std::string, SampledSignal>;

// Token kinds, named in messages exactly as written here.
enum class TokKind { Num, Ident, Percent, LParen, RParen, Comma, Plus, Minus, Star, Slash, Lt, Le, Gt, Ge, EqEq, Ne };

struct Tok {
  TokKind kind = TokKind::Num;
  double number = 0;  // Num
  std::string text;   // Ident
  bool operator==(const Tok& o) const;
};
// The message form of a token: Num(3.0), Ident("f0"), RParen; an absent one is None, a present
// one Some(...).
std::string token_text(const Tok& tok);
std::string token_text(const std::optional<Tok>& tok);

// The whole text as tokens; the first bad character ends it with its message.
std::vector<Tok> tokenize(std::string_view text);

enum class BinOp { Add, Sub, Mul, Div, And, Or, Lt, Le, Gt, Ge, Eq, Ne };
enum class Reducer { Mean, Max, Min, Median, Std, Range, Argmax, Argmin, FirstCrossing, LastCrossing };
enum class Scope { Interval, File };
enum class Direction { Rising, Falling, Either };
enum class IntervalVar { Start, End, Duration };

std::string_view reducer_name(Reducer r);

struct Node {
  enum class Kind { Number, Share, Boolean, Var, Neg, Not, Binary, Call };
  Kind kind = Kind::Number;
  double number = 0;     // Number (seconds after "ms"); Share: the fraction of the duration
  bool boolean = false;  // Boolean
  IntervalVar var = IntervalVar::Start;
  BinOp op = BinOp::Add;
  std::unique_ptr<Node> left;   // Neg, Not: the operand; Binary: the left side
  std::unique_ptr<Node> right;  // Binary: the right side
  // Call
  Reducer reducer = Reducer::Mean;
  std::string signal;
  std::unique_ptr<Node> threshold;  // the crossing reducers only
  Scope scope = Scope::Interval;
  Direction direction = Direction::Either;
  // Levels of the tree below and including this node. Trees are bounded by kMaxDepth, so that
  // evaluating and releasing one never runs the stack out, whatever text was given.
  size_t depth = 1;
};

inline constexpr size_t kMaxDepth = 256;

// A parsed expression; owns its tree.
class Expr {
 public:
  // Tokenizes the whole text and parses one expression; tokens left over are refused
  // ("unexpected trailing input near token {index}").
  static Expr parse(std::string_view text);
  const Node& root() const { return *root_; }

 private:
  explicit Expr(std::unique_ptr<Node> root) : root_(std::move(root)) {}
  std::unique_ptr<Node> root_;
};

struct Value {
  enum class Kind { Number, Boolean, Missing };
  Kind kind = Kind::Missing;
  double number = 0;
  bool boolean = false;
  static Value of(double v) { return {Kind::Number, v, false}; }
  static Value of_bool(bool b) { return {Kind::Boolean, 0, b}; }
  static Value missing() { return {}; }
  bool is_missing() const { return kind == Kind::Missing; }
};

// The value of the tree for the candidate interval [start, end] over the signals.
Value eval_node(const Node& node, const Signals& signals, double start, double end);

// Appends the signal names that the tree's reducers use, each once, in order of first use
// (a reducer's own signal before those of its threshold).
void collect_signals(const Node& node, std::vector<std::string>& names);

// The time at which the samples first (or last) pass through the threshold in the given
// direction, linearly interpolated; none when they never do.
std::optional<double> find_crossing(const double* times, const double* values, size_t n, bool first,
                                    Direction direction, double threshold);

}  // namespace vonel::criteria::expr
