// Structured criterion rules: the JSON document that says which intervals of one tier are regions
// of interest (label tests, containment in and overlap with intervals of other tiers, a `where`
// expression over signals) and what each selected region proposes (a point or a span).
//
//   {"select": {"tier": "phone", "label_any": ["a", "e"]},
//    "within": {"tier": "word", "label_regex": "^st"},
//    "where": "mean(f0) > 180",
//    "emit": {"kind": "span", "from": 0.25, "to": 0.75},
//    "label": "high"}
//
// Pure computation over intervals and signals that the caller has read; every failure is an
// EngineError::corpus carrying its one-line text.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "criteria/expr.hpp"

namespace re2 {
class RE2;
}

namespace vonel::criteria {

// An interval handed to selection, in seconds.
struct EvalInterval {
  double start = 0;
  double end = 0;
  std::optional<std::string> label;
};

// A point (no end) or a span.
struct Proposal {
  double start = 0;
  std::optional<double> end;
  std::optional<std::string> label;
};

// The compiled label test of a selector. Both tests that are present must pass; an absent
// label is the empty text.
class LabelMatcher {
 public:
  LabelMatcher(std::optional<std::vector<std::string>> any, std::shared_ptr<const re2::RE2> regex)
      : any_(std::move(any)), regex_(std::move(regex)) {}
  bool matches(const std::optional<std::string>& label) const;

 private:
  std::optional<std::vector<std::string>> any_;  // exact, byte for byte; empty matches nothing
  std::shared_ptr<const re2::RE2> regex_;       // unanchored search
};

struct Selector {
  std::string tier;
  std::optional<std::vector<std::string>> label_any;
  std::optional<std::string> label_regex;
  // Refuses a pattern that does not compile: "invalid label_regex {:?}: {}". Patterns are RE2's
  // (linear time; backreferences and look-around do not compile).
  LabelMatcher matcher() const;
};

struct Emit {
  enum class Kind { Span, Point, PointExpr, SpanExpr };
  Kind kind = Kind::Span;
  double from = 0.0;  // Span: fractions of the interval's duration, clamped to 0..1
  double to = 1.0;
  double at = 0.5;    // Point
  std::string at_expr;    // PointExpr: seconds, not clamped
  std::string from_expr;  // SpanExpr
  std::string to_expr;
};

struct CompiledExprs {
  std::optional<expr::Expr> where;
  std::optional<expr::Expr> at;                             // point_expr only
  std::optional<std::pair<expr::Expr, expr::Expr>> span;    // span_expr only: from, to
};

struct CriterionRule {
  Selector select;
  Emit emit;
  std::optional<Selector> within;
  std::optional<Selector> overlaps;
  std::optional<std::string> where;
  std::optional<std::string> label;

  // Reads one JSON document; any fault is "invalid criterion rule: {}" with the reader's
  // description (a missing or duplicated field, an unknown emit kind, a value of the wrong type,
  // a syntax error, nesting past 256 levels), with the line and column where the value or the
  // object concerned ends. Keys it does not know are ignored.
  static CriterionRule from_json(std::string_view text);
  // Parses `where` and the anchors: "invalid `where` expression: {}" (or `at`, `from`, `to`).
  CompiledExprs compile_exprs() const;
  // The signal names the expressions use, each once, in the order where, at, from, to.
  std::vector<std::string> referenced_signals() const;
};

// The select intervals that pass the label, within, overlaps and where tests, in their order.
std::vector<EvalInterval> select_rois(const CriterionRule& rule, std::span<const EvalInterval> select,
                                      std::span<const EvalInterval> within, std::span<const EvalInterval> overlaps,
                                      const expr::Signals& signals);

// At most one proposal per selected interval, in their order.
std::vector<Proposal> evaluate(const CriterionRule& rule, std::span<const EvalInterval> select,
                               std::span<const EvalInterval> within, std::span<const EvalInterval> overlaps,
                               const expr::Signals& signals);

}  // namespace vonel::criteria
