// Praat TextGrid text files: a token-based reader that takes the long and the short text form, a
// writer of the long text form, and the label codec that carries an annotation's extra JSON
// inside a label. The reader refuses times that are not finite (the writer could not write them
// back); ordering and overlaps are the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vonel::base {
class FileWriter;
struct Entry;
}

namespace vonel::io::textgrid {

struct IntervalEntry {
  double xmin = 0;
  double xmax = 0;
  std::string text;
  bool operator==(const IntervalEntry&) const = default;
};

struct PointEntry {
  double number = 0;  // the point's time in seconds
  std::string mark;
  bool operator==(const PointEntry&) const = default;
};

struct IntervalTier {
  std::string name;
  double xmin = 0;
  double xmax = 0;
  std::vector<IntervalEntry> intervals;
  bool operator==(const IntervalTier&) const = default;
};

struct TextTier {
  std::string name;
  double xmin = 0;
  double xmax = 0;
  std::vector<PointEntry> points;
  bool operator==(const TextTier&) const = default;
};

// Named after Praat's tier classes.
using TextGridTier = std::variant<IntervalTier, TextTier>;

struct TextGridFile {
  double xmin = 0;
  double xmax = 0;
  std::vector<TextGridTier> tiers;
  bool operator==(const TextGridFile&) const = default;
};

// One lexical token of the reader.
struct Token {
  enum class Kind { Number, String, Exists, Absent };
  Kind kind = Kind::Absent;
  double number = 0;
  std::string text;

  static Token of_number(double v) { return {Kind::Number, v, {}}; }
  static Token of_string(std::string s) { return {Kind::String, 0, std::move(s)}; }
  // Number(1.0), String("abc"), Exists, Absent: the form used in the reader's messages.
  std::string debug() const;
};

// Hands out the tokens of a text one at a time, left to right (see textgrid.cpp for the rules).
// The text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  // The next token, or nothing at the end of the text.
  std::optional<Token> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Splits a whole text into tokens (never fails).
std::vector<Token> tokenize(std::string_view text);

// A cursor over the tokens of one text, lexed as they are asked for. Each token is handed out
// once, as the caller's own value; the walker never goes back. The text must outlive the walker.
class TokenWalker {
 public:
  explicit TokenWalker(std::string_view text) : lexer_(text) {}
  // Fails with "TextGrid: unexpected end of input" past the last token.
  Token next();
  double next_number();
  // A number that must be finite: a time that the writer can write back.
  double next_time();
  std::string next_string();
  // The next token without consuming it, or nullptr at the end.
  const Token* peek();

 private:
  Lexer lexer_;
  std::optional<Token> ahead_;
};

// The most a TextGrid file holds: far beyond the tiers of the longest recording.
inline constexpr uint64_t kFileLimit = uint64_t{1} << 30;
// Reads a whole file as UTF-8 (EngineError::io when it cannot be read, is no regular file, holds
// more than kFileLimit bytes or is not UTF-8) and parses it.
TextGridFile read(const std::filesystem::path& path);
// Parses the long or the short text form; EngineError::corpus with a "TextGrid: ..." message.
TextGridFile parse(std::string_view text);
// Writes the long text form at an entry of an open folder, under a temporary name there, then
// renamed over the entry's name: a link at the name is replaced, never followed. EngineError::io
// on failure, with any previous file at the name left as it was.
void write(const TextGridFile& file, base::Entry place);

// The label to store for an annotation: the label, followed by " {json:<extra>}" when the extra
// is present and not empty.
std::string encode_label(std::string_view label, const std::optional<std::string>& extra);
// The same, with an empty `extra` standing for an absent one.
std::string encode_label_text(std::string_view label, std::string_view extra);
// Splits a stored label into (label, extra) at its last " {json:" when the label ends with "}"
// and the text between the two is JSON; otherwise the label is returned whole, with no extra.
std::pair<std::string, std::optional<std::string>> decode_label(std::string_view label);
// The same split without the JSON check, for a reference's label, whose suffix is the reference
// sentinel: a sentinel that is not JSON is still read, tolerantly.
std::pair<std::string, std::optional<std::string>> split_label(std::string_view label);

// Doubles every double-quote character.
std::string escape_string(std::string_view text);
// Time text: the shortest decimal text that reads back as the same value, positional with
// integral values without a fractional part ("0" for -0.0), or with an exponent when that text
// would be longer than 40 characters (1e300, 1.5e-30); NaN, inf, -inf.
std::string format_number(double value);
void write_interval_tier(base::FileWriter& out, const IntervalTier& tier);
void write_point_tier(base::FileWriter& out, const TextTier& tier);

}  // namespace vonel::io::textgrid
