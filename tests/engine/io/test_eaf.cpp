// EAF reading and writing, the order in which an import creates tiers, and the reference sentinel
// read as JSON. pympi (the Python tests) is the peer that reads our files and writes files for us.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/reference_sentinel.hpp"
#include "error/error.hpp"
#include "io/eaf.hpp"
#include "io/eaf_exchange.hpp"

namespace eaf = vonel::io::eaf;
using vonel::EngineError;
using vonel::ErrorKind;

namespace {

// Parameter order follows the fields of EafTier, so constraints come before the parent: a tier
// with a parent but no constraints must pass std::nullopt in between. Left out, both stay unset,
// which the equality checks tell apart from a string that is present.
eaf::EafTier tier(std::string id, std::string type, std::vector<eaf::EafAnnotation> annotations,
                  std::optional<std::string> constraints = std::nullopt,
                  std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), std::move(type), std::move(annotations), std::move(constraints),
          std::move(parent)};
}

// The struct is laid out as id, value, start, end, while this helper takes the value last; the
// braces below do the reordering, so a change to the field order of AlignableAnnotation has to be
// matched there.
eaf::AlignableAnnotation al(std::string id, int64_t start, int64_t end, std::string value) {
  return {std::move(id), std::move(value), start, end};
}

// Runs f and hands back the text of the EngineError it throws, for the caller to compare with the
// full message or a prefix. If f returns normally, the failure is recorded and an empty string
// goes back, so the test carries on to its next case. An exception of another type is not caught
// and ends the test.
std::string corpus_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    // A wrong kind is recorded without leaving the function, since the ASSERT forms need a void
    // function; the text is still returned, so kind and message are both reported.
    EXPECT_EQ(e.kind(), ErrorKind::Corpus) << e.what();
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// A document around the given TIME_ORDER content and tiers, as ELAN lays it out.
std::string document(const std::string& slots, const std::string& tiers,
                     const std::string& types = "") {
  // The declaration and its line break are exactly 39 characters long. WhatTheReaderTakes cuts
  // them off with substr(39) to put another declaration in front, so a change to this first line
  // has to change that number too. The types follow the tiers, which makes the reader match a tier
  // with a LINGUISTIC_TYPE it meets later.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ANNOTATION_DOCUMENT FORMAT=\"3.0\">"
         "<HEADER/><TIME_ORDER>" + slots + "</TIME_ORDER>" + tiers + types + "</ANNOTATION_DOCUMENT>";
}

// An empty value leaves TIME_VALUE out altogether, which is how an unaligned slot is made. A slot
// whose attribute is present but empty is a different case, with its own error, and has to be
// spelled out by hand as in Refusals.
std::string slot(const std::string& id, const std::string& value) {
  return "<TIME_SLOT TIME_SLOT_ID=\"" + id + "\"" + (value.empty() ? "" : " TIME_VALUE=\"" + value + "\"") +
         "/>";
}

// The value is raw XML and goes in unescaped, so callers can pass entities, CDATA or nothing at
// all. The annotation id is fixed at "x"; documents with several of these annotations therefore
// also show that the reader accepts repeated ids.
std::string aligned(const std::string& ref1, const std::string& ref2, const std::string& value_xml) {
  return "<ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID=\"x\" TIME_SLOT_REF1=\"" + ref1 +
         "\" TIME_SLOT_REF2=\"" + ref2 + "\">" + value_xml + "</ALIGNABLE_ANNOTATION></ANNOTATION>";
}

// The generic lambda works for both kinds of annotation because each has a value field. With at()
// a document that came back without a tier or annotation throws instead of reading past the end.
std::string value_of_first(const eaf::EafFile& f) {
  return std::visit([](const auto& a) { return a.value; }, f.tiers.at(0).annotations.at(0));
}

}  // namespace

// Compares the complete output, so indentation, attribute order, the constant DATE and the lack of
// a final line break are all fixed here. With no media URL there is no MEDIA_DESCRIPTOR, and the
// four CONSTRAINT elements are written even though the tier uses none of them.
TEST(EafWrite, FixedLayout) {
  eaf::EafFile doc;
  doc.tiers.push_back(tier("words", "t", {al("a1", 0, 500, "hi")}));
  EXPECT_EQ(eaf::write_to_bytes(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ANNOTATION_DOCUMENT AUTHOR=\"\" DATE=\"2026-05-22T12:00:00Z\" FORMAT=\"2.8\" VERSION=\"2.8\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"http://www.mpi.nl/tools/elan/EAFv2.8.xsd\">\n"
            "    <HEADER MEDIA_FILE=\"\" TIME_UNITS=\"milliseconds\">\n"
            "    </HEADER>\n"
            "    <TIME_ORDER>\n"
            "        <TIME_SLOT TIME_SLOT_ID=\"ts1\" TIME_VALUE=\"0\"/>\n"
            "        <TIME_SLOT TIME_SLOT_ID=\"ts2\" TIME_VALUE=\"500\"/>\n"
            "    </TIME_ORDER>\n"
            "    <TIER LINGUISTIC_TYPE_REF=\"t\" TIER_ID=\"words\">\n"
            "        <ANNOTATION>\n"
            "            <ALIGNABLE_ANNOTATION ANNOTATION_ID=\"a1\" TIME_SLOT_REF1=\"ts1\" TIME_SLOT_REF2=\"ts2\">\n"
            "                <ANNOTATION_VALUE>hi</ANNOTATION_VALUE>\n"
            "            </ALIGNABLE_ANNOTATION>\n"
            "        </ANNOTATION>\n"
            "    </TIER>\n"
            "    <LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"t\" TIME_ALIGNABLE=\"true\"/>\n"
            "    <CONSTRAINT DESCRIPTION=\"Time subdivision of parent annotation&apos;s time interval, no "
            "time gaps allowed within this interval\" STEREOTYPE=\"Time_Subdivision\"/>\n"
            "    <CONSTRAINT DESCRIPTION=\"Symbolic subdivision of a parent annotation. Annotations "
            "refering to the same parent are ordered\" STEREOTYPE=\"Symbolic_Subdivision\"/>\n"
            "    <CONSTRAINT DESCRIPTION=\"1-1 association with a parent annotation\" "
            "STEREOTYPE=\"Symbolic_Association\"/>\n"
            "    <CONSTRAINT DESCRIPTION=\"Time alignable annotations within the parent annotation&apos;s "
            "time interval, gaps are allowed\" STEREOTYPE=\"Included_In\"/>\n"
            "</ANNOTATION_DOCUMENT>");
}

TEST(EafWrite, SlotsTypesAndReferences) {
  eaf::EafFile doc;
  doc.version = "3.0";
  doc.media_url = "file:signals/original/a b.wav";
  // The six ends hold four distinct times, -20, 0, 500 and 900, given out of order. Slots are
  // numbered by ascending time and shared, so they become ts1 to ts4, and a2, from 500 to 900,
  // refers to ts3 and ts4.
  doc.tiers.push_back(tier("w", "vonel_alignable", {al("a1", 0, 500, ""), al("a2", 500, 900, "b"),
                                                    al("a3", -20, 0, "neg")}));
  doc.tiers.push_back(tier("r", "sym", {eaf::RefAnnotation{"a4", "a1", "g"}}, "Symbolic_Association", "w"));
  doc.tiers.push_back(tier("r2", "sym", {}, "Included_In"));  // a later tier of a type adds nothing
  // Included_In still counts as time-alignable, as does a type without constraints, whereas
  // Symbolic_Association does not. The TIME_ALIGNABLE values expected below follow from the
  // constraint and not from whether the tier holds any annotations.
  doc.tiers.push_back(tier("c", "inc", {}, "Included_In", "w"));
  const std::string out = eaf::write_to_bytes(doc);
  for (const char* expected : {
           "FORMAT=\"3.0\" VERSION=\"3.0\"", "EAFv3.0.xsd\"",
           "<MEDIA_DESCRIPTOR MEDIA_URL=\"file:signals/original/a b.wav\" MIME_TYPE=\"audio/x-wav\"/>",
           "<TIME_SLOT TIME_SLOT_ID=\"ts1\" TIME_VALUE=\"-20\"/>\n"
           "        <TIME_SLOT TIME_SLOT_ID=\"ts2\" TIME_VALUE=\"0\"/>\n"
           "        <TIME_SLOT TIME_SLOT_ID=\"ts3\" TIME_VALUE=\"500\"/>\n"
           "        <TIME_SLOT TIME_SLOT_ID=\"ts4\" TIME_VALUE=\"900\"/>\n    </TIME_ORDER>",
           "ANNOTATION_ID=\"a2\" TIME_SLOT_REF1=\"ts3\" TIME_SLOT_REF2=\"ts4\"",
           "<ANNOTATION_VALUE></ANNOTATION_VALUE>",
           "<TIER LINGUISTIC_TYPE_REF=\"sym\" TIER_ID=\"r\" PARENT_REF=\"w\">\n        <ANNOTATION>\n"
           "            <REF_ANNOTATION ANNOTATION_ID=\"a4\" ANNOTATION_REF=\"a1\">\n"
           "                <ANNOTATION_VALUE>g</ANNOTATION_VALUE>\n            </REF_ANNOTATION>",
           "<TIER LINGUISTIC_TYPE_REF=\"sym\" TIER_ID=\"r2\">\n    </TIER>",
           "<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"vonel_alignable\" TIME_ALIGNABLE=\"true\"/>\n"
           "    <LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"sym\" CONSTRAINTS=\"Symbolic_Association\" "
           "TIME_ALIGNABLE=\"false\"/>\n"
           "    <LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"inc\" CONSTRAINTS=\"Included_In\" "
           "TIME_ALIGNABLE=\"true\"/>\n    <CONSTRAINT"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected;
  // A fifth slot would mean that a time shared by two annotations, such as the 500 where a1 ends
  // and a2 begins, had been written twice.
  EXPECT_EQ(out.find("ts5"), std::string::npos);
}

// Texts go out escaped and come back as they were: markup characters, blanks at either end, and
// the line breaks and tabs that a reader would otherwise normalise away.
TEST(EafWrite, TextsRoundTripUnchanged) {
  const std::string texts[] = {
      "a < b & c > \"d\" 'e'", "  x  ", " ", "", "two\nlines", "cr\r\nlf", "tab\there", "é ə ø 🎵",
      " {json:{\"target_kind\":\"annotation\",\"target_id\":0}}", "\x7f", "&amp; stays text"};
  // The same text goes into the media URL, the tier's id, type and parent, and the id, value and
  // reference of the annotations, so attribute and element escaping are both exercised. The tier
  // names itself as parent: writing and parsing do not resolve parents, which is left to
  // topo_sort_eaf_tiers.
  for (const std::string& text : texts) {
    eaf::EafFile doc;
    doc.media_url = text;
    doc.tiers.push_back(tier(text, text, {al(text, 0, 1, text), eaf::RefAnnotation{text, text, text}},
                             std::nullopt, text));
    const std::string bytes = eaf::write_to_bytes(doc);
    eaf::EafFile back = eaf::parse(bytes);
    EXPECT_EQ(back, doc) << text;
    // Writing the parsed copy must give identical bytes, so repeated reading and writing does not
    // let a file drift.
    EXPECT_EQ(eaf::write_to_bytes(back), bytes) << text;
  }
  eaf::EafFile doc;
  doc.tiers.push_back(tier("t\tn\r\n", "t", {al("a", 0, 1, "v\r\nw\tx")}));
  const std::string bytes = eaf::write_to_bytes(doc);
  // XML turns a literal tab or line break in an attribute into a blank, so all three characters go
  // out as references there. In element text a tab and a line feed survive and stay literal; a
  // carriage return would be folded into a line feed, so it alone is escaped.
  EXPECT_NE(bytes.find("TIER_ID=\"t&#9;n&#13;&#10;\""), std::string::npos);
  EXPECT_NE(bytes.find("<ANNOTATION_VALUE>v&#13;\nw\tx</ANNOTATION_VALUE>"), std::string::npos);
}

TEST(EafWrite, RefusesTextsXmlCannotCarry) {
  // The why text is spliced into the expected message. The string with a NUL gives its length
  // explicitly, as construction from the bare literal would stop at the NUL. The bytes EF BF BE
  // are well-formed UTF-8 for U+FFFE, so that case passes decoding and is refused by the XML
  // character rule instead.
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"a\x01", "the control character U+0001"},
      {std::string("nul\0", 4), "the control character U+0000"},
      {"\x1b[0m", "the control character U+001B"},
      {"\xef\xbf\xbe", "the non-character U+FFFE"},
      {"x\xef\xbf\xbf", "the non-character U+FFFF"},
      {"\xe9t\xe9", "bytes that are not UTF-8"},
  };
  for (const auto& c : cases) {
    // The value of where picks the field that carries the bad text: 0 the annotation value, 1 the
    // parent reference, 2 the annotation reference, 3 the media URL. The first three must be
    // reported under the name of their tier.
    for (int where = 0; where < 4; ++where) {
      eaf::EafFile doc;
      doc.tiers.push_back(tier("ok", "t", {al("a1", 0, 1, "fine")}));
      // This second tier is unwritable as well. In cases 0 to 2 the message must still name "ok",
      // which shows that the first offending tier in document order is the one reported.
      doc.tiers.push_back(tier("bad\x02", "t", {}));
      eaf::EafTier& t = doc.tiers[where == 3 ? 1 : 0];
      if (where == 0) std::get<eaf::AlignableAnnotation>(t.annotations[0]).value = c.text;
      if (where == 1) t.parent_ref = c.text;
      if (where == 2) t.annotations.push_back(eaf::RefAnnotation{"a2", c.text, ""});
      // Dropping the bad tier leaves the media URL as the sole text that can be refused, so the
      // message cannot come from a tier.
      if (where == 3) doc.tiers.pop_back(), doc.media_url = c.text;
      const std::string msg = corpus_message([&] { eaf::write_to_bytes(doc); });
      if (where == 3)
        EXPECT_EQ(msg, "EAF export: the media URL holds " + c.why + ", which an XML 1.0 file cannot carry");
      else
        EXPECT_EQ(msg, "EAF export: tier \"ok\" holds " + c.why + ", which an XML 1.0 file cannot carry");
    }
  }
  eaf::EafFile doc;
  doc.tiers.push_back(tier("bad\x02", "t", {}));
  EXPECT_EQ(corpus_message([&] { eaf::write_to_bytes(doc); }),
            "EAF export: tier \"bad\\u{2}\" holds the control character U+0002, which an XML 1.0 file "
            "cannot carry");
}

TEST(EafRead, WhatTheReaderTakes) {
  // Names by their local part, tiers nested or outside, self-closing elements, unknown elements.
  const std::string text = document(
      slot("ts1", "+100") + slot("ts2", "-5") + slot("", "7") + slot("ts3", "009"),
      "<x:TIER TIER_ID=\"a &amp; b\" LINGUISTIC_TYPE_REF=\"inc\" PARENT_REF=\"p\">" +
          aligned("ts1", "ts2", "<ANNOTATION_VALUE>  x &lt; &#65;&#x42;&unknown; y  </ANNOTATION_VALUE>") +
          aligned("ts1", "ts3", "<ANNOTATION_VALUE/>") +
          aligned("ts2", "ts3", "<ANNOTATION_VALUE>keep<![CDATA[ <raw> &amp; ]]>this</ANNOTATION_VALUE>") +
          "<ANNOTATION><REF_ANNOTATION ANNOTATION_REF=\"x\"><ANNOTATION_VALUE>r<b>in</b>!"
          "</ANNOTATION_VALUE><!-- note --></REF_ANNOTATION></ANNOTATION></x:TIER>" +
          "<TIER TIER_ID=\"empty\"/>" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>lost</ANNOTATION_VALUE>") +
          "<TIER TIER_ID=\"outer\"><TIER TIER_ID=\"inner\" LINGUISTIC_TYPE_REF=\"late\"/>" +
          aligned("ts1", "ts2", "<ANNOTATION_VALUE>dropped</ANNOTATION_VALUE>") + "</TIER>" +
          "<PROPERTY NAME=\"&lt;\">&amp;</PROPERTY>",
      "<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"inc\" CONSTRAINTS=\"Included_In\"/>"
      "<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"late\"/>"
      "<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"\" CONSTRAINTS=\"x\"/>"
      "<MEDIA_DESCRIPTOR MEDIA_URL=\"file:a\"/><MEDIA_DESCRIPTOR MEDIA_URL=\"file:b\"/>");
  eaf::EafFile expected;
  expected.version = "3.0";
  // Two descriptors stand after the tiers, outside HEADER. The reader takes them wherever they
  // are, and the last one wins.
  expected.media_url = "file:b";
  // Slots "+100", "-5" and "009" read as 100, -5 and 9, and an end before its start is kept as it
  // is. In the first value the two character references become "AB" and the unknown entity
  // vanishes. CDATA keeps its markup and its &amp; literally, and the text of the nested b element
  // joins its surroundings to give "rin!". The missing ANNOTATION_ID becomes an empty id.
  expected.tiers.push_back(tier("a & b", "inc",
                                {al("x", 100, -5, "  x < AB y  "), al("x", 100, 9, ""),
                                 al("x", -5, 9, "keep <raw> &amp; this"),
                                 eaf::RefAnnotation{"", "x", "rin!"}},
                                "Included_In", "p"));
  expected.tiers.push_back(tier("empty", "", {}));
  // Opening "inner" inside "outer" replaces the tier being read, so "outer" never reaches the
  // result. The annotation that follows the inner tier then has no open tier and is dropped, as is
  // the one standing between tiers. The type "late" is declared without CONSTRAINTS, so none are
  // set.
  expected.tiers.push_back(tier("inner", "late", {}));
  EXPECT_EQ(eaf::parse(text), expected);

  eaf::EafFile defaults = eaf::parse("<ANNOTATION_DOCUMENT/>");
  EXPECT_EQ(defaults.version, "2.8");
  EXPECT_EQ(defaults.media_url, std::nullopt);
  EXPECT_TRUE(defaults.tiers.empty());
  // A byte-order mark and a declaration naming another encoding: the text is UTF-8 all the same.
  EXPECT_EQ(value_of_first(eaf::parse("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                                      document(slot("a", "0") + slot("b", "1"),
                                               "<TIER>" + aligned("a", "b", "<ANNOTATION_VALUE>é</ANNOTATION_VALUE>") +
                                                   "</TIER>").substr(39))),
            "é");
}

// ELAN leaves a slot without TIME_VALUE where an annotation has no time of its own; it is placed
// evenly between the aligned slots around it in TIME_ORDER.
TEST(EafRead, UnalignedSlotsArePlacedBetweenTheirNeighbours) {
  // Three unaligned slots stand between 100 and 500, the nameless one included, so the span is cut
  // into four steps of 100: u1 gets 200 and u2 gets 300. Between 500 and 400 the times run
  // backwards and u3 still gets the middle, 450. The last slot has no aligned slot after it, which
  // is accepted because no annotation refers to it.
  const std::string slots = slot("s0", "100") + slot("u1", "") + slot("u2", "") + "<TIME_SLOT/>" +
                            slot("s1", "500") + slot("u3", "") + slot("s2", "400") + slot("tail", "");
  std::string tiers = "<TIER TIER_ID=\"t\">";
  for (const char* s : {"u1", "u2", "u3"}) tiers += aligned("s0", s, "");
  tiers += "</TIER>";
  eaf::EafFile f = eaf::parse(document(slots, tiers));
  std::vector<int64_t> ends;
  for (const auto& a : f.tiers[0].annotations) ends.push_back(std::get<eaf::AlignableAnnotation>(a).end_ms);
  EXPECT_EQ(ends, (std::vector<int64_t>{200, 300, 450}));

  // The unaligned slot comes first in one text and last in the other, so it lacks an aligned
  // neighbour before it or after it. Both are refused once an annotation refers to the slot, with
  // the same message.
  for (const std::string& leading : {slot("u", "") + slot("a", "10"), slot("a", "10") + slot("u", "")})
    EXPECT_EQ(corpus_message([&] {
                eaf::parse(document(leading, "<TIER>" + aligned("a", "u", "") + "</TIER>"));
              }),
              "EAF: TIME_SLOT_REF2 \"u\" names a TIME_SLOT without TIME_VALUE that has no aligned slot "
              "on one side, so it has no time");
  // Extreme neighbours: the placement neither overflows nor leaves the span.
  f = eaf::parse(document(slot("lo", "-9223372036854775808") + slot("u", "") + slot("hi", "9223372036854775807"),
                          "<TIER>" + aligned("lo", "u", "") + aligned("u", "hi", "") + "</TIER>"));
  // The exact middle of the two int64_t limits is -0.5, and 0 is the expected rounding. The
  // distance between them is 2^64 - 1, so computing it as an int64_t would overflow.
  EXPECT_EQ(std::get<eaf::AlignableAnnotation>(f.tiers[0].annotations[0]).end_ms, 0);
}

TEST(EafRead, Refusals) {
  const std::string good_tier = "<TIER TIER_ID=\"t\">" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>v</ANNOTATION_VALUE>") + "</TIER>";
  const std::string good = document(slot("ts1", "0") + slot("ts2", "10"), good_tier);
  // Slots are looked up while the tiers are read, so a TIME_ORDER placed after its tier leaves the
  // references unresolved, unlike linguistic types, which may follow. A stray '&' is an error even
  // in an attribute the reader has no use for. An unknown entity such as &nbsp; is refused in
  // TIER_ID, although the same kind of reference inside a value is dropped.
  const struct {
    std::string text;
    std::string message;  // a prefix of the message
  } cases[] = {
      {good.substr(0, good.size() - 10), "EAF XML error: "},
      {good.substr(0, good.find("</TIER>") + 3), "EAF XML error: "},
      {"", "EAF XML error: no root element"},
      {"just some text, not XML", "EAF XML error: "},
      {"File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n", "EAF XML error: "},
      {good + "<ANNOTATION_DOCUMENT/>", "EAF XML error: a second root element <ANNOTATION_DOCUMENT>"},
      {good + "trailing", "EAF XML error: text outside the root element"},
      {"<A><B></A></B>", "EAF XML error: "},
      {"</A>", "EAF XML error: "},
      {"<A>fish & chips</A>", "EAF XML error: an '&' that does not begin a reference: \"& chips\""},
      {"<A B=\"&\"/>", "EAF XML error: an '&' that does not begin a reference: \"&\""},
      {"<TIER TIER_ID=\"t\" DEFAULT_LOCALE=\"a&b\"/>", "EAF XML error: an '&' that does not begin a reference: \"&b\""},
      {"<TIER TIER_ID=\"a\" TIER_ID=\"b\"/>", "EAF XML attribute error: attribute TIER_ID repeated on element TIER"},
      {"<TIER TIER_ID=\"&#xD800;\"/>", "EAF XML attribute error: attribute TIER_ID holds the reference &#xD800;"},
      {"<TIER TIER_ID=\"&nbsp;\"/>", "EAF XML attribute error: attribute TIER_ID holds the reference &nbsp;"},
      {document(slot("ts1", " 100"), ""), "EAF: bad TIME_VALUE: invalid digit found in string"},
      {document(slot("ts1", "1.5"), ""), "EAF: bad TIME_VALUE: invalid digit found in string"},
      {document(slot("ts1", "-"), ""), "EAF: bad TIME_VALUE: invalid digit found in string"},
      {document("<TIME_SLOT TIME_SLOT_ID=\"a\" TIME_VALUE=\"\"/>", ""),
       "EAF: bad TIME_VALUE: cannot parse integer from empty string"},
      {document(slot("ts1", "9223372036854775808"), ""), "EAF: bad TIME_VALUE: number too large to fit in target type"},
      {document(slot("ts1", "-9223372036854775809"), ""), "EAF: bad TIME_VALUE: number too small to fit in target type"},
      {document(slot("ts1", "0"), "<TIER>" + aligned("ts9", "ts1", "") + "</TIER>"),
       "EAF: unresolved TIME_SLOT_REF1 \"ts9\""},
      {document(slot("ts1", "0"), "<TIER>" + aligned("ts1", "", "") + "</TIER>"), "EAF: unresolved TIME_SLOT_REF2 \"\""},
      {"<ANNOTATION_DOCUMENT>" + good_tier + "<TIME_ORDER>" + slot("ts1", "0") + slot("ts2", "10") +
           "</TIME_ORDER></ANNOTATION_DOCUMENT>",
       "EAF: unresolved TIME_SLOT_REF1 \"ts1\""},
      {document(slot("ts1", "0") + slot("ts2", "1"), "<TIER>" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>&#0;</ANNOTATION_VALUE>") + "</TIER>"),
       "EAF entity ref: the character reference &#0; names no character"},
      {document(slot("ts1", "0") + slot("ts2", "1"), "<TIER>" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>&#x110000;</ANNOTATION_VALUE>") + "</TIER>"),
       "EAF entity ref: the character reference &#x110000; names no character"},
      {document(slot("ts1", "0") + slot("ts2", "1"), "<TIER>" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>&#12a;</ANNOTATION_VALUE>") + "</TIER>"),
       "EAF entity ref: the character reference &#12a; names no character"},
      {document(slot("ts1", "0") + slot("ts2", "1"), "<TIER>" + aligned("ts1", "ts2", "<ANNOTATION_VALUE>\xff</ANNOTATION_VALUE>") + "</TIER>"),
       "EAF text decode: invalid utf-8 sequence"},
  };
  for (const auto& c : cases) {
    const std::string msg = corpus_message([&] { eaf::parse(c.text); });
    // Where the table gives no more than "EAF XML error: ", the rest of the wording is left open.
    // A message shorter than the prefix comes out of substr whole and fails the comparison.
    EXPECT_EQ(msg.substr(0, c.message.size()), c.message) << c.text;
  }
  // An element with very many attributes is checked for repeats all the same.
  std::string many = "<TIER";
  // Comparing every pair of 50,000 names would take about 1.25 billion comparisons, so a quadratic
  // check for repeats would show up here as a very slow test. The names A0 to A49999 are distinct,
  // and the A31337 appended below is thus a true repeat.
  for (int k = 0; k < 50000; ++k) many += " A" + std::to_string(k) + "=\"\"";
  EXPECT_NO_THROW(eaf::parse(many + "/>"));
  EXPECT_EQ(corpus_message([&] { eaf::parse(many + " A31337=\"x\"/>"); }),
            "EAF XML attribute error: attribute A31337 repeated on element TIER");
  // Outside a value, a reference that names no character is not looked at.
  EXPECT_NO_THROW(eaf::parse("<A><B>&#0; &nbsp;</B></A>"));
}

TEST(EafTopoSort, ParentsFirstAndRefusals) {
  using vonel::io::topo_sort_eaf_tiers;
  auto t = [](std::string id, std::optional<std::string> parent = std::nullopt) {
    return tier(std::move(id), "", {}, std::nullopt, std::move(parent));
  };
  // Tiers are taken in file order, and the missing ancestors of each go out before it. Tier c (0)
  // needs b (2), which needs a (3), giving 3, 2, 0; then x (1) and d (4) follow, since a is
  // already placed. Sorting by depth would give a different order, so this pins how an import lays
  // out its tiers.
  EXPECT_EQ(topo_sort_eaf_tiers({t("c", "b"), t("x"), t("b", "a"), t("a"), t("d", "a")}),
            (std::vector<size_t>{3, 2, 0, 1, 4}));
  EXPECT_EQ(topo_sort_eaf_tiers({}), std::vector<size_t>{});
  // Tier "a" is sound and the loop lies between "b" and "c". The message names "b", the member of
  // the loop that comes first in the file.
  EXPECT_EQ(corpus_message([&] { topo_sort_eaf_tiers({t("a"), t("b", "c"), t("c", "b")}); }),
            "EAF import: cycle in tier PARENT_REFs at tier \"b\"");
  EXPECT_EQ(corpus_message([&] { topo_sort_eaf_tiers({t("self", "self")}); }),
            "EAF import: cycle in tier PARENT_REFs at tier \"self\"");
  EXPECT_EQ(corpus_message([&] { topo_sort_eaf_tiers({t("a"), t("b\n", "gone\"")}); }),
            "EAF import: tier \"b\\n\" references unknown PARENT_REF \"gone\\\"\"");
  // A chain of parents as long as the file is ordered without recursion.
  std::vector<eaf::EafTier> chain;
  const size_t n = 200000;
  // Every tier names the next one as its parent and the last has none, so the first tier has
  // 199,999 ancestors and the result is the exact reverse of the file. One call per ancestor would
  // risk running out of stack.
  for (size_t k = 0; k < n; ++k) chain.push_back(t("t" + std::to_string(k), k + 1 < n ? std::optional("t" + std::to_string(k + 1)) : std::nullopt));
  std::vector<size_t> order = topo_sort_eaf_tiers(chain);
  // This has to stop the test on failure, because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(order.size(), n);
  EXPECT_EQ(order.front(), n - 1);
  EXPECT_EQ(order.back(), 0u);
}

TEST(ReferenceSentinel, JsonIsReadAsJson) {
  using vonel::io::ParsedReferenceSentinel;
  using vonel::io::parse_reference_sentinel;
  // A member that is missing or of the wrong type falls back to its default: kind "annotation", id
  // 0, no extra. An id of 1.5 or one above INT64_MAX therefore reads as 0, and of two ids the
  // first counts. An extra of null is kept as the text "null", which differs from having none.
  // Names inside the extra are not taken for members, and a top-level array or string gives all
  // defaults.
  const struct {
    std::string text;
    ParsedReferenceSentinel expected;
  } cases[] = {
      // Braces inside strings belong to the strings.
      {R"({"target_kind":"annotation","target_id":1,"extra":{"s":"}{"}})", {"annotation", 1, R"({"s":"}{"})"}},
      // Blanks around the colons, members in another order, the extra kept as written.
      {"{ \"extra\" : { \"b\" : 1 , \"a\" : [ ] } ,\n\"target_id\" : -3 , \"target_kind\" : \"tier\" }",
       {"tier", -3, R"({ "b" : 1 , "a" : [ ] })"}},
      // The kind is unescaped; a key that is escaped is still the key.
      {R"({"target_kind":"a\"b\u00e9","t\u0061rget_id":7})", {"a\"bé", 7, std::nullopt}},
      {R"({"target_kind":1,"target_id":1.5,"extra":null})", {"annotation", 0, "null"}},
      // An extra of any JSON kind is kept as written, up to its last character.
      {R"({"target_kind":"tier","target_id":2,"extra":[1, [2], {"a":"]"}]})", {"tier", 2, R"([1, [2], {"a":"]"}])"}},
      {"{\"extra\" :\t\"s}\" , \"target_id\":1}", {"annotation", 1, R"("s}")"}},
      {R"({"extra":-0.5e3})", {"annotation", 0, "-0.5e3"}},
      {R"({"extra":5,"target_id":3})", {"annotation", 3, "5"}},
      {R"({"extra":true})", {"annotation", 0, "true"}},
      {R"({"extra":false })", {"annotation", 0, "false"}},
      {R"({"extra":[]})", {"annotation", 0, "[]"}},
      {R"({"target_id":18446744073709551615})", {"annotation", 0, std::nullopt}},
      {R"({"target_id":9223372036854775807,"target_id":1})", {"annotation", INT64_MAX, std::nullopt}},
      {R"({"extra":{"x":"\"target_id\":5"},"target_kind":"speaker"})", {"speaker", 0, R"({"x":"\"target_id\":5"})"}},
      {R"(["target_kind","tier"])", {"annotation", 0, std::nullopt}},
      {R"("{\"target_id\":4}")", {"annotation", 0, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reference_sentinel(c.text), c.expected) << c.text;
}

// Random bytes, token soups and mutated documents: the reader returns a document or refuses the
// text with a corpus error; it never crashes. Whatever it returns is written and read back the same.
TEST(EafRead, FuzzNeverCrashes) {
  // The standard fixes the number sequence of mt19937 for a given seed, so the engine delivers the
  // same numbers on each run.
  std::mt19937 rng(20261212);
  const std::string seed = document(
      slot("ts1", "0") + slot("ts2", "500") + slot("u", "") + slot("ts3", "900"),
      "<TIER TIER_ID=\"w\" LINGUISTIC_TYPE_REF=\"lt\">" +
          aligned("ts1", "ts2", "<ANNOTATION_VALUE>a &amp; b {json:{\"w\":1}}</ANNOTATION_VALUE>") +
          aligned("ts2", "u", "<ANNOTATION_VALUE><![CDATA[c]]></ANNOTATION_VALUE>") + "</TIER>" +
          "<TIER TIER_ID=\"r\" LINGUISTIC_TYPE_REF=\"sym\" PARENT_REF=\"w\"><ANNOTATION><REF_ANNOTATION "
          "ANNOTATION_ID=\"a3\" ANNOTATION_REF=\"x\"><ANNOTATION_VALUE>&#233;</ANNOTATION_VALUE>"
          "</REF_ANNOTATION></ANNOTATION></TIER>",
      "<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID=\"sym\" CONSTRAINTS=\"Symbolic_Association\"/>");
  const char* pieces[] = {"<", ">", "/>", "</", "&", "&amp;", "&#", ";", "\"", "'", "=", "<TIER>", "</TIER>",
                          "<ANNOTATION_VALUE>", "</ANNOTATION_VALUE>", "<![CDATA[", "]]>", "<!--", "-->",
                          "<?", "?>", "TIME_VALUE=\"", "ts1", "\xff", "\xc3", "\x01", " ", "\n", "x:"};
  size_t parsed = 0;
  // A refusal by the parser ends the check as long as its kind is Corpus. A document that parses
  // goes on to be written and read again, so mutations that stay well-formed test the writer too.
  auto check = [&](const std::string& text) {
    try {
      eaf::EafFile doc = eaf::parse(text);
      ++parsed;
      size_t annotations = 0;
      for (const auto& t : doc.tiers) annotations += t.annotations.size();
      // Each tier and annotation needs at least one character of the input, so the result cannot
      // hold more of them than the text has bytes. More would mean that something was added twice.
      EXPECT_LE(doc.tiers.size() + annotations, text.size());
      std::string bytes;
      try {
        bytes = eaf::write_to_bytes(doc);
      } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Corpus);  // a control character that came in as a reference
        return;
      }
      eaf::EafFile back = eaf::parse(bytes);
      // The writer describes each linguistic type once, from its first tier.
      for (size_t k = 0; k < doc.tiers.size(); ++k) doc.tiers[k].constraints = back.tiers[k].constraints;
      EXPECT_EQ(back, doc);
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Corpus) << e.what();
    }
  };
  for (int iter = 0; iter < 6000; ++iter) {
    std::string text;
    // A third of the rounds, 2,000 of 6,000, are up to 39 random pieces after an opening <A>,
    // which has its closing tag about half the time. The others make one to six changes to the
    // seed document, staying closer to real files and reaching deeper into the reader.
    if (iter % 3 == 0) {
      text = "<A>";
      for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += pieces[rng() % std::size(pieces)];
      if (rng() % 2) text += "</A>";
    } else {
      text = seed;
      for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
        size_t at = rng() % text.size();
        switch (rng() % 4) {
          case 0: text[at] = static_cast<char>(rng()); break;
          case 1: text.insert(at, pieces[rng() % std::size(pieces)]); break;
          case 2: text.erase(at, 1 + rng() % 12); break;
          default: text.insert(at, text.substr(rng() % text.size(), rng() % 40)); break;
        }
        // The next change takes a remainder by text.size(), so the text must not be left empty
        // after an erase.
        if (text.empty()) text = "<";
      }
    }
    check(text);
  }
  // Cuts the seed after every byte, from nothing to the whole document, so the input ends once
  // inside each tag, attribute, entity and CDATA section.
  for (size_t n = 0; n <= seed.size(); ++n) check(seed.substr(0, n));
  // Deep nesting does not exhaust the stack.
  check(std::string(100000, '<'));
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "<ANNOTATION_VALUE>";
  // The first pass leaves all 100,000 elements open; the second adds the closing tags, so that
  // nesting alone is left as a reason to refuse. Since check accepts any corpus error, the block
  // after it pins the message and the limit of 256 levels.
  check(deep);
  for (int k = 0; k < 100000; ++k) deep += "</ANNOTATION_VALUE>";
  check(deep);
  try {
    eaf::parse("<ANNOTATION_DOCUMENT>" + deep + "</ANNOTATION_DOCUMENT>");
    ADD_FAILURE() << "a document 100,000 elements deep was read";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.text(), "EAF XML error: elements nest deeper than 256 levels");
  }
  // Guards against a pass that proves nothing: if nearly all inputs were refused, the writing and
  // rereading in check would hardly run.
  EXPECT_GT(parsed, 100u);
}
