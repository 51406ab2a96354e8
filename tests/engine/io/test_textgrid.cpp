// TextGrid reading and writing, the label codec and the reference sentinel; Praat itself, where
// installed, as the peer that writes files for us to read and reads the files we write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "io/reference_sentinel.hpp"
#include "base/folder.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "io/textgrid.hpp"

namespace fs = std::filesystem;
namespace tg = vonel::io::textgrid;
using vonel::EngineError;
using vonel::ErrorKind;

namespace {

// The form the exports write through: the destination's folder opened once, the document written
// at its entry (a folder that cannot be opened is EngineError::io, as for an export).
void write_at(const tg::TextGridFile& doc, const fs::path& path) {
  vonel::base::Entry place;
  vonel::files::check(vonel::base::open_entry(path, place));
  tg::write(doc, std::move(place));
}

fs::path temp_dir() {
  fs::path dir = fs::temp_directory_path() / ("vonel_textgrid_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}
std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Runs `body` and returns the EngineError it throws (failing the test when it throws none).
template <class F>
EngineError error_of(F&& body) {
  try {
    body();
  } catch (const EngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no EngineError";
  return EngineError::corpus("<none>");
}

// Two interval tiers and a point tier, with the labels that are hard to carry: quotes, a newline,
// non-ASCII text, an empty label and an encoded extra.
tg::TextGridFile sample_document() {
  tg::TextGridFile doc;
  doc.xmin = 0;
  doc.xmax = 2.5;
  doc.tiers.emplace_back(tg::IntervalTier{
      "words",
      0,
      2.5,
      {{0, 0.1, ""},
       {0.1, 0.5, "say \"hi\""},
       {0.5, 1.25, "two\nlines"},
       {1.25, 2.5, "é ə " + std::string("{json:{\"w\":1}}")}}});
  doc.tiers.emplace_back(tg::TextTier{"events", 0, 2.5, {{1.25, "click"}, {2, ""}}});
  doc.tiers.emplace_back(tg::IntervalTier{"empty", 0, 2.5, {}});
  return doc;
}

constexpr const char* kSampleLongForm =
    R"(File type = "ooTextFile"
Object class = "TextGrid"

xmin = 0
xmax = 2.5
tiers? <exists>
size = 3
item []:
    item [1]:
        class = "IntervalTier"
        name = "words"
        xmin = 0
        xmax = 2.5
        intervals: size = 4
        intervals [1]:
            xmin = 0
            xmax = 0.1
            text = ""
        intervals [2]:
            xmin = 0.1
            xmax = 0.5
            text = "say ""hi"""
        intervals [3]:
            xmin = 0.5
            xmax = 1.25
            text = "two
lines"
        intervals [4]:
            xmin = 1.25
            xmax = 2.5
            text = "é ə {json:{""w"":1}}"
    item [2]:
        class = "TextTier"
        name = "events"
        xmin = 0
        xmax = 2.5
        points: size = 2
        points [1]:
            number = 1.25
            mark = "click"
        points [2]:
            number = 2
            mark = ""
    item [3]:
        class = "IntervalTier"
        name = "empty"
        xmin = 0
        xmax = 2.5
        intervals: size = 0
)";

constexpr const char* kSampleShortForm = R"(File type = "ooTextFile"
Object class = "TextGrid"

0
2.5
<exists>
3
"IntervalTier"
"words"
0
2.5
4
0
0.1
""
0.1
0.5
"say ""hi"""
0.5
1.25
"two
lines"
1.25
2.5
"é ə {json:{""w"":1}}"
"TextTier"
"events"
0
2.5
2
1.25
"click"
2
""
"IntervalTier"
"empty"
0
2.5
0
)";

}  // namespace

TEST(TextGridWrite, LongFormTextAndRoundTrip) {
  fs::path p = temp_dir() / "sample.TextGrid";
  write_at(sample_document(), p);
  EXPECT_EQ(read_bytes(p), kSampleLongForm);
  EXPECT_EQ(tg::read(p), sample_document());

  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // An existing longer file is truncated, not overwritten in place.
  write_bytes(p, std::string(10000, 'x'));
  write_at(sample_document(), p);
  EXPECT_EQ(read_bytes(p), kSampleLongForm);
}

TEST(TextGridWrite, DocumentWithoutTiers) {
  fs::path p = temp_dir() / "empty.TextGrid";
  tg::TextGridFile doc{0, 3, {}};
  write_at(doc, p);
  EXPECT_EQ(read_bytes(p),
            "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0\nxmax = 3\n"
            "tiers? <exists>\nsize = 0\nitem []:\n");
  EXPECT_EQ(tg::read(p), doc);
  EXPECT_EQ(tg::parse("\"ooTextFile\" \"TextGrid\" 0 3 <exists> size = 0"), doc);
  EXPECT_EQ(tg::parse("\"ooTextFile\" \"TextGrid\" 0 3 <absent>"), doc);
}

TEST(TextGridWrite, NumberText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.25, "1.25"},
      {0.1, "0.1"},
      {1.1, "1.1"},
      {1e-10, "0.0000000001"},
      {1e15, "1000000000000000"},
      {1e-20, "0.00000000000000000001"},
      {-1e-20, "-0.00000000000000000001"},
      {3.0, "3"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {999999999999999.0, "999999999999999"},
      {1e20, "100000000000000000000"},
      {-2.5, "-2.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e39, "1000000000000000000000000000000000000000"},
      {1e40, "1e40"},
      {-1e300, "-1e300"},
      {1.2345678901234568e-22, "0.00000000000000000000012345678901234568"},
      {1.2345678901234567e-23, "1.2345678901234567e-23"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(tg::format_number(c.value), c.text) << c.text;
  // Every finite time reads back as the same number, however small or large.
  std::mt19937_64 rng(7);
  for (int k = 0; k < 4000; ++k) {
    double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 1100) - 600);
    if (k % 2) v = -v;
    std::string text = tg::format_number(v);
    double back = tg::parse("\"ooTextFile\" \"TextGrid\" " + text + " 0 <absent>").xmin;
    EXPECT_EQ(back, v) << text;
  }
  EXPECT_EQ(tg::escape_string("a\"b\"\"\n"), "a\"\"b\"\"\"\"\n");
}

TEST(TextGridParse, ShortFormAndPraatLayoutReadLikeTheLongForm) {
  EXPECT_EQ(tg::parse(kSampleShortForm), sample_document());
  // Praat puts a space at the end of value lines and may end lines with CR LF.
  std::string praat_style;
  bool in_string = false;
  for (char c : std::string(kSampleLongForm)) {
    if (c == '"') in_string = !in_string;
    if (c == '\n' && !in_string) praat_style += " \r\n";
    else praat_style += c;
  }
  EXPECT_EQ(tg::parse(praat_style), sample_document());
}

TEST(TextGridParse, TokenRules) {
  // Index brackets carry nothing, "[3" carries the number 3, a form feed separates tokens, a
  // byte-order mark is skipped with the first word, "<exists>" needs nothing behind it.
  tg::TextGridFile doc = tg::parse(
      "\xEF\xBB\xBF" "File type = \"ooTextFile\"\fObject class = \"TextGrid\" xmin = 0 xmax = 1 "
      "tiers? <exists>size = [1 item [1]: class = \"TextTier\" name = \"p\" xmin = 0 xmax = 1 "
      "points: size = 1 points [12]: number = 0.5 mark = \"x\"");
  EXPECT_EQ(doc, (tg::TextGridFile{0, 1, {tg::TextTier{"p", 0, 1, {{0.5, "x"}}}}}));

  const std::string head = "\"ooTextFile\" \"TextGrid\" 0 1 <exists> ";
  const std::string one_tier = " \"TextTier\" \"t\" 0 1 0 ";
  // Counts are truncated; negative counts read nothing.
  EXPECT_EQ(tg::parse(head + "2.9" + one_tier + one_tier + one_tier).tiers.size(), 2u);
  EXPECT_EQ(tg::parse(head + "-1" + one_tier).tiers.size(), 0u);
  // Without "<exists>" the count follows directly.
  EXPECT_EQ(tg::parse("\"ooTextFile\" \"TextGrid\" 0 1 1" + one_tier).tiers.size(), 1u);
  // A digit inside a key word is a number token and shifts what follows.
  EXPECT_EQ(error_of([&] { tg::parse(head + "tier2 1" + one_tier); }).text(),
            "TextGrid: expected string, got Number(1.0)");
  // Numbers: signs, exponents, a leading point; runs that are no number are dropped.
  tg::TextGridFile nums = tg::parse("\"ooTextFile\" \"TextGrid\" +.5e1 - . 1.2.3 1e -2E-1 <absent>");
  EXPECT_EQ(nums.xmin, 5.0);
  EXPECT_EQ(nums.xmax, -0.2);
  // Too small a number reads as zero; too large a one would be infinite, which no time may be.
  EXPECT_TRUE(std::signbit(tg::parse("\"ooTextFile\" \"TextGrid\" 0 -1e-400 <absent>").xmax));
  EXPECT_EQ(error_of([] { tg::parse("\"ooTextFile\" \"TextGrid\" 1e400 -1e-400 <absent>"); }).text(),
            "TextGrid: expected finite time, got Number(inf)");
  // An unterminated string runs to the end of the text.
  EXPECT_EQ(error_of([] { tg::parse("\"ooTextFile\" \"TextGrid\" 0 1 1 \"Tex"); }).text(),
            "TextGrid: unexpected end of input");
  // The reader returns times as they stand; reversed and overlapping entries are the importer's
  // business.
  tg::TextGridFile reversed = tg::parse(head + "1 \"IntervalTier\" \"w\" 0 1 2 0.8 0.2 \"a\" 0 1 \"b\"");
  EXPECT_EQ(std::get<tg::IntervalTier>(reversed.tiers[0]).intervals[0],
            (tg::IntervalEntry{0.8, 0.2, "a"}));
}

TEST(TextGridParse, Errors) {
  const std::string head = "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "TextGrid: unexpected end of input"},
      {"File type = ", "TextGrid: unexpected end of input"},
      {"xmin = 0", "TextGrid: expected string, got Number(0.0)"},
      {"<exists>", "TextGrid: expected string, got Exists"},
      {"File type = \"ooBinaryFile\"", "TextGrid: expected File type=\"ooTextFile\", got \"ooBinaryFile\""},
      {"File type = \"ooTextFile\" Object class = \"Pitch 1\"",
       "TextGrid: expected Object class=\"TextGrid\", got \"Pitch 1\""},
      {head + "xmin = \"a\tb\"", "TextGrid: expected number, got String(\"a\\tb\")"},
      {head + "xmin = 0 xmax = <absent>", "TextGrid: expected number, got Absent"},
      // NaN and inf are words to the reader, so the next number stands in their place.
      {head + "xmin = NaN xmax = 1 tiers? <absent>", "TextGrid: expected number, got Absent"},
      {head + "xmin = 0 xmax = 1 tiers? <exists> size = 2 item []: item [1]: class = "
              "\"IntervalTier\" name = \"a\" xmin = 0 xmax = 1 intervals: size = 0",
       "TextGrid: unexpected end of input"},
      {head + "0 1 <exists> 1 \"Polygon\" \"a\" 0 1 0", "TextGrid: unknown tier class \"Polygon\""},
      // The class is looked at only once the whole tier head is read.
      {head + "0 1 <exists> 1 \"Polygon\" \"a\" 0 1", "TextGrid: unexpected end of input"},
      {head + "0 1 <exists> 1 \"IntervalTier\" \"a\" 0 1 1 0 1 2.5",
       "TextGrid: expected string, got Number(2.5)"},
      {head + "0 1 <exists> 1 \"IntervalTier\" \"a\" 0 1 1 0 1 1e20",
       "TextGrid: expected string, got Number(1e20)"},
      {head + "0 1 <exists> 1 \"IntervalTier\" \"a\" 0 1 1 0 1 0.00001",
       "TextGrid: expected string, got Number(1e-5)"},
      {head + "0 1 <exists> 1 \"TextTier\" \"a\" 0 1 1 \"x\" 0.5",
       "TextGrid: expected number, got String(\"x\")"},
      // A huge count is not an allocation: the text runs out first.
      {head + "0 1 <exists> 1e300 \"TextTier\" \"a\" 0 1 1e19 0.5 \"x\"",
       "TextGrid: unexpected end of input"},
  };
  for (const auto& c : cases) {
    EngineError e = error_of([&] { tg::parse(c.text); });
    EXPECT_EQ(e.kind(), ErrorKind::Corpus) << c.text;
    EXPECT_EQ(e.text(), c.message) << c.text;
  }
  EXPECT_EQ(error_of([] { tg::parse("1"); }).display(),
            "corpus error: TextGrid: expected string, got Number(1.0)");
}

TEST(TextGridRead, FileErrors) {
  fs::path dir = temp_dir();
  EngineError missing = error_of([&] { tg::read(dir / "missing.TextGrid"); });
  EXPECT_EQ(missing.kind(), ErrorKind::Io);
  EXPECT_EQ(missing.os_errno(), ENOENT);

  // The sample document's long form in UTF-16 (with its byte-order mark), and Latin-1 text.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(kSampleLongForm).substr(0, 80)) utf16 += std::string{c, '\0'};
  const std::string bad_inputs[] = {utf16, "File type = \"ooTextFile\" \"caf\xE9\"",
                                    "\"a\xED\xA0\x80\"" /* a surrogate */,
                                    "\"\xC0\xAF\"" /* an overlong form */};
  for (const std::string& bytes : bad_inputs) {
    write_bytes(dir / "bad.TextGrid", bytes);
    EngineError e = error_of([&] { tg::read(dir / "bad.TextGrid"); });
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_EQ(e.display(), "I/O error: stream did not contain valid UTF-8");
  }

  EngineError dir_error = error_of([&] { tg::read(dir); });
  EXPECT_EQ(dir_error.kind(), ErrorKind::Io);
  EXPECT_EQ(dir_error.os_errno(), EISDIR);
}

TEST(TextGridWrite, FileErrors) {
  fs::path dir = temp_dir();
  EngineError is_dir = error_of([&] { write_at(sample_document(), dir); });
  EXPECT_EQ(is_dir.kind(), ErrorKind::Io);
  EXPECT_EQ(is_dir.os_errno(), EISDIR);
  EXPECT_EQ(error_of([&] { write_at(sample_document(), dir / "no" / "such.TextGrid"); })
                .os_errno(),
            ENOENT);
  if (fs::exists("/dev/full")) {
    // A full device refuses the write; the error is reported, not swallowed.
    EngineError full = error_of([] { write_at(sample_document(), "/dev/full"); });
    EXPECT_EQ(full.kind(), ErrorKind::Io);
    EXPECT_EQ(full.os_errno(), ENOSPC);
  }
}

TEST(TextGridLabel, Codec) {
  const struct {
    std::string label;
    std::optional<std::string> extra;
    std::string encoded;
  } round_trips[] = {
      {"a", "[1,2]", "a {json:[1,2]}"},
      {"", "{}", " {json:{}}"},
      {"a", std::nullopt, "a"},
      {"", std::nullopt, ""},
      {"x {json:1}", "{\"w\":\"é\"}", "x {json:1} {json:{\"w\":\"é\"}}"},
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(tg::encode_label(c.label, c.extra), c.encoded);
    EXPECT_EQ(tg::decode_label(c.encoded), std::make_pair(c.label, c.extra)) << c.encoded;
  }
  // An empty extra adds nothing on the way out.
  EXPECT_EQ(tg::encode_label("a", std::string()), "a");

  // Labels from other tools are split only where the tail really is JSON.
  const char* kept_whole[] = {
      "x {json:",
      "a {json:}",
      "see {json:the manual}",
      "a {json:{\"k\":1}",
      "a {json:[1,2]} trailing}",
      "a {json:{\"k\":\"x {json:1}\"}}",  // an extra that contains the marker itself
      "a {json:{\"k\":1} // comment}",
  };
  for (const char* label : kept_whole)
    EXPECT_EQ(tg::decode_label(label), std::make_pair(std::string(label), std::optional<std::string>()))
        << label;
  EXPECT_EQ(tg::decode_label("a {json: 1 }"), std::make_pair(std::string("a"), std::optional<std::string>(" 1 ")));
}

TEST(ReferenceSentinel, BuildIsJsonAndParsesBack) {
  using vonel::io::build_reference_sentinel;
  using vonel::io::parse_reference_sentinel;
  EXPECT_EQ(build_reference_sentinel("annotation", 42, std::nullopt),
            R"({"target_kind":"annotation","target_id":42})");
  EXPECT_EQ(build_reference_sentinel("annotation", 42, R"({"w":1})"),
            R"({"target_kind":"annotation","target_id":42,"extra":{"w":1}})");
  EXPECT_EQ(build_reference_sentinel("tier", -7, std::string()),
            R"({"target_kind":"tier","target_id":-7})");
  for (const char* kind : {"bundle", "session", "speaker", "tier", "annotation"}) {
    for (std::optional<std::string> extra : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("{\"a\":[1,{}]}")}) {
      std::string s = build_reference_sentinel(kind, INT64_MIN, extra);
      EXPECT_TRUE(nlohmann::json::accept(s)) << s;
      auto parsed = parse_reference_sentinel(s);
      EXPECT_EQ(parsed.target_kind, kind);
      EXPECT_EQ(parsed.target_id, INT64_MIN);
      EXPECT_EQ(parsed.extra, extra && !extra->empty() ? extra : std::nullopt);
      // Through the label codec and back.
      auto [label, json] = tg::decode_label(tg::encode_label("lab", s));
      EXPECT_EQ(label, "lab");
      EXPECT_EQ(json, s);
    }
  }
}

TEST(ReferenceSentinel, TolerantParse) {
  using vonel::io::ParsedReferenceSentinel;
  using vonel::io::parse_reference_sentinel;
  const struct {
    std::optional<std::string> text;
    ParsedReferenceSentinel expected;
  } cases[] = {
      {std::nullopt, {"annotation", 0, std::nullopt}},
      {R"({"target_kind":"tier","target_id":-7,"extra":{"a":{"b":1}}})", {"tier", -7, R"({"a":{"b":1}})"}},
      {R"({"target_id":"12"})", {"annotation", 0, std::nullopt}},
      {R"({"target_kind":"x","target_id":12abc})", {"x", 12, std::nullopt}},
      {R"({"extra":[1]})", {"annotation", 0, "[1]"}},
      {"{\"target_kind\":\u3000\t\"\",\"target_id\":\u00a0007,\"extra\": {\"s\":\"}\"}",
       {"", 7, "{\"s\":\"}"}},
      {R"({"target_kind":"open,"target_id":1-2,"extra":{{})", {"open,", 0, std::nullopt}},
      {R"({"target_kind":tier,"target_id":-,"extra":)", {"annotation", 0, std::nullopt}},
      {R"({"target_id":9223372036854775808})", {"annotation", 0, std::nullopt}},
      {R"({"target_id":-9223372036854775808})", {"annotation", INT64_MIN, std::nullopt}},
      {R"({"target_kind":"a","target_kind":"b"})", {"a", 0, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reference_sentinel(c.text), c.expected) << c.text.value_or("none");
  // An extra nested past the JSON reader's bound is taken by the scan, whole.
  const std::string deep = std::string(100000, '[') + "{}" + std::string(100000, ']');
  const std::string extra = "{\"d\":" + deep + "}";
  EXPECT_EQ(parse_reference_sentinel(R"({"target_kind":"tier","target_id":3,"extra":)" + extra + "}"),
            (ParsedReferenceSentinel{"tier", 3, extra}));
}

// Random texts, token soups and mutated documents: parse either returns or fails with a corpus
// error, and nothing it allocates outgrows the text.
TEST(TextGridParse, FuzzNeverCrashes) {
  std::mt19937 rng(20240611);
  const std::string seed_long = kSampleLongForm;
  const std::string seed_short = kSampleShortForm;
  const char* pieces[] = {"\"ooTextFile\"", "\"TextGrid\"", "\"IntervalTier\"", "\"TextTier\"",
                          "<exists>", "<absent>", "1", "0.5", "-1", "1e308", "1e19", "\"",
                          "\"\"", "[", "]", "[7]", "size =", "\n", "<", "e", "NaN", "2.9"};
  auto check = [](const std::string& text) {
    try {
      tg::TextGridFile doc = tg::parse(text);
      size_t entries = 0;
      for (const auto& tier : doc.tiers)
        entries += std::visit([](const auto& t) {
          if constexpr (std::is_same_v<std::decay_t<decltype(t)>, tg::IntervalTier>)
            return t.intervals.size();
          else
            return t.points.size();
        }, tier);
      EXPECT_LE(doc.tiers.size() + entries, text.size());
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    }
  };
  for (int iter = 0; iter < 4000; ++iter) {
    std::string text;
    switch (iter % 4) {
      case 0: {  // random bytes
        text.resize(rng() % 300);
        for (char& c : text) c = static_cast<char>(rng());
        break;
      }
      case 1: {  // a soup of the format's own tokens
        text = "\"ooTextFile\" \"TextGrid\" ";
        for (int k = static_cast<int>(rng() % 60); k > 0; --k) {
          text += pieces[rng() % std::size(pieces)];
          text += ' ';
        }
        break;
      }
      default: {  // a valid document with bytes flipped, inserted, deleted or cut
        text = iter % 2 ? seed_long : seed_short;
        for (int k = 1 + static_cast<int>(rng() % 8); k > 0; --k) {
          size_t at = rng() % text.size();
          switch (rng() % 4) {
            case 0: text[at] = static_cast<char>(rng()); break;
            case 1: text.insert(at, pieces[rng() % std::size(pieces)]); break;
            case 2: text.erase(at, 1 + rng() % 20); break;
            default: text.resize(at); break;
          }
          if (text.empty()) text = "x";
        }
      }
    }
    check(text);
  }
  // Every prefix of a real document.
  for (size_t n = 0; n <= seed_long.size(); ++n) check(seed_long.substr(0, n));
}

// Praat (the `praat` program) as the peer: it writes the long and the short form for us to read,
// and it reads what we write and saves it again with the same content.
TEST(TextGridPeer, Praat) {
  if (std::system("command -v praat >/dev/null 2>&1") != 0) GTEST_SKIP() << "praat not installed";
  fs::path dir = temp_dir() / "praat";
  fs::create_directories(dir);
  write_at(sample_document(), dir / "ours.TextGrid");
  write_bytes(dir / "peer.praat", R"(form peer
  sentence dir /tmp
endform
Text writing preferences: "UTF-8"
Create TextGrid: 0, 2.5, "words events empty", "events"
Insert boundary: 1, 0.1
Insert boundary: 1, 0.5
Insert boundary: 1, 1.25
Set interval text: 1, 2, "say ""hi"""
Set interval text: 1, 3, "two" + newline$ + "lines"
Set interval text: 1, 4, "é ə {json:{""w"":1}}"
Insert point: 2, 1.25, "click"
Insert point: 2, 2, ""
Save as text file: dir$ + "/praat_long.TextGrid"
Save as short text file: dir$ + "/praat_short.TextGrid"
Text writing preferences: "UTF-16"
Save as text file: dir$ + "/praat_utf16.TextGrid"
Text writing preferences: "UTF-8"
Read from file: dir$ + "/ours.TextGrid"
Save as text file: dir$ + "/ours_resaved.TextGrid"
)");
  std::string cmd = "praat --run '" + (dir / "peer.praat").string() + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // Praat's own grid has one empty interval on the "empty" tier where ours has none.
  tg::TextGridFile expected = sample_document();
  std::get<tg::IntervalTier>(expected.tiers[2]).intervals = {{0, 2.5, ""}};
  EXPECT_EQ(tg::read(dir / "praat_long.TextGrid"), expected);
  EXPECT_EQ(tg::read(dir / "praat_short.TextGrid"), expected);
  EXPECT_EQ(error_of([&] { tg::read(dir / "praat_utf16.TextGrid"); }).kind(), ErrorKind::Io);
  // What Praat makes of our file: the same grid, bar the interval Praat adds to the empty tier.
  EXPECT_EQ(tg::read(dir / "ours_resaved.TextGrid"), expected);
}
