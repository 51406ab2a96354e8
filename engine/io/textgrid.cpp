#include "io/textgrid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::io::textgrid {

namespace {

constexpr std::string_view kJsonMarker = " {json:";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail(std::string message) {
  throw EngineError::corpus("TextGrid: " + std::move(message));
}

// The value of a decimal text that from_chars found out of range: the decimal exponent of its
// leading digit tells overflow (infinity) from underflow (zero).
double out_of_range_value(std::string_view run) {
  bool negative = run[0] == '-';
  size_t i = (run[0] == '-' || run[0] == '+') ? 1 : 0;
  int64_t magnitude = 0;  // position of the first significant digit relative to the point
  bool seen_point = false, seen_digit = false;
  for (; i < run.size() && run[i] != 'e' && run[i] != 'E'; ++i) {
    if (run[i] == '.') {
      seen_point = true;
    } else if (!seen_digit && run[i] == '0') {
      if (seen_point) --magnitude;
    } else {
      seen_digit = true;
      if (!seen_point) ++magnitude;
    }
  }
  int64_t exponent = 0;
  if (i < run.size()) {
    ++i;
    bool negative_exponent = i < run.size() && run[i] == '-';
    if (i < run.size() && (run[i] == '-' || run[i] == '+')) ++i;
    for (; i < run.size(); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (run[i] - '0'), int64_t{1} << 40);
    if (negative_exponent) exponent = -exponent;
  }
  double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

// Converts a number run as a correctly rounded decimal; false for texts such as "-", ".", "1.2.3"
// and "1e". Out-of-range texts give infinities or zeros, as decimal conversion does.
bool convert_number(std::string_view run, double& value) {
  std::string_view digits = run;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  const char* end = digits.data() + digits.size();
  auto res = std::from_chars(digits.data(), end, value);
  if (res.ptr != end) return false;
  if (res.ec == std::errc::result_out_of_range) {
    value = out_of_range_value(run);
    return true;
  }
  return res.ec == std::errc();
}

void write_line(base::FileWriter& out, std::string_view indent, std::string_view key, double v) {
  out.append(indent);
  out.append(key);
  out.append(format_number(v));
  out.append('\n');
}

void write_text_line(base::FileWriter& out, std::string_view indent, std::string_view key,
                     std::string_view text) {
  out.append(indent);
  out.append(key);
  out.append('"');
  if (text.find('"') == std::string_view::npos)
    out.append(text);
  else
    out.append(escape_string(text));
  out.append("\"\n");
}

void write_count_line(base::FileWriter& out, std::string_view prefix, uint64_t n,
                      std::string_view suffix) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(prefix);
  out.append(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  out.append(suffix);
}

void write_tier_head(base::FileWriter& out, std::string_view cls, const std::string& name,
                     double xmin, double xmax, std::string_view list, size_t n) {
  constexpr std::string_view in = "        ";
  write_text_line(out, in, "class = ", cls);
  write_text_line(out, in, "name = ", name);
  write_line(out, in, "xmin = ", xmin);
  write_line(out, in, "xmax = ", xmax);
  out.append(in);
  out.append(list);
  write_count_line(out, ": size = ", n, "\n");
}

}  // namespace

std::string Token::debug() const {
  switch (kind) {
    case Kind::Number: return "Number(" + base::debug_float(number) + ")";
    case Kind::String: return "String(" + base::quoted(text) + ")";
    case Kind::Exists: return "Exists";
    case Kind::Absent: return "Absent";
  }
  return "?";
}

std::optional<Token> Lexer::next() {
  const std::string_view t = text_;
  const size_t n = t.size();
  size_t& i = pos_;
  while (i < n) {
    const char c = t[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '"') {
      // A string runs to the next quote that is not doubled, or to the end of the text.
      std::string s;
      ++i;
      for (;;) {
        size_t q = t.find('"', i);
        if (q == std::string_view::npos) {
          s.append(t.substr(i));
          i = n;
          break;
        }
        s.append(t.substr(i, q - i));
        if (q + 1 < n && t[q + 1] == '"') {
          s.push_back('"');
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      return Token::of_string(std::move(s));
    } else if (c == '<') {
      std::string_view rest = t.substr(i);
      if (rest.starts_with("<exists>")) {
        i += 8;
        return Token{Token::Kind::Exists, 0, {}};
      }
      if (rest.starts_with("<absent>")) {
        i += 8;
        return Token{Token::Kind::Absent, 0, {}};
      }
      while (i < n && !is_space(t[i])) ++i;
    } else if (c == '[') {
      // "[12]" is an item or entry index and carries nothing; an unclosed "[" is dropped alone.
      size_t j = i + 1;
      while (j < n && is_digit(t[j])) ++j;
      i = (j > i + 1 && j < n && t[j] == ']') ? j + 1 : i + 1;
    } else if (is_digit(c) || c == '.' || c == '+' || c == '-') {
      const size_t start = i;
      if (c == '+' || c == '-') ++i;
      while (i < n && (is_digit(t[i]) || t[i] == '.')) ++i;
      if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        while (i < n && is_digit(t[i])) ++i;
      }
      double v;
      if (convert_number(t.substr(start, i - start), v)) return Token::of_number(v);
    } else {
      // A key word of the long form or a comment word of the short form.
      ++i;
      while (i < n) {
        char d = t[i];
        if (is_space(d) || d == '"' || d == '+' || d == '-' || d == '<' || d == '.' || is_digit(d))
          break;
        ++i;
      }
    }
  }
  return std::nullopt;
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  Lexer lexer(text);
  while (auto t = lexer.next()) tokens.push_back(*std::move(t));
  return tokens;
}

const Token* TokenWalker::peek() {
  if (!ahead_) ahead_ = lexer_.next();
  return ahead_ ? &*ahead_ : nullptr;
}

Token TokenWalker::next() {
  if (!peek()) fail("unexpected end of input");
  Token t = *std::move(ahead_);
  ahead_.reset();
  return t;
}

double TokenWalker::next_number() {
  Token t = next();
  if (t.kind != Token::Kind::Number) fail("expected number, got " + t.debug());
  return t.number;
}

double TokenWalker::next_time() {
  Token t = next();
  if (t.kind != Token::Kind::Number) fail("expected number, got " + t.debug());
  // A decimal text too large for a double reads as infinity, which no TextGrid can carry back.
  if (!std::isfinite(t.number)) fail("expected finite time, got " + t.debug());
  return t.number;
}

std::string TokenWalker::next_string() {
  Token t = next();
  if (t.kind != Token::Kind::String) fail("expected string, got " + t.debug());
  return std::move(t.text);
}

TextGridFile parse(std::string_view text) {
  // Tokens are taken one at a time from the text and the structure is checked as they come:
  // memory stays with the text and the document, and a malformed header fails at once.
  TokenWalker w(text);
  std::string file_type = w.next_string();
  if (file_type != "ooTextFile")
    fail("expected File type=\"ooTextFile\", got " + base::quoted(file_type));
  std::string object_class = w.next_string();
  if (object_class != "TextGrid")
    fail("expected Object class=\"TextGrid\", got " + base::quoted(object_class));

  TextGridFile doc;
  doc.xmin = w.next_time();
  doc.xmax = w.next_time();
  if (const Token* t = w.peek()) {
    if (t->kind == Token::Kind::Absent) return doc;
    if (t->kind == Token::Kind::Exists) w.next();
  }
  // The counts come from the file: entries are read one by one, never reserved ahead, so a
  // count larger than the text ends in the end-of-input error rather than a huge allocation.
  const uint64_t n_tiers = base::saturating_cast<uint64_t>(w.next_number());
  for (uint64_t k = 0; k < n_tiers; ++k) {
    std::string cls = w.next_string();
    std::string name = w.next_string();
    double xmin = w.next_time();
    double xmax = w.next_time();
    const uint64_t n_entries = base::saturating_cast<uint64_t>(w.next_number());
    if (cls == "IntervalTier") {
      IntervalTier tier{std::move(name), xmin, xmax, {}};
      for (uint64_t e = 0; e < n_entries; ++e) {
        IntervalEntry entry;
        entry.xmin = w.next_time();
        entry.xmax = w.next_time();
        entry.text = w.next_string();
        tier.intervals.push_back(std::move(entry));
      }
      doc.tiers.emplace_back(std::move(tier));
    } else if (cls == "TextTier") {
      TextTier tier{std::move(name), xmin, xmax, {}};
      for (uint64_t e = 0; e < n_entries; ++e) {
        PointEntry entry;
        entry.number = w.next_time();
        entry.mark = w.next_string();
        tier.points.push_back(std::move(entry));
      }
      doc.tiers.emplace_back(std::move(tier));
    } else {
      fail("unknown tier class " + base::quoted(cls));
    }
  }
  return doc;
}

TextGridFile read(const std::filesystem::path& path) { return parse(files::read_utf8(path, kFileLimit)); }

std::string escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out;
}

std::string format_number(double value) {
  // Negative zero is written as plain zero, as integral values have always been.
  if (value == 0) return "0";
  // Praat reads a number of at most 40 characters; a value whose positional text is longer (far
  // from 1 either way) is written with an exponent, which every reader takes.
  constexpr size_t kLongestPraatNumber = 40;
  std::string text = base::shortest(value);
  return text.size() <= kLongestPraatNumber ? text : base::debug_float(value);
}

void write_interval_tier(base::FileWriter& out, const IntervalTier& tier) {
  write_tier_head(out, "IntervalTier", tier.name, tier.xmin, tier.xmax, "intervals",
                  tier.intervals.size());
  constexpr std::string_view in = "            ";
  for (size_t k = 0; k < tier.intervals.size(); ++k) {
    const IntervalEntry& e = tier.intervals[k];
    write_count_line(out, "        intervals [", k + 1, "]:\n");
    write_line(out, in, "xmin = ", e.xmin);
    write_line(out, in, "xmax = ", e.xmax);
    write_text_line(out, in, "text = ", e.text);
  }
}

void write_point_tier(base::FileWriter& out, const TextTier& tier) {
  write_tier_head(out, "TextTier", tier.name, tier.xmin, tier.xmax, "points", tier.points.size());
  constexpr std::string_view in = "            ";
  for (size_t k = 0; k < tier.points.size(); ++k) {
    const PointEntry& p = tier.points[k];
    write_count_line(out, "        points [", k + 1, "]:\n");
    write_line(out, in, "number = ", p.number);
    write_text_line(out, in, "mark = ", p.mark);
  }
}

namespace {

void write_document(const TextGridFile& file, base::FileWriter& out) {
  files::check(out.error());
  out.append("File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n");
  write_line(out, "", "xmin = ", file.xmin);
  write_line(out, "", "xmax = ", file.xmax);
  // A document without tiers is written as an empty list too: "tiers? <absent>" is valid, and
  // still read, but Praat crashes on it and praatio and tgt refuse it.
  out.append("tiers? <exists>\n");
  write_count_line(out, "size = ", file.tiers.size(), "\nitem []:\n");
  for (size_t k = 0; k < file.tiers.size(); ++k) {
    write_count_line(out, "    item [", k + 1, "]:\n");
    if (const auto* it = std::get_if<IntervalTier>(&file.tiers[k]))
      write_interval_tier(out, *it);
    else
      write_point_tier(out, std::get<TextTier>(file.tiers[k]));
  }
  files::check(out.finish());
}

}  // namespace

void write(const TextGridFile& file, base::Entry place) {
  // Written beside the target and renamed over it when complete: a failed export (a full disk)
  // leaves the previous file as it was.
  base::FileWriter out(std::move(place));
  write_document(file, out);
}

std::string encode_label(std::string_view label, const std::optional<std::string>& extra) {
  return encode_label_text(label, extra ? std::string_view(*extra) : std::string_view());
}

std::string encode_label_text(std::string_view label, std::string_view extra) {
  if (extra.empty()) return std::string(label);
  std::string out;
  out.reserve(label.size() + kJsonMarker.size() + extra.size() + 1);
  out += label;
  out += kJsonMarker;
  out += extra;
  out.push_back('}');
  return out;
}

std::pair<std::string, std::optional<std::string>> split_label(std::string_view label) {
  const size_t at = label.rfind(kJsonMarker);
  if (at == std::string_view::npos || !label.ends_with('}') || at + kJsonMarker.size() >= label.size())
    return {std::string(label), std::nullopt};
  return {std::string(label.substr(0, at)),
          std::string(label.substr(at + kJsonMarker.size(), label.size() - 1 - at - kJsonMarker.size()))};
}

std::pair<std::string, std::optional<std::string>> decode_label(std::string_view label) {
  // Only a suffix that really is JSON is taken for an extra: a label from another tool that
  // happens to contain " {json:" and end with "}" stays whole.
  auto split = split_label(label);
  if (split.second && base::is_json(*split.second)) return split;
  return {std::string(label), std::nullopt};
}

}  // namespace vonel::io::textgrid
