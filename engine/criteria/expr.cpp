// Tokenizer, recursive-descent parser and evaluator of criterion expressions.
#include "criteria/expr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"

namespace vonel::criteria::expr {

namespace {

// Turns the text of a criterion expression into a tree and computes that tree's value for one
// interval over named signals. Text goes through tokenize into a flat token list; Parser consumes
// it through one method per precedence level sharing a single cursor, and Expr::parse refuses
// leftovers before handing the tree over. eval_node then walks the tree, passing reducer calls to
// eval_reduce, which cuts out the samples in scope and leaves threshold searches to find_crossing.
// Evaluation reads the tree as const, so one parse can serve many intervals. Failures in both
// stages leave through fail as exceptions.
struct CodeRange {
  uint32_t first;
  uint32_t last;
};
#include "criteria/ident_ranges.inc"

// Binary search for the first range starting beyond cp; the range before it is then the single
// candidate. The table must be sorted by first and free of overlaps. With ranges 10-20 and 30-40,
// cp 25 lands on the second, steps back to the first and fails against its last, 20; cp 5 lands on
// the beginning, where there is nothing to step back to.
template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], uint32_t cp) {
  const CodeRange* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                         [](uint32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

// ASCII is settled here without the table, so a change to the table's entries below 0x80 has no
// effect. is_numeric is split the same way.
bool is_alphabetic(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return in_ranges(kAlphabetic, cp);
}
bool is_numeric(uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return in_ranges(kNumeric, cp);
}

// Being noreturn, it can end a branch of a value-returning function, as parse_factor does in its
// default case.
[[noreturn]] void fail(std::string text) { throw EngineError::corpus(std::move(text)); }

// A character in single quotes, escaped as the quoted-text form escapes it, except that a double
// quote stands as it is and a single quote takes a backslash.
std::string char_text(uint32_t cp) {
  std::string one;
  base::append_utf8(one, cp);
  std::string inner = base::quoted(one);
  // Strips the outer double quotes and then swaps which quote is escaped: a double quote arrives
  // here as backslash plus quote and leaves bare, giving '"', while a lone single quote gains the
  // backslash.
  inner = inner.substr(1, inner.size() - 2);
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return "'" + inner + "'";
}

// The decimal conversion of a run of digits and points: "5.", ".5" and "007" read; a run with
// two points or none of the digits does not.
std::optional<double> read_number(std::string_view run) {
  // from_chars would stop at a second point; counting first refuses "1.2.3" as a whole. A lone "."
  // holds no digit and is refused too.
  if (std::count(run.begin(), run.end(), '.') > 1 || run == ".") return std::nullopt;
  double v = 0;
  // The fixed format takes no exponent. An out-of-range number still consumes the whole run but
  // leaves v untouched, so the end pointer is checked first and the range error handled
  // separately.
  const auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), v, std::chars_format::fixed);
  if (ptr != run.data() + run.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double is infinity; too small is zero, as the nearest value.
    const bool large = run.find_first_of("123456789") < run.find('.');
    // Size is judged by where the first nonzero digit stands. In a 400-digit integer it comes
    // before the point, or find gives npos when there is no point, so the result is infinity. In
    // "0.", 400 zeros and a 1, it comes after the point, so the result is zero.
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// For kinds that carry no payload; Tok's equality ignores number and text for them, so the result
// can be handed to eat as the expected token.
Tok simple(TokKind kind) { return Tok{kind, 0, {}}; }

// A new TokKind needs a case here, or messages show it as "?".
const char* kind_name(TokKind k) {
  switch (k) {
    case TokKind::Num: return "Num";
    case TokKind::Ident: return "Ident";
    case TokKind::Percent: return "Percent";
    case TokKind::LParen: return "LParen";
    case TokKind::RParen: return "RParen";
    case TokKind::Comma: return "Comma";
    case TokKind::Plus: return "Plus";
    case TokKind::Minus: return "Minus";
    case TokKind::Star: return "Star";
    case TokKind::Slash: return "Slash";
    case TokKind::Lt: return "Lt";
    case TokKind::Le: return "Le";
    case TokKind::Gt: return "Gt";
    case TokKind::Ge: return "Ge";
    case TokKind::EqEq: return "EqEq";
    case TokKind::Ne: return "Ne";
  }
  return "?";
}

// The order must match the Reducer enum: parse_call casts an index into this array to Reducer, and
// reducer_name indexes it with the enum value. Inserting a name in the middle of one without the
// other silently renames reducers.
constexpr std::string_view kReducerNames[] = {"mean",   "max",    "min",    "median",         "std",
                                              "range",  "argmax", "argmin", "first_crossing", "last_crossing"};

bool is_crossing(Reducer r) { return r == Reducer::FirstCrossing || r == Reducer::LastCrossing; }

// Recursive descent over a token list that is fixed once constructed. Methods leave pos_ just past
// what they consumed, and a failure throws, so there is no backtracking and a parser is of no use
// after an error.
class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

  // The loosest-binding level, and the point where parentheses and crossing thresholds re-enter
  // the grammar. Operands come from parse_and, so `a or b and c` groups as `a or (b and c)`. It
  // stops at the first token it cannot use, without complaint; the caller decides whether that
  // token is acceptable.
  std::unique_ptr<Node> parse_or() {
    Nesting guard(*this);
    std::unique_ptr<Node> left = parse_and();
    while (next_is_word("or")) {
      ++pos_;
      left = binary(BinOp::Or, std::move(left), parse_and());
    }
    return left;
  }

  size_t pos() const { return pos_; }
  size_t size() const { return toks_.size(); }

 private:
  // Bounds the recursion of the parser itself: "((((..." nests without building nodes.
  struct Nesting {
    // Both parse_or and parse_factor take a guard, so a pair of parentheses costs two levels: 127
    // nested pairs around a number reach 2 + 2 * 127 = 256 and parse, while 128 are refused. A
    // chain of minus signs or `not` costs one level apiece.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.level_ > kMaxDepth) fail(fmt::format("expression nests deeper than {} levels", kMaxDepth));
    }
    ~Nesting() { --p_.level_; }
    Parser& p_;
  };

  // Null at the end of the input, so callers test it before use. The pointer stays valid while the
  // parser advances, because toks_ is not changed after construction.
  const Tok* peek() const { return pos_ < toks_.size() ? &toks_[pos_] : nullptr; }
  std::optional<Tok> peek_opt() const {
    if (const Tok* t = peek()) return *t;
    return std::nullopt;
  }
  bool next_is(TokKind k) const { return peek() && peek()->kind == k; }
  bool next_is_word(std::string_view w) const { return next_is(TokKind::Ident) && peek()->text == w; }

  // Advances past the token on a match and otherwise names both tokens in the failure, the found
  // one as None at the end of input.
  void eat(const Tok& expected) {
    if (const Tok* t = peek(); t && *t == expected) {
      ++pos_;
      return;
    }
    fail(fmt::format("expected {}, found {}", token_text(expected), token_text(peek_opt())));
  }

  static std::unique_ptr<Node> leaf(Node::Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
  }
  // Complements Nesting, since loops deepen the tree without recursion: `1+1+1` is built by
  // parse_sum's loop at one parser level but gains a tree level per operator. A sum of 256 plain
  // numbers has depth 256 and passes; one more term is refused.
  static void set_depth(Node& n, size_t below) {
    n.depth = below + 1;
    if (n.depth > kMaxDepth) fail(fmt::format("expression nests deeper than {} levels", kMaxDepth));
  }
  static std::unique_ptr<Node> binary(BinOp op, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = leaf(Node::Kind::Binary);
    n->op = op;
    // Depths are read before the children are moved into the node; afterwards l and r are null.
    set_depth(*n, std::max(l->depth, r->depth));
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }
  static std::unique_ptr<Node> unary(Node::Kind kind, std::unique_ptr<Node> operand) {
    auto n = leaf(kind);
    set_depth(*n, operand->depth);
    n->left = std::move(operand);
    return n;
  }

  std::unique_ptr<Node> parse_and() {
    std::unique_ptr<Node> left = parse_cmp();
    while (next_is_word("and")) {
      ++pos_;
      left = binary(BinOp::And, std::move(left), parse_cmp());
    }
    return left;
  }

  // Takes at most one comparison, so comparisons do not chain. In `1 < 2 < 3` the second `<` is
  // left unread, and Expr::parse reports trailing input near token 3.
  std::unique_ptr<Node> parse_cmp() {
    std::unique_ptr<Node> left = parse_sum();
    if (const Tok* t = peek()) {
      std::optional<BinOp> op;
      switch (t->kind) {
        case TokKind::Lt: op = BinOp::Lt; break;
        case TokKind::Le: op = BinOp::Le; break;
        case TokKind::Gt: op = BinOp::Gt; break;
        case TokKind::Ge: op = BinOp::Ge; break;
        case TokKind::EqEq: op = BinOp::Eq; break;
        case TokKind::Ne: op = BinOp::Ne; break;
        default: break;
      }
      if (op) {
        ++pos_;
        return binary(*op, std::move(left), parse_sum());
      }
    }
    return left;
  }

  // Folding into left as it goes makes the operators left-associative: `10 - 4 - 3` becomes (10 -
  // 4) - 3 = 3, not 10 - (4 - 3) = 9. parse_term does the same for `*` and `/`, and binds tighter
  // because it supplies the operands.
  std::unique_ptr<Node> parse_sum() {
    std::unique_ptr<Node> left = parse_term();
    while (next_is(TokKind::Plus) || next_is(TokKind::Minus)) {
      const BinOp op = peek()->kind == TokKind::Plus ? BinOp::Add : BinOp::Sub;
      ++pos_;
      left = binary(op, std::move(left), parse_term());
    }
    return left;
  }

  std::unique_ptr<Node> parse_term() {
    std::unique_ptr<Node> left = parse_factor();
    while (next_is(TokKind::Star) || next_is(TokKind::Slash)) {
      const BinOp op = peek()->kind == TokKind::Star ? BinOp::Mul : BinOp::Div;
      ++pos_;
      left = binary(op, std::move(left), parse_factor());
    }
    return left;
  }

  // Reads one operand together with its prefixes. `-` and `not` recurse here rather than into a
  // looser level, so they bind tighter than any binary operator: `not a < b` means `(not a) < b`,
  // and negating a comparison needs parentheses.
  std::unique_ptr<Node> parse_factor() {
    Nesting guard(*this);
    const Tok* t = peek();
    if (!t) fail("unexpected token None");
    switch (t->kind) {
      case TokKind::Num: {
        const double v = t->number;
        ++pos_;
        // A percentage becomes a Share, whose value depends on the interval and is worked out in
        // eval_node. The tokens need not touch, so `50 %` reads like `50%`.
        if (next_is(TokKind::Percent)) {
          ++pos_;
          auto n = leaf(Node::Kind::Share);
          n->number = v / 100.0;
          return n;
        }
        auto n = leaf(Node::Kind::Number);
        n->number = v;
        // The unit is folded into the number at parse time, `50ms` becoming 0.05, so the tree
        // holds seconds and no trace of the unit. The tokenizer has already split `50ms` into a
        // number and a word.
        if (next_is_word("ms")) {
          ++pos_;
          n->number = v / 1000.0;
        }
        return n;
      }
      case TokKind::LParen: {
        ++pos_;
        std::unique_ptr<Node> inner = parse_or();
        eat(simple(TokKind::RParen));
        return inner;
      }
      case TokKind::Minus:
        ++pos_;
        return unary(Node::Kind::Neg, parse_factor());
      case TokKind::Ident: {
        const std::string name = t->text;
        ++pos_;
        // Tested before the call check, otherwise `not (x)` would be taken for a function named
        // not.
        if (name == "not") return unary(Node::Kind::Not, parse_factor());
        // The parenthesis decides, not the word, so `start(` is reported as an unknown function,
        // and a reducer name without one falls through to the unknown-name message.
        if (next_is(TokKind::LParen)) return parse_call(name);
        if (name == "start" || name == "end" || name == "duration") {
          auto n = leaf(Node::Kind::Var);
          n->var = name == "start" ? IntervalVar::Start : name == "end" ? IntervalVar::End : IntervalVar::Duration;
          return n;
        }
        if (name == "true" || name == "false") {
          auto n = leaf(Node::Kind::Boolean);
          n->boolean = name == "true";
          return n;
        }
        fail(fmt::format(
            "unknown name {} (expected start/end/duration, a literal, or a reducer call like mean(signal))",
            base::quoted(name)));
      }
      default:
        fail(fmt::format("unexpected token {}", token_text(std::optional<Tok>(*t))));
    }
  }

  std::unique_ptr<Node> parse_call(const std::string& name) {
    const auto* found = std::find(std::begin(kReducerNames), std::end(kReducerNames), name);
    if (found == std::end(kReducerNames)) fail(fmt::format("unknown function {}", base::quoted(name)));
    auto n = leaf(Node::Kind::Call);
    n->reducer = static_cast<Reducer>(found - std::begin(kReducerNames));
    ++pos_;  // the LParen
    if (!next_is(TokKind::Ident))
      fail(fmt::format("{}: expected a signal name, found {}", name, token_text(peek_opt())));
    // Any word is accepted, including `end` or `and`; whether the signal exists is found out in
    // eval_reduce, since the parser does not see the signals.
    n->signal = peek()->text;
    ++pos_;
    const bool crossing = is_crossing(n->reducer);
    if (crossing) {
      if (!next_is(TokKind::Comma)) fail(fmt::format("{} requires a threshold argument", name));
      ++pos_;
      // A full expression, which may itself contain reducers, as in `first_crossing(f0, mean(f0) *
      // 0.5, rising)`. It is mandatory and comes straight after the signal, so in
      // `first_crossing(f0, rising)` the word is parsed as the threshold and refused as an unknown
      // name.
      n->threshold = parse_or();
      // The threshold hangs below the call, so it counts towards the depth limit like an operand.
      set_depth(*n, n->threshold->depth);
    }
    // Options come in any order and may repeat, the last word of a sort winning: `mean(f0, file,
    // interval)` uses the interval. Left out, the scope is the interval and the direction is
    // either. Direction words are refused for reducers other than crossings.
    while (next_is(TokKind::Comma)) {
      ++pos_;
      if (!next_is(TokKind::Ident))
        fail(fmt::format("{}: expected scope/direction, found {}", name, token_text(peek_opt())));
      const std::string& word = peek()->text;
      if (word == "interval") {
        n->scope = Scope::Interval;
      } else if (word == "file") {
        n->scope = Scope::File;
      } else if (crossing && word == "rising") {
        n->direction = Direction::Rising;
      } else if (crossing && word == "falling") {
        n->direction = Direction::Falling;
      } else {
        fail(fmt::format("{}: unexpected argument {} (expected interval/file{})", name, base::quoted(word),
                         crossing ? " or rising/falling" : ""));
      }
      ++pos_;
    }
    eat(simple(TokKind::RParen));
    return n;
  }

  std::vector<Tok> toks_;
  size_t pos_ = 0;
  size_t level_ = 0;
};

// Missing must be ruled out beforehand: it is not refused here and would read as 0. as_bool has
// the same precondition and would read it as false.
double as_num(const Value& v) {
  if (v.kind == Value::Kind::Boolean) fail("expected a number but got a boolean");
  return v.number;
}
bool as_bool(const Value& v) {
  if (v.kind == Value::Kind::Number) fail("expected a boolean but got a number");
  return v.boolean;
}

// A view into the signal's own vectors, not a copy; it is valid while the Signals map it came from
// is alive and unchanged.
struct Scoped {
  const double* times;
  const double* values;
  size_t n;
};

// Both ends of the interval are inclusive. With times 0.0, 0.1, 0.2, 0.3 and the interval [0.1,
// 0.2], lo is 1 and hi is 3, giving two samples. The binary searches rely on ascending times;
// taking the shorter of the two lengths keeps every index valid in both arrays.
Scoped scoped_pair(const SampledSignal& s, Scope scope, double start, double end) {
  const size_t total = std::min(s.times.size(), s.values.size());
  if (scope == Scope::File) return {s.times.data(), s.values.data(), total};
  const auto tb = s.times.begin();
  const auto te = tb + static_cast<std::ptrdiff_t>(total);
  const size_t lo = static_cast<size_t>(std::lower_bound(tb, te, start) - tb);
  // When end lies before start the upper index could fall below lo, and hi - lo would wrap around
  // as an unsigned number; the max turns that case into an empty slice.
  const size_t hi = std::max(lo, static_cast<size_t>(std::upper_bound(tb, te, end) - tb));
  return {s.times.data() + lo, s.values.data() + lo, hi - lo};
}

// Crossings are handled apart because they need neighbouring pairs of samples and a threshold; the
// other reducers fold over the slice. An unknown signal is a failure, whereas a known one with no
// samples in scope gives missing.
Value eval_reduce(const Node& node, const Signals& signals, double start, double end) {
  const auto it = signals.find(node.signal);
  if (it == signals.end()) fail(fmt::format("unknown signal {}", base::quoted(node.signal)));
  if (is_crossing(node.reducer)) {
    if (!node.threshold) fail("crossing requires a threshold");
    // Evaluated for the same interval as the call, so a threshold such as `mean(f0)` averages the
    // candidate's own samples even when the crossing is searched over the whole file.
    const Value th = eval_node(*node.threshold, signals, start, end);
    if (th.is_missing()) return Value::missing();
    const double threshold = as_num(th);
    const Scoped s = scoped_pair(it->second, node.scope, start, end);
    const std::optional<double> t = find_crossing(s.times, s.values, s.n, node.reducer == Reducer::FirstCrossing,
                                                  node.direction, threshold);
    return t ? Value::of(*t) : Value::missing();
  }
  const Scoped s = scoped_pair(it->second, node.scope, start, end);
  // Beyond this point n is at least 1, which the division in mean, the median's indexing and best
  // = 0 depend on.
  if (s.n == 0) return Value::missing();
  const double* v = s.values;
  const size_t n = s.n;
  auto maximum = [&] {
    double m = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i)
      if (v[i] > m) m = v[i];
    return m;
  };
  auto minimum = [&] {
    double m = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i)
      if (v[i] < m) m = v[i];
    return m;
  };
  auto mean = [&] {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += v[i];
    return sum / static_cast<double>(n);
  };
  switch (node.reducer) {
    case Reducer::Mean: return Value::of(mean());
    case Reducer::Max: return Value::of(maximum());
    case Reducer::Min: return Value::of(minimum());
    case Reducer::Range: return Value::of(maximum() - minimum());
    case Reducer::Std: {
      const double m = mean();
      double sq = 0;
      for (size_t i = 0; i < n; ++i) sq += (v[i] - m) * (v[i] - m);
      // Divides by n, not n - 1: for the values 1 and 3 the mean is 2, sq is 2 and the result is
      // sqrt(2 / 2) = 1. A single sample gives 0.
      return Value::of(std::sqrt(sq / static_cast<double>(n)));
    }
    case Reducer::Median: {
      // Sorts a copy, because the slice points into the caller's signal.
      std::vector<double> sorted(v, v + n);
      // NaN goes last: a plain less-than is no ordering once NaN is among the values.
      std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
      });
      if (n % 2 == 1) return Value::of(sorted[n / 2]);
      // An even count averages the middle two: 1, 2, 4, 9 has n / 2 = 2, so (2 + 4) / 2 = 3.
      return Value::of((sorted[n / 2 - 1] + sorted[n / 2]) / 2.0);
    }
    case Reducer::Argmax:
    case Reducer::Argmin: {
      // The strict comparison keeps the earliest of equal extremes. What is returned is the
      // sample's time, not its value, so the result can serve directly as an anchor.
      size_t best = 0;
      for (size_t i = 1; i < n; ++i)
        if (node.reducer == Reducer::Argmax ? v[i] > v[best] : v[i] < v[best]) best = i;
      return Value::of(s.times[best]);
    }
    default: break;
  }
  return Value::missing();
}

}  // namespace

bool Tok::operator==(const Tok& o) const {
  if (kind != o.kind) return false;
  if (kind == TokKind::Num) return number == o.number;
  if (kind == TokKind::Ident) return text == o.text;
  return true;
}

std::string token_text(const Tok& tok) {
  if (tok.kind == TokKind::Num) return fmt::format("Num({})", base::debug_float(tok.number));
  if (tok.kind == TokKind::Ident) return fmt::format("Ident({})", base::quoted(tok.text));
  return kind_name(tok.kind);
}

std::string token_text(const std::optional<Tok>& tok) {
  return tok ? fmt::format("Some({})", token_text(*tok)) : std::string("None");
}

std::string_view reducer_name(Reducer r) { return kReducerNames[static_cast<size_t>(r)]; }

// Cuts at the longest run each time and skips white space between tokens, so spacing matters just
// where it would split a run or an operator such as `<=`. Empty or blank text gives an empty list,
// which the parser then refuses.
std::vector<Tok> tokenize(std::string_view text) {
  std::vector<Tok> out;
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t space = base::unicode_space_at(text, i)) {
      i += space;
      continue;
    }
    const char c = text[i];
    // The '\0' at the end of the text lets the two-character checks run without a bounds test: a
    // final `!` or `=` fails, a final `<` stands alone.
    const char after = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (c) {
      case '!':
        if (after != '=') fail("'!' must be '!=' (use 'not' for negation)");
        out.push_back(simple(TokKind::Ne));
        i += 2;
        continue;
      case '=':
        if (after != '=') fail("'=' must be '==' for equality");
        out.push_back(simple(TokKind::EqEq));
        i += 2;
        continue;
      case '<':
      case '>': {
        const bool eq = after == '=';
        out.push_back(simple(c == '<' ? (eq ? TokKind::Le : TokKind::Lt) : (eq ? TokKind::Ge : TokKind::Gt)));
        i += eq ? 2 : 1;
        continue;
      }
      case '%': out.push_back(simple(TokKind::Percent)); ++i; continue;
      case '(': out.push_back(simple(TokKind::LParen)); ++i; continue;
      case ')': out.push_back(simple(TokKind::RParen)); ++i; continue;
      case '*': out.push_back(simple(TokKind::Star)); ++i; continue;
      case '+': out.push_back(simple(TokKind::Plus)); ++i; continue;
      case ',': out.push_back(simple(TokKind::Comma)); ++i; continue;
      case '-': out.push_back(simple(TokKind::Minus)); ++i; continue;
      case '/': out.push_back(simple(TokKind::Slash)); ++i; continue;
      default: break;
    }
    // The run includes all adjoining points so that `1.2.3` is refused as one bad number. A sign
    // is not part of it; `-5` is Minus followed by 5.
    if (c == '.' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < text.size() && (text[j] == '.' || (text[j] >= '0' && text[j] <= '9'))) ++j;
      const std::string_view run = text.substr(i, j - i);
      const std::optional<double> v = read_number(run);
      if (!v) fail(fmt::format("invalid number {}", base::quoted(run)));
      out.push_back(Tok{TokKind::Num, *v, {}});
      i = j;
      continue;
    }
    size_t j = i;
    uint32_t cp = 0;
    // A malformed sequence is treated as U+FFFD, so it goes through the same test and the same
    // error message as a decoded character.
    if (!base::decode_utf8(text, j, cp)) cp = 0xFFFD;
    if (cp == '_' || is_alphabetic(cp)) {
      size_t k = j;
      while (k < text.size()) {
        size_t next = k;
        uint32_t d = 0;
        // Decodes on a trial position and moves k only when the character belongs to the name. A
        // malformed byte therefore ends the name here and is judged by the next round of the outer
        // loop.
        if (!base::decode_utf8(text, next, d) || !(d == '_' || is_alphabetic(d) || is_numeric(d))) break;
        k = next;
      }
      out.push_back(Tok{TokKind::Ident, 0, std::string(text.substr(i, k - i))});
      i = k;
      continue;
    }
    fail(fmt::format("unexpected character {}", char_text(cp)));
  }
  return out;
}

// parse_or is content to stop early, so the check for leftover tokens is what turns `1 2` into an
// error. The reported position counts tokens from zero, not characters.
Expr Expr::parse(std::string_view text) {
  Parser parser(tokenize(text));
  std::unique_ptr<Node> root = parser.parse_or();
  if (parser.pos() < parser.size()) fail(fmt::format("unexpected trailing input near token {}", parser.pos()));
  return Expr(std::move(root));
}

// Types are checked during this walk, not at parse time, so `true + 1` parses and fails here. The
// recursion is bounded by the depth limit enforced while parsing.
Value eval_node(const Node& node, const Signals& signals, double start, double end) {
  switch (node.kind) {
    case Node::Kind::Number: return Value::of(node.number);
    // A length, not a position: on [1.0, 3.0], `50%` gives 0.5 * 2.0 = 1.0, and `start + 50%`
    // gives 2.0.
    case Node::Kind::Share: return Value::of(node.number * (end - start));
    case Node::Kind::Boolean: return Value::of_bool(node.boolean);
    case Node::Kind::Var:
      switch (node.var) {
        case IntervalVar::Start: return Value::of(start);
        case IntervalVar::End: return Value::of(end);
        case IntervalVar::Duration: return Value::of(end - start);
      }
      break;
    case Node::Kind::Neg: {
      const Value v = eval_node(*node.left, signals, start, end);
      // Missing passes through ahead of the type check, since as_num would turn it into 0.
      if (v.is_missing()) return v;
      return Value::of(-as_num(v));
    }
    case Node::Kind::Not: {
      const Value v = eval_node(*node.left, signals, start, end);
      if (v.is_missing()) return v;
      return Value::of_bool(!as_bool(v));
    }
    case Node::Kind::Binary: {
      // Both sides, always: there is no short-circuit, so a failure on the right is reported
      // whatever the left side holds.
      const Value l = eval_node(*node.left, signals, start, end);
      const Value r = eval_node(*node.right, signals, start, end);
      // Applies to `and` and `or` as well: `false and x` is missing, not false, when x is missing.
      // It also comes before any type check on the other side.
      if (l.is_missing() || r.is_missing()) return Value::missing();
      switch (node.op) {
        case BinOp::Add: return Value::of(as_num(l) + as_num(r));
        case BinOp::Sub: return Value::of(as_num(l) - as_num(r));
        case BinOp::Mul: return Value::of(as_num(l) * as_num(r));
        case BinOp::Div: {
          const double a = as_num(l);
          const double b = as_num(r);
          // Covers negative zero and 0 / 0 too, so division by zero yields missing rather than
          // infinity or NaN.
          if (b == 0.0) return Value::missing();
          return Value::of(a / b);
        }
        case BinOp::Lt: { const double a = as_num(l); return Value::of_bool(a < as_num(r)); }
        case BinOp::Le: { const double a = as_num(l); return Value::of_bool(a <= as_num(r)); }
        case BinOp::Gt: { const double a = as_num(l); return Value::of_bool(a > as_num(r)); }
        case BinOp::Ge: { const double a = as_num(l); return Value::of_bool(a >= as_num(r)); }
        case BinOp::Eq:
        case BinOp::Ne: {
          // Number equality is exact, with no tolerance, so `0.1 + 0.2 == 0.3` is false in
          // doubles. Booleans may be compared with each other, unlike under `<` and its kin.
          if (l.kind != r.kind) fail("cannot compare a number with a boolean");
          const bool equal = l.kind == Value::Kind::Number ? l.number == r.number : l.boolean == r.boolean;
          return Value::of_bool(node.op == BinOp::Eq ? equal : !equal);
        }
        case BinOp::And:
          // The right side has been evaluated by now, but its type is looked at only when the left
          // has not settled the answer: `false and 3` is false, `true and 3` fails. `or` mirrors
          // this with true.
          if (!as_bool(l)) return Value::of_bool(false);
          return Value::of_bool(as_bool(r));
        case BinOp::Or:
          if (as_bool(l)) return Value::of_bool(true);
          return Value::of_bool(as_bool(r));
      }
      break;
    }
    case Node::Kind::Call: return eval_reduce(node, signals, start, end);
  }
  return Value::missing();
}

// names may already hold entries from other trees; they are kept and not repeated, so one vector
// can gather the signals of several expressions.
void collect_signals(const Node& node, std::vector<std::string>& names) {
  if (node.kind == Node::Kind::Call) {
    if (std::find(names.begin(), names.end(), node.signal) == names.end()) names.push_back(node.signal);
    if (node.threshold) collect_signals(*node.threshold, names);
    return;
  }
  if (node.left) collect_signals(*node.left, names);
  if (node.right) collect_signals(*node.right, names);
}

// Looks at neighbouring pairs, so fewer than two samples give no crossing. times and values must
// both hold n entries. NaN in a pair makes the comparisons false, and the pair is passed over.
std::optional<double> find_crossing(const double* times, const double* values, size_t n, bool first,
                                    Direction direction, double threshold) {
  if (n < 2) return std::nullopt;
  for (size_t k = 0; k + 1 < n; ++k) {
    // For the last crossing the pairs are walked backwards: with n = 4, i runs 2, 1, 0, and the
    // first hit is the latest one.
    const size_t i = first ? k : n - 2 - k;
    const double a = values[i];
    const double b = values[i + 1];
    // The threshold is strict on the earlier sample and inclusive on the later one, so a sample
    // exactly on it is counted once. For 90, 100, 110 against 100, the first pair rises and the
    // second does not. For 90, 100, 90 there is a rise but no fall.
    const bool rises = a < threshold && threshold <= b;
    const bool falls = a > threshold && threshold >= b;
    const bool takes = direction == Direction::Rising    ? rises
                       : direction == Direction::Falling ? falls
                                                         : rises || falls;
    if (!takes) continue;
    if (std::fabs(b - a) < std::numeric_limits<double>::epsilon()) return times[i];
    // With 90 at 1.0 s, 110 at 1.1 s and threshold 100, the fraction is 10 / 20 = 0.5 and the
    // result 1.05 s. For a fall both differences are negative and the fraction stays positive.
    return times[i] + (threshold - a) / (b - a) * (times[i + 1] - times[i]);
  }
  return std::nullopt;
}

}  // namespace vonel::criteria::expr
