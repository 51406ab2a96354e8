/*
 * Turns parsed JSON nodes into C++ values, throwing a Refusal with a reason and an offset when a
 * node's kind does not fit. The offset gains meaning only in located(), which needs the same text
 * the node was read from.
 */
#include "base/json_record.hpp"

#include <utility>

#include "base/text.hpp"

namespace vonel::base::json_record {

void refuse(std::string reason, size_t at) { throw Refusal{std::move(reason), at}; }

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Null: return "null";
    case Node::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Int:
    case Node::BigInt: return "integer `" + n.text + "`";
    case Node::Float: return "floating point `" + n.text + "`";
    case Node::String: return "string " + base::quoted(n.text);
    case Node::Array: return "sequence";
    case Node::Object: return "map";
  }
  return "value";
}

void invalid_type(const Node& n, std::string_view expected) {
  refuse(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
}

std::string located(std::string_view json, const Refusal& r) { return r.reason + text_position(json, r.at); }

std::string text_of(const Node& n) {
  if (n.kind != Node::String) invalid_type(n, "a string");
  return n.text;
}

std::optional<std::string> optional_text_of(const Node* n) {
  // An absent node and an explicit null both give none; any other non-string still throws.
  if (!n || n->kind == Node::Null) return std::nullopt;
  return text_of(*n);
}

std::optional<double> number_value(const Node& n) {
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (n.kind == Node::Int) return static_cast<double>(n.integer);
  if (n.kind != Node::BigInt && n.kind != Node::Float) return std::nullopt;
  return std::strtod(n.text.c_str(), nullptr);  // the reader has checked the digits
}

int64_t integer_of(const Node& n) {
  // Tested before the general kind check, so that an oversized integer is reported as a bad value,
  // not a wrong type. A Float is refused below even when whole.
  if (n.kind == Node::BigInt) refuse(fmt::format("invalid value: integer `{}`, expected i64", n.text), n.end);
  if (n.kind != Node::Int) invalid_type(n, "i64");
  return n.integer;
}

bool boolean_of(const Node& n) {
  if (n.kind != Node::Bool) invalid_type(n, "a boolean");
  return n.boolean;
}

}  // namespace vonel::base::json_record
