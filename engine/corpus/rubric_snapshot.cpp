// The published rubric document: written compactly by the JSON library, and read by a small
// reader of our own that checks it record by record and says where a stored document goes wrong
// (the key, the line and the column), which the library's tree does not tell.
#include "corpus/rubric_snapshot.hpp"

#include <array>
#include <charconv>
#include <cstdint>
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

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Node document() {
    Node n = value();
    skip_space();
    if (pos_ < s_.size()) refuse("trailing characters", pos_ + 1);
    return n;
  }

 private:
  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  Node value() {
    skip_space();
    if (pos_ >= s_.size()) refuse("EOF while parsing a value", pos_);
    Node n;
    const char c = s_[pos_];
    if (c == '{') {
      object(n);
    } else if (c == '[') {
      array(n);
    } else if (c == '"') {
      n.kind = Node::String;
      n.text = string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number(n);
    } else if (!literal("true", n, Node::Bool, true) && !literal("false", n, Node::Bool, false) &&
               !literal("null", n, Node::Null, false)) {
      refuse("expected value", pos_ + 1);
    }
    n.end = pos_;
    return n;
  }

  bool literal(std::string_view word, Node& n, Node::Kind kind, bool b) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    n.kind = kind;
    n.boolean = b;
    return true;
  }

  void object(Node& n) {
    n.kind = Node::Object;
    ++pos_;
    skip_space();
    if (at('}')) {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) refuse("EOF while parsing an object", pos_);
      if (!at('"')) refuse("key must be a string", pos_ + 1);
      std::string key = string();
      n.key_ends.push_back(pos_);
      skip_space();
      if (!at(':')) refuse(pos_ >= s_.size() ? "EOF while parsing an object" : "expected `:`", pos_ + (pos_ < s_.size()));
      ++pos_;
      n.members.emplace_back(std::move(key), value());
      skip_space();
      if (at(',')) {
        ++pos_;
        skip_space();
        if (at('}')) refuse("trailing comma", pos_ + 1);
      } else if (at('}')) {
        ++pos_;
        return;
      } else {
        refuse(pos_ >= s_.size() ? "EOF while parsing an object" : "expected `,` or `}`", pos_ + (pos_ < s_.size()));
      }
    }
  }

  void array(Node& n) {
    n.kind = Node::Array;
    ++pos_;
    skip_space();
    if (at(']')) {
      ++pos_;
      return;
    }
    for (;;) {
      n.items.push_back(value());
      skip_space();
      if (at(',')) {
        ++pos_;
        skip_space();
        if (at(']')) refuse("trailing comma", pos_ + 1);
      } else if (at(']')) {
        ++pos_;
        return;
      } else {
        refuse(pos_ >= s_.size() ? "EOF while parsing a list" : "expected `,` or `]`", pos_ + (pos_ < s_.size()));
      }
    }
  }

  uint32_t hex4() {
    if (pos_ + 4 > s_.size()) refuse("EOF while parsing a string", s_.size());
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else refuse("invalid escape", pos_);
    }
    return v;
  }

  std::string string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) refuse("EOF while parsing a string", pos_);
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return out;
      if (c < 0x20) refuse("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) refuse("EOF while parsing a string", pos_);
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) refuse("lone trailing surrogate in hex escape", pos_);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") refuse("lone leading surrogate in hex escape", pos_);
            pos_ += 2;
            const uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) refuse("lone leading surrogate in hex escape", pos_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          fmtx::append_utf8(out, cp);
          break;
        }
        default: refuse("invalid escape", pos_);
      }
    }
  }

  void digits() {
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') refuse("invalid number", pos_ + (pos_ < s_.size()));
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
  }

  void number(Node& n) {
    const size_t begin = pos_;
    bool integral = true;
    if (at('-')) ++pos_;
    if (at('0')) {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') refuse("invalid number", pos_ + 1);
    } else {
      digits();
    }
    if (at('.')) {
      integral = false;
      ++pos_;
      digits();
    }
    if (at('e') || at('E')) {
      integral = false;
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      digits();
    }
    n.text = std::string(s_.substr(begin, pos_ - begin));
    n.kind = Node::Float;
    if (integral) {
      const auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), n.integer);
      (void)p;
      n.kind = ec == std::errc() ? Node::Int : Node::BigInt;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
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
  try {
    return snapshot_of(Parser(json).document());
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
