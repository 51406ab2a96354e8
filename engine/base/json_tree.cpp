#include "base/json_tree.hpp"

#include <iterator>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace vonel::base {

namespace {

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

// Builds the tree of JsonNodes from the library's events. Unlike the library's own tree it keeps a
// key given twice, and where each value ends.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const size_t& read, JsonNode& root) : root(root), text_(text), read_(read) {}
  JsonNode& root;
  std::string syntax_error;  // the library's message, when the text is not JSON

  bool null() { return add(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Bool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(int64_t v) {
    JsonNode n = number();
    n.kind = JsonNode::Int;
    n.integer = v;
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_unsigned(uint64_t v) {
    JsonNode n = number();
    n.kind = v > static_cast<uint64_t>(INT64_MAX) ? JsonNode::BigInt : JsonNode::Int;
    n.integer = static_cast<int64_t>(v);
    n.text = std::to_string(v);
    return add(std::move(n));
  }
  bool number_float(double, const std::string& text) {
    JsonNode n = number();
    n.kind = JsonNode::Float;
    n.text = text;
    return add(std::move(n));
  }
  bool string(std::string& v) {
    JsonNode n;
    n.kind = JsonNode::String;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(size_t) { return open(JsonNode::Object); }
  bool key(std::string& k) {
    open_.back()->members.emplace_back(std::move(k), JsonNode{});
    open_.back()->key_ends.push_back(read_);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(JsonNode::Array); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntax_error = base::json_error_text(e);
    return false;
  }

 private:
  // A number ends where the library stopped reading, less the character after it that it read
  // to find the end (none at the end of the text).
  JsonNode number() const {
    JsonNode n;
    n.end = read_;
    if (read_ > 0 && std::string_view("0123456789.eE+-").find(text_[read_ - 1]) == std::string_view::npos) --n.end;
    return n;
  }

  // Places a value where the document expects it; a container's children arrive while it is
  // the innermost open one, and its ancestors' lists do not grow meanwhile, so the pointers in
  // open_ stay valid.
  JsonNode* place(JsonNode n) {
    if (n.end == 0) n.end = read_;
    JsonNode* slot = &root;
    if (!open_.empty()) {
      JsonNode& parent = *open_.back();
      if (parent.kind == JsonNode::Array) {
        parent.items.push_back(std::move(n));
        return &parent.items.back();
      }
      slot = &parent.members.back().second;
    }
    *slot = std::move(n);
    return slot;
  }
  bool add(JsonNode n) {
    place(std::move(n));
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (open_.size() == kMaxJsonDepth) {
      syntax_error = fmt::format("the document nests deeper than {} levels{}", kMaxJsonDepth, text_position(text_, read_));
      return false;
    }
    JsonNode n;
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
  std::vector<JsonNode*> open_;
};

}  // namespace

std::string text_position(std::string_view text, size_t at) {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format(" at line {} column {}", line, at - line_start);
}

bool parse_json_tree(std::string_view text, JsonNode& root, std::string& error) {
  size_t read = 0;
  TreeBuilder tree(text, read, root);
  const char* p = text.data();
  if (nlohmann::json::sax_parse(CountingIterator(p, &read), CountingIterator(p + text.size(), &read), &tree))
    return true;
  error = std::move(tree.syntax_error);
  return false;
}

}  // namespace vonel::base
