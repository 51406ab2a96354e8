// Rule documents: reading and shape check, label matching, region selection and proposals.
#include "criteria/rule.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>

#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/text.hpp"
#include "error/error.hpp"

namespace vonel::criteria {

namespace {

using base::json_record::invalid_type;
using base::json_record::Node;
using base::json_record::refuse;

// Reads a JSON criterion rule, filters candidate intervals with it and places a proposed point or
// span on those that remain. CriterionRule::from_json checks the shape of the document through the
// read_ functions but leaves expressions and patterns as text; compile_exprs and Selector::matcher
// compile them later, so faults in those surface on use. select_rois and evaluate share
// select_compiled, which applies label, containment, overlap and `where` tests in turn, and
// evaluate then turns the survivors into proposals. Refusals from the JSON layer become engine
// errors in from_json.
[[noreturn]] void fail(std::string text) { throw EngineError::corpus(std::move(text)); }

// One JSON object read as a record with the named fields: each known member is handed to `read`
// in document order, a member given twice is refused where its key ends, and a missing required
// one where the object ends. Other keys are ignored.
template <class Read>
void read_record(const Node& obj, std::string_view expected, std::initializer_list<std::string_view> fields,
                 std::initializer_list<std::string_view> required, Read&& read) {
  if (obj.kind != Node::Object) invalid_type(obj, expected);
  // Holds views of the entries in fields, not of the document's keys; the caller's list outlives
  // the call.
  std::vector<std::string_view> seen;
  for (size_t m = 0; m < obj.members.size(); ++m) {
    const auto& [key, value] = obj.members[m];
    const auto* f = std::find(fields.begin(), fields.end(), key);
    // Skipping unknown keys is what lets read_emit pass its whole object, `kind` included, for the
    // variant's fields.
    if (f == fields.end()) continue;
    if (std::find(seen.begin(), seen.end(), *f) != seen.end())
      refuse(fmt::format("duplicate field `{}`", *f), obj.key_ends[m]);
    // Recorded before the value is read, so a null counts as present and satisfies required;
    // whether null is acceptable is up to the reader of that field.
    seen.push_back(*f);
    read(*f, value);
  }
  for (std::string_view r : required)
    if (std::find(seen.begin(), seen.end(), r) == seen.end()) refuse(fmt::format("missing field `{}`", r), obj.end);
}

std::string read_string(const Node& v) { return base::json_record::text_of(v); }
std::optional<std::string> read_opt_string(const Node& v) { return base::json_record::optional_text_of(&v); }
double read_f64(const Node& v) {
  const std::optional<double> number = base::json_record::number_value(v);
  if (!number) invalid_type(v, "f64");
  return *number;
}

Selector read_selector(const Node& v) {
  Selector s;
  read_record(v, "struct Selector", {"tier", "label_any", "label_regex"}, {"tier"},
              [&](std::string_view key, const Node& value) {
                if (key == "tier") {
                  s.tier = read_string(value);
                } else if (key == "label_any") {
                  // Null leaves the list unset, which means no restriction. An empty array is
                  // different: it sets a list that no label can be in.
                  if (value.kind == Node::Null) return;
                  s.label_any = base::json_record::list_of(value, read_string);
                } else {
                  s.label_regex = read_opt_string(value);
                }
              });
  return s;
}

// Null means the same as leaving the key out, so the test for `within` or `overlaps` is not
// applied at all.
std::optional<Selector> read_opt_selector(const Node& v) {
  if (v.kind == Node::Null) return std::nullopt;
  return read_selector(v);
}

// An emit object is tagged by its `kind` among its own keys: the tag is read first, wherever it
// stands; the fields of the variant are then refused where the object ends.
Emit read_emit(const Node& v) {
  if (v.kind != Node::Object) invalid_type(v, "internally tagged enum Emit");
  const Node* tag = nullptr;
  for (size_t m = 0; m < v.members.size(); ++m) {
    if (v.members[m].first != "kind") continue;
    if (tag) refuse("duplicate field `kind`", v.key_ends[m]);
    // Points into v, which stays untouched while the variant is read. The loop runs on after
    // finding the tag in order to catch a second one.
    tag = &v.members[m].second;
    if (tag->kind != Node::String) invalid_type(*tag, "variant identifier");
  }
  if (!tag) refuse("missing field `kind`", v.end);
  const std::string& kind = tag->text;
  Emit e;
  if (kind == "span") e.kind = Emit::Kind::Span;
  else if (kind == "point") e.kind = Emit::Kind::Point;
  else if (kind == "point_expr") e.kind = Emit::Kind::PointExpr;
  else if (kind == "span_expr") e.kind = Emit::Kind::SpanExpr;
  else
    refuse(fmt::format("unknown variant `{}`, expected one of `span`, `point`, `point_expr`, `span_expr`", kind),
           tag->end);
  // The tag checks above stand outside this block and keep their own positions; refusals of the
  // variant's fields have theirs replaced.
  try {
    switch (e.kind) {
      case Emit::Kind::Span:
        // Both ends are optional here and keep the defaults of Emit when absent, whereas the
        // expression variants below require their texts.
        read_record(v, "struct variant Emit::Span", {"from", "to"}, {}, [&](std::string_view key, const Node& value) {
          (key == "from" ? e.from : e.to) = read_f64(value);
        });
        break;
      case Emit::Kind::Point:
        read_record(v, "struct variant Emit::Point", {"at"}, {},
                    [&](std::string_view, const Node& value) { e.at = read_f64(value); });
        break;
      case Emit::Kind::PointExpr:
        read_record(v, "struct variant Emit::PointExpr", {"at"}, {"at"},
                    [&](std::string_view, const Node& value) { e.at_expr = read_string(value); });
        break;
      case Emit::Kind::SpanExpr:
        read_record(v, "struct variant Emit::SpanExpr", {"from", "to"}, {"from", "to"},
                    [&](std::string_view key, const Node& value) {
                      (key == "from" ? e.from_expr : e.to_expr) = read_string(value);
                    });
        break;
    }
  } catch (base::json_record::Refusal& r) {
    r.at = v.end;  // the variant's fields are read once the whole object is known
    throw;
  }
  return e;
}

// `select` and `emit` must be present. The expression texts are stored as they stand, so a rule
// with a malformed `where` is still read successfully.
CriterionRule read_rule(const Node& doc) {
  CriterionRule rule;
  read_record(doc, "struct CriterionRule", {"select", "emit", "within", "overlaps", "where", "label"},
              {"select", "emit"}, [&](std::string_view key, const Node& value) {
                if (key == "select") rule.select = read_selector(value);
                else if (key == "emit") rule.emit = read_emit(value);
                else if (key == "within") rule.within = read_opt_selector(value);
                else if (key == "overlaps") rule.overlaps = read_opt_selector(value);
                else if (key == "where") rule.where = read_opt_string(value);
                else rule.label = read_opt_string(value);
              });
  return rule;
}

// Keeps fraction-based anchors inside the interval: 1.5 becomes 1 and lands on its end. Expression
// anchors are not clamped and may fall outside.
double clamp01(double f) { return std::clamp(f, 0.0, 1.0); }

// Adds the name of the rule's field to the parser's message, which by itself does not say which
// expression was at fault.
expr::Expr compile(std::string_view which, const std::string& text) {
  try {
    return expr::Expr::parse(text);
  } catch (const EngineError& e) {
    fail(fmt::format("invalid `{}` expression: {}", which, e.text()));
  }
}

// A number, or none for missing; a boolean is refused.
std::optional<double> anchor(const expr::Expr& e, const expr::Signals& signals, const EvalInterval& iv) {
  const expr::Value v = expr::eval_node(e.root(), signals, iv.start, iv.end);
  if (v.kind == expr::Value::Kind::Boolean) fail("anchor expression must be a number, not a boolean");
  if (v.is_missing()) return std::nullopt;
  return v.number;
}

// Keeps the order of select and emits a candidate at most once, however many containers or
// overlaps it matches. within_m and overlaps_m must be set whenever the rule has the corresponding
// selector, since they are dereferenced without a test; build_matchers sees to that.
std::vector<EvalInterval> select_compiled(const CriterionRule& rule, const CompiledExprs& exprs,
                                          std::span<const EvalInterval> select, std::span<const EvalInterval> within,
                                          std::span<const EvalInterval> overlaps, const expr::Signals& signals,
                                          const LabelMatcher& select_m, const std::optional<LabelMatcher>& within_m,
                                          const std::optional<LabelMatcher>& overlaps_m) {
  std::vector<EvalInterval> out;
  for (const EvalInterval& c : select) {
    if (!select_m.matches(c.label)) continue;
    // With a `within` selector and no matching interval, or an empty list, any_of is false and the
    // candidate is dropped.
    if (rule.within && !std::any_of(within.begin(), within.end(), [&](const EvalInterval& w) {
          // The tolerance of 1e-9 s on both sides accepts a candidate that shares a boundary with
          // its container but differs by rounding.
          return within_m->matches(w.label) && c.start + 1e-9 >= w.start && c.end <= w.end + 1e-9;
        }))
      continue;
    if (rule.overlaps && !std::any_of(overlaps.begin(), overlaps.end(), [&](const EvalInterval& o) {
          // Strict comparisons: [1, 2] and [2, 3] merely touch and do not overlap.
          return overlaps_m->matches(o.label) && c.end > o.start && c.start < o.end;
        }))
      continue;
    // Comes last, so an evaluation failure, such as an unknown signal, shows up only if some
    // candidate passes the interval tests.
    if (exprs.where) {
      const expr::Value v = expr::eval_node(exprs.where->root(), signals, c.start, c.end);
      if (v.kind == expr::Value::Kind::Number) fail("`where` expression must be a boolean, not a number");
      // Missing counts as not satisfied, so a candidate with no samples under a reducer is dropped
      // rather than reported as an error.
      if (v.is_missing() || !v.boolean) continue;
    }
    out.push_back(c);
  }
  return out;
}

struct Matchers {
  LabelMatcher select;
  std::optional<LabelMatcher> within;
  std::optional<LabelMatcher> overlaps;
};

// Compiles the patterns once per run instead of once per interval, and throws on the first
// malformed one.
Matchers build_matchers(const CriterionRule& rule) {
  Matchers m{rule.select.matcher(), std::nullopt, std::nullopt};
  if (rule.within) m.within = rule.within->matcher();
  if (rule.overlaps) m.overlaps = rule.overlaps->matcher();
  return m;
}

}  // namespace

// Both conditions must hold when both are given; with neither, every label matches. An absent
// label is treated as empty text, so it is tested rather than skipped.
bool LabelMatcher::matches(const std::optional<std::string>& label) const {
  const std::string_view text = label ? std::string_view(*label) : std::string_view();
  if (any_ && std::find(any_->begin(), any_->end(), text) == any_->end()) return false;
  // The pattern may match anywhere in the label: `a` accepts "bat". Matching the whole label takes
  // ^ and $, whereas the list above compares entire labels.
  if (regex_ && !RE2::PartialMatch(text, *regex_)) return false;
  return true;
}

LabelMatcher Selector::matcher() const {
  std::shared_ptr<const re2::RE2> regex;
  if (label_regex) {
    RE2::Options options;
    // Otherwise RE2 would also write a bad pattern to its log; the exception below already carries
    // the message.
    options.set_log_errors(false);
    // An RE2 object cannot be copied, so it is held by shared pointer and copies of the matcher
    // use the same compiled pattern. A null pointer stands for no pattern.
    auto compiled = std::make_shared<re2::RE2>(*label_regex, options);
    if (!compiled->ok()) fail(fmt::format("invalid label_regex {}: {}", base::quoted(*label_regex), compiled->error()));
    regex = std::move(compiled);
  }
  return LabelMatcher(label_any, std::move(regex));
}

// Malformed JSON and a well-formed document of the wrong shape fail in separate steps under the
// same prefix; the second needs the original text again to describe where the refusal occurred.
CriterionRule CriterionRule::from_json(std::string_view text) {
  base::JsonNode root;
  std::string syntax_error;
  if (!base::parse_json_tree(text, root, syntax_error)) fail(fmt::format("invalid criterion rule: {}", syntax_error));
  try {
    return read_rule(root);
  } catch (const base::json_record::Refusal& r) {
    fail(fmt::format("invalid criterion rule: {}", base::json_record::located(text, r)));
  }
}

// Fraction-based emits leave at and span empty, so those members may be dereferenced only under
// the matching emit kind, as evaluate does. Each call parses the texts anew.
CompiledExprs CriterionRule::compile_exprs() const {
  CompiledExprs out;
  if (where) out.where = compile("where", *where);
  if (emit.kind == Emit::Kind::PointExpr) out.at = compile("at", emit.at_expr);
  if (emit.kind == Emit::Kind::SpanExpr) {
    // Compiled in its own statement because C++ does not fix the order of evaluating function
    // arguments; this way a broken `from` is reported before a broken `to`.
    expr::Expr from = compile("from", emit.from_expr);
    out.span.emplace(std::move(from), compile("to", emit.to_expr));
  }
  return out;
}

// One vector passes through all the expressions, so a signal used in both `where` and an anchor is
// listed once, at its first use. A rule with a malformed expression throws instead of giving a
// partial list.
std::vector<std::string> CriterionRule::referenced_signals() const {
  const CompiledExprs exprs = compile_exprs();
  std::vector<std::string> names;
  if (exprs.where) expr::collect_signals(exprs.where->root(), names);
  if (exprs.at) expr::collect_signals(exprs.at->root(), names);
  if (exprs.span) {
    expr::collect_signals(exprs.span->first.root(), names);
    expr::collect_signals(exprs.span->second.root(), names);
  }
  return names;
}

// The whole rule is compiled, so a broken anchor expression fails here even though selection does
// not use it. Patterns are built first, so when a pattern and an expression are both broken, the
// pattern is reported.
std::vector<EvalInterval> select_rois(const CriterionRule& rule, std::span<const EvalInterval> select,
                                      std::span<const EvalInterval> within, std::span<const EvalInterval> overlaps,
                                      const expr::Signals& signals) {
  const Matchers m = build_matchers(rule);
  const CompiledExprs exprs = rule.compile_exprs();
  return select_compiled(rule, exprs, select, within, overlaps, signals, m.select, m.within, m.overlaps);
}

// Gives at most one proposal per selected interval, in selection order. An interval whose anchors
// are missing or whose span has no length contributes nothing, so the result can be shorter than
// what select_rois returns.
std::vector<Proposal> evaluate(const CriterionRule& rule, std::span<const EvalInterval> select,
                               std::span<const EvalInterval> within, std::span<const EvalInterval> overlaps,
                               const expr::Signals& signals) {
  // Expressions first: a broken expression is reported before a broken pattern.
  const CompiledExprs exprs = rule.compile_exprs();
  const Matchers m = build_matchers(rule);
  const std::vector<EvalInterval> rois =
      select_compiled(rule, exprs, select, within, overlaps, signals, m.select, m.within, m.overlaps);
  std::vector<Proposal> out;
  for (const EvalInterval& iv : rois) {
    const double duration = iv.end - iv.start;
    // The rule's label replaces the interval's own whenever it is set, even to empty text;
    // otherwise the interval's label is carried over and may be absent.
    const std::optional<std::string> label = rule.label ? rule.label : iv.label;
    switch (rule.emit.kind) {
      case Emit::Kind::Span: {
        // Fractions count from the start of the interval: on [2.0, 4.0], 0.25 and 0.75 give the
        // span 2.5 to 3.5.
        const double from = iv.start + clamp01(rule.emit.from) * duration;
        const double to = iv.start + clamp01(rule.emit.to) * duration;
        // Drops reversed and zero-length spans, including those that clamping has collapsed and
        // any span from an interval of zero length.
        if (to > from + 1e-9) out.push_back({from, to, label});
        break;
      }
      case Emit::Kind::Point:
        out.push_back({iv.start + clamp01(rule.emit.at) * duration, std::nullopt, label});
        break;
      case Emit::Kind::PointExpr:
        // A missing anchor, such as a crossing that was not found, skips this interval and leaves
        // the others unaffected.
        if (const std::optional<double> t = anchor(*exprs.at, signals, iv)) out.push_back({*t, std::nullopt, label});
        break;
      case Emit::Kind::SpanExpr: {
        // Both anchors are evaluated before either is looked at, so a failure of `to` is
        // reported even when `from` is missing.
        const expr::Value from = expr::eval_node(exprs.span->first.root(), signals, iv.start, iv.end);
        const expr::Value to = expr::eval_node(exprs.span->second.root(), signals, iv.start, iv.end);
        // Tested before missing, so a boolean on one side is an error even when the other side has
        // no value.
        if (from.kind == expr::Value::Kind::Boolean || to.kind == expr::Value::Kind::Boolean)
          fail("anchor expression must be a number, not a boolean");
        if (from.is_missing() || to.is_missing()) break;
        // The same minimum length as for fraction spans; here it also filters out intervals where
        // the `to` event happens before the `from` event.
        if (to.number > from.number + 1e-9) out.push_back({from.number, to.number, label});
        break;
      }
    }
  }
  return out;
}

}  // namespace vonel::criteria
