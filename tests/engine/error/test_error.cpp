/*
 * Checks the exact text of the engine's errors and of the formatting helpers that build such text.
 * One group builds an EngineError through its factories and compares what(), display(), debug()
 * and has_cause() with literal strings. Another feeds strings and numbers straight to quoted,
 * shortest and fixed. The last two trigger failed assertions and refused arguments, catch the
 * exception and read its message. The tests share no state and can run in any order, but a change
 * of wording in the engine has to be matched here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "error/error.hpp"
#include "error/refusal.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
namespace base = vonel::base;

// Each row pairs a built error with its full user-visible text, so a changed prefix, a reordered
// argument or altered punctuation fails. schema_too_new takes the database version first and the
// supported maximum second: (15, 14) reads as v15 against max v14.
TEST(EngineError, DisplayTexts) {
  struct Case {
    EngineError e;
    const char* display;
  } cases[] = {
      {EngineError::wav_decode("Failed to read enough bytes."), "WAV decoding error: Failed to read enough bytes."},
      {EngineError::unsupported_format("Int 8-bit"), "unsupported audio format: Int 8-bit"},
      {EngineError::sqlite("Query returned no rows"), "SQLite error: Query returned no rows"},
      {EngineError::corpus("no tier with id 3"), "corpus error: no tier with id 3"},
      {EngineError::refdist("x"), "reference-distribution error: x"},
      {EngineError::ml("x"), "ml error: x"},
      {EngineError::cardinality("x"), "cardinality violation: x"},
      {EngineError::schema_too_new(15, 14),
       "corpus database schema (v15) is newer than this engine (max v14); upgrade vonel or "
       "restore an older backup"},
      {EngineError::project_locked(42, "host", "/p/.vonel-lock"),
       "project at /p/.vonel-lock is locked by PID 42 on host; close the other vonel instance or "
       "remove the .vonel-lock file"},
      {EngineError::unreliable("hnr", "too short"), "measure 'hnr' could not be computed reliably: too short"},
  };
  // EXPECT_STREQ compares characters; EXPECT_EQ on two C strings would compare their addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.e.what(), c.display);
}

TEST(EngineError, IoCarriesSystemTextAndCause) {
  EngineError e = EngineError::io(ENOENT);
  // The expected words are the platform's own message for ENOENT, followed by its number, 2, so
  // this line depends on the system's error text.
  EXPECT_EQ(e.display(), "I/O error: No such file or directory (os error 2)");
  EXPECT_TRUE(e.has_cause());
  EXPECT_TRUE(EngineError::sqlite("x").has_cause());
  EXPECT_TRUE(EngineError::wav_decode("x").has_cause());
  // These kinds must report no cause, unlike the I/O, SQLite and WAV errors above. The debug text
  // is streamed to show which element of the list failed.
  for (const EngineError& other : {EngineError::corpus("x"), EngineError::schema_too_new(1, 2),
                                   EngineError::project_locked(1, "h", "p"),
                                   EngineError::unreliable("a", "b"), EngineError::ml("x")})
    EXPECT_FALSE(other.has_cause()) << other.debug();
}

TEST(EngineError, DebugForm) {
  EXPECT_EQ(EngineError::schema_too_new(15, 14).debug(), "SchemaTooNew { db_version: 15, engine_max: 14 }");
  EXPECT_EQ(EngineError::corpus("a\"b").debug(), "Corpus(\"a\\\"b\")");
  EXPECT_EQ(EngineError::unreliable("hnr", "r").debug(), "Unreliable { measure: \"hnr\", reason: \"r\" }");
}

// Inputs are std::string because one row holds a NUL: the explicit length 5 counts n, u, l, NUL
// and x, where a plain literal would stop after "nul".
TEST(Format, Quoted) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"it's", "\"it's\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},              // é precomposed stays
      {"e\xcc\x81", "\"e\\u{301}\""},                   // combining acute is escaped
      {"\xe2\x80\x8b", "\"\\u{200b}\""},                // zero-width space (format char)
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},             // CJK as is
      {"\xff", "\"\xef\xbf\xbd\""},                     // invalid byte -> U+FFFD
      {"\xf0\x9f\x8e!", "\"\xef\xbf\xbd!\""},           // a character cut short: one U+FFFD
      {"\xe0\x80\xed\xa0", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong, surrogate: per byte
  };
  // The view carries its length, so the embedded NUL reaches quoted intact.
  for (const auto& c : cases) EXPECT_EQ(base::quoted(std::string_view(c.in)), c.out) << c.in;
  // Optionals and vectors wrap the same quoting: an empty optional gives None without quotes, and
  // an empty vector gives bare brackets.
  EXPECT_EQ(base::quoted(std::optional<std::string>()), "None");
  EXPECT_EQ(base::quoted(std::optional<std::string>("x")), "Some(\"x\")");
  EXPECT_EQ(base::quoted(std::vector<std::string>{}), "[]");
  EXPECT_EQ(base::quoted(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
}

// Large and small magnitudes are written out in plain digits, with no exponent: 1e21 becomes a 1
// followed by 21 zeros.
TEST(Format, ShortestFloats) {
  struct {
    double v;
    const char* out;
  } cases[] = {
      {2.0, "2"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"},
      {-1.5, "-1.5"}, {123456.789, "123456.789"}, {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::shortest(c.v), c.out);
  EXPECT_EQ(base::shortest(0.1f), "0.1");      // shortest at 32 bits
  EXPECT_EQ(base::shortest(100.0f), "100");
  // Widening 0.1f to double keeps the float's rounding error, so the shortest text that identifies
  // the double needs 17 significant digits, while the float itself needs just one.
  EXPECT_EQ(base::shortest(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(Format, Fixed) {
  EXPECT_EQ(base::fixed(0.5, 3), "0.500");
  // The sign survives even when every printed digit rounds to zero.
  EXPECT_EQ(base::fixed(-1e-9, 3), "-0.000");
  EXPECT_EQ(base::fixed(1.5, 4), "1.5000");
  // 0.0625 and 0.1875 are exact in binary, so both are true ties at three places: 0.062 or 0.063
  // goes to the even 2, and 0.187 or 0.188 to the even 8.
  EXPECT_EQ(base::fixed(0.0625, 3), "0.062");  // exact tie rounds to even
  EXPECT_EQ(base::fixed(0.1875, 3), "0.188");
}

TEST(Assertions, MessagesAndOrigin) {
  try {
    int rate = 0;
    VONEL_ASSERT(rate > 0);
    // Reached if the assertion did not throw; without it the test would pass silently.
    FAIL();
  } catch (const vonel::AssertionFailure& e) {
    EXPECT_EQ(e.message(), "assertion failed: rate > 0");
    // Matches the file name and colon but not what follows, so adding lines above does not break
    // the test.
    EXPECT_NE(std::string(e.origin()).find("test_error.cpp:"), std::string::npos);
  }
  try {
    VONEL_ASSERT_EQ(1, 2);
    FAIL();
  } catch (const vonel::AssertionFailure& e) {
    EXPECT_EQ(e.message(), "assertion `left == right` failed\n  left: 1\n right: 2");
  }
}

TEST(Refusal, NamesTheArgumentAndQuotesLittleOfIt) {
  // Runs a callable and returns the text of the EngineError it throws, checking on the way that
  // its kind is Refused. Other exception types pass through and fail the test.
  auto text_of = [](auto&& f) {
    try {
      f();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Refused);
      return e.display();
    }
    // A call that refuses nothing yields this marker, so the comparison fails with a readable
    // text.
    return std::string("(nothing refused)");
  };
  namespace r = vonel::refusal;
  EXPECT_EQ(text_of([] { r::require_positive("cpps", "pitch_floor_hz", 0); }),
            "cpps: pitch_floor_hz must be a positive finite number, got 0");
  // With an empty first argument the "name: " prefix disappears altogether, colon included.
  EXPECT_EQ(text_of([] { r::require_positive("", "hop", std::nan("")); }),
            "hop must be a positive finite number, got NaN");
  EXPECT_EQ(text_of([] { r::require_finite("f", "x", -INFINITY); }),
            "f: x must be a finite number, got -inf");
  EXPECT_EQ(text_of([] { r::require_range("pitch", "min_freq_hz", 600, "max_freq_hz", 100); }),
            "pitch: min_freq_hz (600) must be below max_freq_hz (100)");
  EXPECT_NO_THROW(r::require_range("pitch", "lo", 75, "hi", 600));
  // A 1 MB argument is quoted by its first 200 bytes and the count of the rest.
  std::string big(1 << 20, 'a');
  // 1 << 20 is 1048576 bytes; less the 200 quoted, 1048376 remain. The 300-byte bound leaves under
  // 100 bytes for all the text around the quote.
  std::string t = text_of([&] { r::refuse_text("open", "path", "a folder", big); });
  EXPECT_LT(t.size(), 300u);
  EXPECT_NE(t.find("(+1048376 more bytes)"), std::string::npos) << t;
  // Never cut inside a character.
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(r::quoted_argument(accents).find("\xef\xbf\xbd"), std::string::npos);
}
