// The published rubric document, written and read through the JSON library. The reader builds
// its own small tree from the library's parse events, so that it can check the document record
// by record and say where a stored one goes wrong (the key, the line and the column), which the
// library's tree does not keep.
#include "corpus/rubric_snapshot.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// ---- writing -----------------------------------------------------------------------------------

// A status and a vocabulary entry share one form.
template <class Entry>
nlohmann::ordered_json entry_json(const Entry& e) {
  nlohmann::ordered_json j;
  j["value"] = e.value;
  j["description"] = e.description ? nlohmann::ordered_json(*e.description) : nlohmann::ordered_json();
  j["sort_order"] = e.sort_order;
  return j;
}

// ---- reading -----------------------------------------------------------------------------------

// A refusal, at the byte offset just past the character where it was found.
struct Refusal {
  std::string reason;
  size_t at;
};

[[noreturn]] void refuse(std::string reason, size_t at) { throw Refusal{std::move(reason), at}; }

// One parsed JSON value and the offset just past it.
struct Node {
  enum Kind { Null, Bool, Int, BigInt, Float, String, Array, Object } kind = Null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;  // a string's value, or a number's digits
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // in document order, repeats kept
  std::vector<size_t> key_ends;                       // offset just past each member's key
  size_t end = 0;
};

// Hands the text to the JSON library one byte at a time and counts what it has read, so that
// every value can be given the place where it ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, size_t* read) : p_(p), read_(read) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*read_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  size_t* read_;
};

// Builds the tree of Nodes from the library's events. Unlike the library's own tree it keeps a
// key given twice, and where each value ends.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const size_t& read) : text_(text), read_(read) {}
  Node root;
  std::string syntax_error;  // the library's message, when the text is not JSON

  bool null() { return add(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.kind = Node::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(int64_t v) {
    Node n = number();
    n.kind = Node::Int;
    n.integer = v;
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_unsigned(uint64_t v) {
    Node n = number();
    n.kind = v > static_cast<uint64_t>(INT64_MAX) ? Node::BigInt : Node::Int;
    n.integer = static_cast<int64_t>(v);
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_float(double, const std::string& text) {
    Node n = number();
    n.kind = Node::Float;
    n.text = text;
    return add(std::move(n));
  }
  bool string(std::string& v) {
    Node n;
    n.kind = Node::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(size_t) { return open(Node::Object); }
  bool key(std::string& k) {
    open_.back()->members.emplace_back(std::move(k), Node{});
    open_.back()->key_ends.push_back(read_);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Node::Array); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntax_error = base::json_error_text(e);
    return false;
  }

 private:
  // A number ends where the library stopped reading, less the character after it that it read
  // to find the end (none at the end of the text).
  Node number() const {
    Node n;
    n.end = read_;
    if (read_ > 0 && std::string_view("0123456789.eE+-").find(text_[read_ - 1]) == std::string_view::npos) --n.end;
    return n;
  }

  // Places a value where the document expects it; a container's children arrive while it is
  // the innermost open one, and its ancestors' lists do not grow meanwhile, so the pointers in
  // open_ stay valid.
  Node* place(Node n) {
    if (n.end == 0) n.end = read_;
    Node* slot = &root;
    if (!open_.empty()) {
      Node& parent = *open_.back();
      if (parent.kind == Node::Array) {
        parent.items.push_back(std::move(n));
        return &parent.items.back();
      }
      slot = &parent.members.back().second;
    }
    *slot = std::move(n);
    return slot;
  }
  bool add(Node n) {
    place(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    Node n;
    n.kind = kind;
    open_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    open_.back()->end = read_;
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  const size_t& read_;
  std::vector<Node*> open_;
};

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Null: return "null";
    case Node::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Int:
    case Node::BigInt: return "integer `" + n.text + "`";
    case Node::Float: return "floating point `" + n.text + "`";
    case Node::String: return "string " + fmtx::quoted(n.text);
    case Node::Array: return "sequence";
    case Node::Object: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
  refuse(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
}

// The members of a record's object named in `keys` (in that order), each given at most once;
// null for a key that is absent. Other keys are skipped.
template <size_t N>
std::array<const Node*, N> fields(const Node& obj, std::string_view record, const std::array<std::string_view, N>& keys) {
  if (obj.kind != Node::Object) invalid_type(obj, fmt::format("struct {}", record));
  std::array<const Node*, N> out{};
  for (size_t m = 0; m < obj.members.size(); ++m)
    for (size_t k = 0; k < N; ++k)
      if (obj.members[m].first == keys[k]) {
        if (out[k]) refuse(fmt::format("duplicate field `{}`", keys[k]), obj.key_ends[m]);
        out[k] = &obj.members[m].second;
      }
  return out;
}

template <size_t N>
const Node& required(const std::array<const Node*, N>& f, const std::array<std::string_view, N>& keys, size_t k,
                     const Node& obj) {
  if (!f[k]) refuse(fmt::format("missing field `{}`", keys[k]), obj.end);
  return *f[k];
}

std::string text_of(const Node& n) {
  if (n.kind != Node::String) invalid_type(n, "a string");
  return n.text;
}

std::optional<std::string> optional_text_of(const Node* n) {
  if (!n || n->kind == Node::Null) return std::nullopt;
  return text_of(*n);
}

int64_t integer_of(const Node& n) {
  if (n.kind == Node::BigInt) refuse(fmt::format("invalid value: integer `{}`, expected i64", n.text), n.end);
  if (n.kind != Node::Int) invalid_type(n, "i64");
  return n.integer;
}

bool boolean_of(const Node& n) {
  if (n.kind != Node::Bool) invalid_type(n, "a boolean");
  return n.boolean;
}

template <class Read>
auto list_of(const Node& n, Read read) {
  if (n.kind != Node::Array) invalid_type(n, "a sequence");
  std::vector<decltype(read(n))> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) out.push_back(read(item));
  return out;
}

template <class Entry>
Entry entry_of(const Node& n, std::string_view record) {
  static constexpr std::array<std::string_view, 3> keys = {"value", "description", "sort_order"};
  const auto f = fields(n, record, keys);
  std::string value = text_of(required(f, keys, 0, n));
  const int64_t sort_order = integer_of(required(f, keys, 2, n));
  return Entry{std::move(value), optional_text_of(f[1]), sort_order};
}

RubricTierSnapshot tier_of(const Node& n) {
  static constexpr std::array<std::string_view, 4> keys = {"tier_name", "description", "closed_vocabulary",
                                                           "vocab"};
  const auto f = fields(n, "SnapshotTier", keys);
  RubricTierSnapshot t;
  t.tier_name = text_of(required(f, keys, 0, n));
  const Node& closed = required(f, keys, 2, n);
  const Node& vocab = required(f, keys, 3, n);
  t.description = optional_text_of(f[1]);
  t.closed_vocabulary = boolean_of(closed);
  t.vocab = list_of(vocab, [](const Node& e) { return entry_of<VocabEntry>(e, "VocabEntry"); });
  return t;
}

RubricSnapshot snapshot_of(const Node& n) {
  static constexpr std::array<std::string_view, 2> keys = {"statuses", "tiers"};
  const auto f = fields(n, "RubricSnapshot", keys);
  const Node& statuses = required(f, keys, 0, n);
  const Node& tiers = required(f, keys, 1, n);
  RubricSnapshot s;
  s.statuses = list_of(statuses, [](const Node& e) { return entry_of<StatusDef>(e, "StatusDef"); });
  s.tiers = list_of(tiers, tier_of);
  return s;
}

}  // namespace

std::string write_rubric_snapshot(const RubricSnapshot& snapshot) {
  nlohmann::ordered_json doc;
  doc["statuses"] = nlohmann::ordered_json::array();
  for (const StatusDef& s : snapshot.statuses) doc["statuses"].push_back(entry_json(s));
  doc["tiers"] = nlohmann::ordered_json::array();
  for (const RubricTierSnapshot& t : snapshot.tiers) {
    nlohmann::ordered_json tier;
    tier["tier_name"] = t.tier_name;
    tier["description"] = t.description ? nlohmann::ordered_json(*t.description) : nlohmann::ordered_json();
    tier["closed_vocabulary"] = t.closed_vocabulary;
    tier["vocab"] = nlohmann::ordered_json::array();
    for (const VocabEntry& e : t.vocab) tier["vocab"].push_back(entry_json(e));
    doc["tiers"].push_back(std::move(tier));
  }
  return base::json_text(doc);
}

RubricSnapshot read_rubric_snapshot(std::string_view json) {
  size_t read = 0;
  TreeBuilder tree(json, read);
  const char* text = json.data();
  if (!nlohmann::json::sax_parse(CountingIterator(text, &read), CountingIterator(text + json.size(), &read), &tree))
    throw EngineError::corpus(fmt::format("rubric snapshot parse: {}", tree.syntax_error));
  try {
    return snapshot_of(tree.root);
  } catch (const Refusal& r) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < r.at && i < json.size(); ++i)
      if (json[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    throw EngineError::corpus(
        fmt::format("rubric snapshot parse: {} at line {} column {}", r.reason, line, r.at - line_start));
  }
}

}  // namespace vonel::corpus
