#include "io/eaf.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/text.hpp"
#include "base/text_map.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::io::eaf {

namespace {

// ---- reading --------------------------------------------------------------------------------

[[noreturn]] void fail(std::string message) { throw EngineError::corpus(std::move(message)); }
[[noreturn]] void xml_error(std::string_view what) { fail(fmt::format("EAF XML error: {}", what)); }
[[noreturn]] void attribute_error(std::string_view what) {
  fail(fmt::format("EAF XML attribute error: {}", what));
}

// The part of a qualified name after its first ':', or the whole name.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// One reference inside text or an attribute value, as the reader found it: "&" up to the next
// ";" with no white space, "<" or "&" in between.
struct Reference {
  std::string_view body;  // between '&' and ';'
  size_t end = 0;         // index just behind the ';'
};

Reference scan_reference(std::string_view s, size_t amp) {
  for (size_t i = amp + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ';') {
      if (i == amp + 1) break;
      return {s.substr(amp + 1, i - amp - 1), i + 1};
    }
    if (c == '&' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
  }
  xml_error(fmt::format("an '&' that does not begin a reference: {}",
                        base::quoted(s.substr(amp, std::min<size_t>(16, s.size() - amp)))));
}

// What a reference stands for. Named references other than the five predefined ones stand for
// nothing; a character reference must name a character (no surrogate, not 0, in range).
enum class RefStatus { Ok, Unknown, BadCharacter };
RefStatus resolve_reference(std::string_view body, std::string& out) {
  if (body[0] != '#') {
    if (body == "lt") out.push_back('<');
    else if (body == "gt") out.push_back('>');
    else if (body == "amp") out.push_back('&');
    else if (body == "quot") out.push_back('"');
    else if (body == "apos") out.push_back('\'');
    else return RefStatus::Unknown;
    return RefStatus::Ok;
  }
  std::string_view digits = body.substr(1);
  int base = 10;
  if (!digits.empty() && digits[0] == 'x') digits.remove_prefix(1), base = 16;
  uint32_t cp = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
  if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() ||
      cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return RefStatus::BadCharacter;
  base::append_utf8(out, cp);
  return RefStatus::Ok;
}

// Checks that every '&' of a text the reader does not look into begins a reference.
void check_references(const char* raw) {
  std::string_view s(raw);
  for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1))
    amp = scan_reference(s, amp).end - 1;
}

// An examined attribute's value with its references resolved; invalid UTF-8 becomes U+FFFD.
std::string attribute_value(std::string_view name, const char* raw) {
  std::string_view s(raw);
  size_t amp = s.find('&');
  std::string out;
  if (amp == std::string_view::npos) {
    out.assign(s);
  } else {
    size_t from = 0;
    while (amp != std::string_view::npos) {
      out.append(s.substr(from, amp - from));
      Reference ref = scan_reference(s, amp);
      if (resolve_reference(ref.body, out) != RefStatus::Ok)
        attribute_error(fmt::format("attribute {} holds the reference &{}; which stands for no character",
                                    name, base::utf8_lossy(ref.body)));
      from = ref.end;
      amp = s.find('&', from);
    }
    out.append(s.substr(from));
  }
  if (!base::is_valid_utf8(out)) out = base::utf8_lossy(out);
  return out;
}

[[noreturn]] void repeated_attribute(pugi::xml_node element, std::string_view name) {
  attribute_error(fmt::format("attribute {} repeated on element {}", name, element.name()));
}

// The attributes of an examined element, by local name; a repeated attribute is refused, as XML
// does.
template <size_t N>
std::array<std::optional<std::string>, N> attributes(pugi::xml_node element,
                                                     const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string>, N> out;
  // Elements carry a handful of attributes; one with many is checked by sorting their names, so
  // that no element costs more than n log n.
  constexpr size_t kFew = 8;
  size_t count = 0;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    if (++count <= kFew) {
      for (pugi::xml_attribute b = element.first_attribute(); b != a; b = b.next_attribute())
        if (std::strcmp(a.name(), b.name()) == 0) repeated_attribute(element, a.name());
    } else if (count == kFew + 1) {
      std::vector<std::string_view> names_seen;
      for (pugi::xml_attribute b = element.first_attribute(); b; b = b.next_attribute())
        names_seen.emplace_back(b.name());
      std::sort(names_seen.begin(), names_seen.end());
      auto twice = std::adjacent_find(names_seen.begin(), names_seen.end());
      if (twice != names_seen.end()) repeated_attribute(element, *twice);
    }
    std::string_view local = local_name(a.name());
    size_t k = 0;
    while (k < N && local != names[k]) ++k;
    if (k < N)
      out[k] = attribute_value(names[k], a.value());
    else
      check_references(a.value());
  }
  return out;
}

// A TIME_VALUE: optional sign, then decimal digits only.
int64_t parse_time_value(std::string_view text) {
  if (text.empty()) fail("EAF: bad TIME_VALUE: cannot parse integer from empty string");
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool negative = text[0] == '-';
  if (i == text.size()) fail("EAF: bad TIME_VALUE: invalid digit found in string");
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') fail("EAF: bad TIME_VALUE: invalid digit found in string");
    int d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v) ||
        (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)))
      fail(negative ? "EAF: bad TIME_VALUE: number too small to fit in target type"
                    : "EAF: bad TIME_VALUE: number too large to fit in target type");
  }
  return v;
}

// a / b rounded half away from zero (b > 0).
__int128 rounded_quotient(__int128 a, __int128 b) { return (a < 0 ? a - b / 2 : a + b / 2) / b; }

// The time slots seen so far. ELAN leaves a slot unaligned (no TIME_VALUE) where it has no time
// of its own: such slots are placed evenly between the aligned slots before and after them in
// TIME_ORDER, as ELAN shows them; one with no aligned slot on one side cannot be placed.
class TimeSlots {
 public:
  void add(std::optional<std::string> id, std::optional<int64_t> value) {
    if (!value) {
      if (id) {
        slots_.insert_or_assign(*id, Slot{0, false});
        pending_.push_back(std::move(*id));
      } else {
        pending_.emplace_back();
      }
      return;
    }
    if (last_aligned_) {
      const __int128 from = *last_aligned_, span = __int128{*value} - from;
      const __int128 parts = static_cast<__int128>(pending_.size()) + 1;
      for (size_t k = 0; k < pending_.size(); ++k) {
        if (pending_[k].empty()) continue;
        auto it = slots_.find(pending_[k]);
        if (it != slots_.end() && !it->second.placed)
          it->second = {static_cast<int64_t>(from + rounded_quotient(span * (k + 1), parts)), true};
      }
    }
    pending_.clear();
    last_aligned_ = *value;
    if (id) slots_.insert_or_assign(std::move(*id), Slot{*value, true});
  }

  int64_t at(std::string_view ref, const char* which) const {
    auto it = slots_.find(ref);
    if (it == slots_.end()) fail(fmt::format("EAF: unresolved {} {}", which, base::quoted(ref)));
    if (!it->second.placed)
      fail(fmt::format("EAF: {} {} names a TIME_SLOT without TIME_VALUE that has no aligned slot "
                       "on one side, so it has no time",
                       which, base::quoted(ref)));
    return it->second.ms;
  }

 private:
  struct Slot {
    int64_t ms = 0;
    bool placed = false;
  };
  base::TextMap<Slot> slots_;
  std::vector<std::string> pending_;  // unaligned slots since the last aligned one ("" without id)
  std::optional<int64_t> last_aligned_;
};

// The annotation whose element is open.
struct PartialAnnotation {
  bool alignable = true;
  std::string id;
  std::string ref1;  // TIME_SLOT_REF1, or ANNOTATION_REF
  std::string ref2;  // TIME_SLOT_REF2
  std::string value;
};

// One pass over the document in order, reacting to elements as they open and close.
class Reader {
 public:
  EafFile finish() {
    for (EafTier& t : file_.tiers) {
      auto it = types_.find(t.linguistic_type_ref);
      if (it != types_.end()) t.constraints = it->second;
    }
    return std::move(file_);
  }

  void open(pugi::xml_node e) {
    const std::string_view name = local_name(e.name());
    if (name == "ANNOTATION_VALUE") {
      gathering_ = true;
    } else if (name == "ALIGNABLE_ANNOTATION") {
      auto [id, ref1, ref2] = attributes<3>(e, {"ANNOTATION_ID", "TIME_SLOT_REF1", "TIME_SLOT_REF2"});
      annotation_ = PartialAnnotation{true, id.value_or(""), ref1.value_or(""), ref2.value_or(""), {}};
    } else if (name == "REF_ANNOTATION") {
      auto [id, ref] = attributes<2>(e, {"ANNOTATION_ID", "ANNOTATION_REF"});
      annotation_ = PartialAnnotation{false, id.value_or(""), ref.value_or(""), {}, {}};
    } else if (name == "TIME_SLOT") {
      auto [id, value] = attributes<2>(e, {"TIME_SLOT_ID", "TIME_VALUE"});
      std::optional<int64_t> ms;
      if (value) ms = parse_time_value(*value);
      if (id && id->empty()) id.reset();  // a slot without id takes a place in the order only
      slots_.add(std::move(id), ms);
    } else if (name == "TIER") {
      auto [id, type, parent] = attributes<3>(e, {"TIER_ID", "LINGUISTIC_TYPE_REF", "PARENT_REF"});
      tier_ = EafTier{id.value_or(""), type.value_or(""), {}, std::nullopt, std::move(parent)};
    } else if (name == "LINGUISTIC_TYPE") {
      auto [id, constraints] = attributes<2>(e, {"LINGUISTIC_TYPE_ID", "CONSTRAINTS"});
      if (id && !id->empty() && constraints) types_.insert_or_assign(std::move(*id), std::move(*constraints));
    } else if (name == "MEDIA_DESCRIPTOR") {
      auto [url] = attributes<1>(e, {"MEDIA_URL"});
      if (url) file_.media_url = std::move(url);
    } else if (name == "ANNOTATION_DOCUMENT") {
      auto [format] = attributes<1>(e, {"FORMAT"});
      if (format) file_.version = std::move(*format);
    } else {
      for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
        check_references(a.value());
    }
  }

  void close(pugi::xml_node e) {
    const std::string_view name = local_name(e.name());
    if (name == "ANNOTATION_VALUE") {
      gathering_ = false;
    } else if (name == "ALIGNABLE_ANNOTATION" || name == "REF_ANNOTATION") {
      if (!annotation_) return;
      PartialAnnotation a = std::move(*annotation_);
      annotation_.reset();
      if (!tier_) return;
      if (!a.alignable) {
        tier_->annotations.emplace_back(RefAnnotation{std::move(a.id), std::move(a.ref1), std::move(a.value)});
        return;
      }
      const int64_t start = slots_.at(a.ref1, "TIME_SLOT_REF1");
      const int64_t end = slots_.at(a.ref2, "TIME_SLOT_REF2");
      tier_->annotations.emplace_back(AlignableAnnotation{std::move(a.id), std::move(a.value), start, end});
    } else if (name == "TIER") {
      if (tier_) file_.tiers.push_back(std::move(*tier_));
      tier_.reset();
    }
  }

  // Character data: kept as written (surrounding blanks included) while a value is gathered.
  void text(pugi::xml_node node) {
    const char* raw = node.value();
    if (!gathering_ || !annotation_) {
      if (node.type() == pugi::node_pcdata) check_references(raw);
      return;
    }
    std::string_view s(raw);
    if (!base::is_valid_utf8(s)) fail("EAF text decode: invalid utf-8 sequence");
    std::string& out = annotation_->value;
    if (node.type() == pugi::node_cdata) {
      out.append(s);  // CDATA is text as it stands, references and all
      return;
    }
    size_t from = 0;
    for (size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', from)) {
      out.append(s.substr(from, amp - from));
      Reference ref = scan_reference(s, amp);
      if (resolve_reference(ref.body, out) == RefStatus::BadCharacter)
        fail(fmt::format("EAF entity ref: the character reference &{}; names no character",
                         base::utf8_lossy(ref.body)));
      from = ref.end;
    }
    out.append(s.substr(from));
  }

 private:
  EafFile file_;
  TimeSlots slots_;
  base::TextMap<std::string> types_;
  std::optional<EafTier> tier_;
  std::optional<PartialAnnotation> annotation_;
  bool gathering_ = false;
};

// pugixml's parse, in place, as a fragment so that nothing around the root element goes unseen;
// references are resolved by the reader itself.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment |
                                   pugi::parse_ws_pcdata_single;

// EAF nests six elements deep; other tools add a few levels of their own.
constexpr size_t kMaxDepth = 256;

EafFile parse_document(std::string& text) {
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer_inplace(text.data(), text.size(), kParseOptions,
                                                       pugi::encoding_utf8);
  if (!res) {
    const std::string what = fmt::format("{} at byte {}", res.description(), res.offset);
    if (res.status == pugi::status_bad_attribute) attribute_error(what);
    xml_error(what);
  }
  // A document is one root element, with nothing but markup around it.
  pugi::xml_node root;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      if (root) xml_error(fmt::format("a second root element <{}>", n.name()));
      root = n;
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      xml_error("text outside the root element");
    }
  }
  if (!root) xml_error("no root element");

  // Walk the tree in document order without recursion; a document nested deeper than any EAF
  // is refused.
  Reader reader;
  pugi::xml_node node = root;
  size_t depth = 1;
  while (node) {
    if (node.type() == pugi::node_element) {
      reader.open(node);
      if (pugi::xml_node child = node.first_child()) {
        if (++depth > kMaxDepth && child.type() == pugi::node_element)
          xml_error(fmt::format("elements nest deeper than {} levels", kMaxDepth));
        node = child;
        continue;
      }
    } else {
      reader.text(node);
    }
    // Leave the node, and every ancestor whose last child it was.
    while (node) {
      if (node.type() == pugi::node_element) reader.close(node);
      if (node == root) {
        node = pugi::xml_node();
      } else if (pugi::xml_node next = node.next_sibling()) {
        node = next;
        break;
      } else {
        node = node.parent();
        --depth;
      }
    }
  }
  return reader.finish();
}

// ---- writing --------------------------------------------------------------------------------

constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kSchemaDirectory = "http://www.mpi.nl/tools/elan/";
constexpr std::string_view kDate = "2026-05-22T12:00:00Z";

struct Stereotype {
  std::string_view name;
  std::string_view description;
};
constexpr Stereotype kStereotypes[] = {
    {"Time_Subdivision",
     "Time subdivision of parent annotation's time interval, no time gaps allowed within this interval"},
    {"Symbolic_Subdivision",
     "Symbolic subdivision of a parent annotation. Annotations refering to the same parent are ordered"},
    {"Symbolic_Association", "1-1 association with a parent annotation"},
    {"Included_In",
     "Time alignable annotations within the parent annotation's time interval, gaps are allowed"},
};

// Where a text that XML cannot carry was found, for the refusal.
struct Place {
  const std::string* tier = nullptr;  // none for the media URL
};

[[noreturn]] void refuse_text(Place where, std::string_view why) {
  if (where.tier)
    fail(fmt::format("EAF export: tier {} holds {}, which an XML 1.0 file cannot carry",
                     base::quoted(*where.tier), why));
  fail(fmt::format("EAF export: the media URL holds {}, which an XML 1.0 file cannot carry", why));
}

// Appends `text` escaped for XML. The five markup characters become predefined references; a
// carriage return becomes a character reference everywhere (a reader would turn a raw one into a
// line feed), and in attribute values line feed and tab do too (a reader turns raw ones into
// spaces). A character outside XML 1.0's set is refused.
void append_escaped(std::string& out, std::string_view text, bool attribute, Place where) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t from = 0;
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(p[i]);
    std::string_view rep;
    if (c >= 0x80) {
      uint32_t cp;
      if (!base::decode_utf8(text, i, cp)) refuse_text(where, "bytes that are not UTF-8");
      // U+FFFE and U+FFFF are not XML characters.
      if (cp == 0xFFFE || cp == 0xFFFF) refuse_text(where, fmt::format("the non-character U+{:04X}", cp));
      continue;
    }
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      case '\r': rep = "&#13;"; break;
      case '\n': if (attribute) rep = "&#10;"; break;
      case '\t': if (attribute) rep = "&#9;"; break;
      default:
        if (c < 0x20) refuse_text(where, fmt::format("the control character U+{:04X}", c));
    }
    if (!rep.empty()) {
      out.append(p + from, i - from);
      out.append(rep);
      from = i + 1;
    }
    ++i;
  }
  out.append(p + from, n - from);
}

class Writer {
 public:
  explicit Writer(const EafFile& file) : file_(file) {}

  std::string run() {
    collect_slots();
    out_.reserve(256 + slots_.size() * 48 + annotations_ * 192);
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ANNOTATION_DOCUMENT AUTHOR=\"\" DATE=\"";
    out_ += kDate;
    out_ += '"';
    attribute("FORMAT", file_.version, {});
    attribute("VERSION", file_.version, {});
    out_ += " xmlns:xsi=\"";
    out_ += kSchemaInstance;
    out_ += "\" xsi:noNamespaceSchemaLocation=\"";
    out_ += kSchemaDirectory;
    out_ += "EAFv";
    append_escaped(out_, file_.version, true, {});
    out_ += ".xsd\">\n    <HEADER MEDIA_FILE=\"\" TIME_UNITS=\"milliseconds\">\n";
    if (file_.media_url) {
      out_ += "        <MEDIA_DESCRIPTOR";
      attribute("MEDIA_URL", *file_.media_url, {});
      out_ += " MIME_TYPE=\"audio/x-wav\"/>\n";
    }
    out_ += "    </HEADER>\n    <TIME_ORDER>\n";
    for (size_t k = 0; k < slots_.size(); ++k) {
      out_ += "        <TIME_SLOT TIME_SLOT_ID=\"ts";
      number(k + 1);
      out_ += "\" TIME_VALUE=\"";
      number(slots_[k]);
      out_ += "\"/>\n";
    }
    out_ += "    </TIME_ORDER>\n";
    for (const EafTier& t : file_.tiers) tier(t);
    linguistic_types();
    for (const Stereotype& s : kStereotypes) {
      out_ += "    <CONSTRAINT DESCRIPTION=\"";
      append_escaped(out_, s.description, true, {});
      out_ += "\" STEREOTYPE=\"";
      out_ += s.name;
      out_ += "\"/>\n";
    }
    out_ += "</ANNOTATION_DOCUMENT>";
    return std::move(out_);
  }

 private:
  // Every distinct start and end time, ascending: slot k (from 1) is "ts<k>".
  void collect_slots() {
    for (const EafTier& t : file_.tiers) {
      annotations_ += t.annotations.size();
      for (const EafAnnotation& a : t.annotations)
        if (const auto* al = std::get_if<AlignableAnnotation>(&a)) {
          slots_.push_back(al->start_ms);
          slots_.push_back(al->end_ms);
        }
    }
    std::sort(slots_.begin(), slots_.end());
    slots_.erase(std::unique(slots_.begin(), slots_.end()), slots_.end());
  }

  void slot_name(int64_t ms) {
    out_ += "ts";
    number(static_cast<size_t>(std::lower_bound(slots_.begin(), slots_.end(), ms) - slots_.begin()) + 1);
  }

  template <class I>
  void number(I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<size_t>(res.ptr - buf));
  }

  void attribute(std::string_view name, std::string_view value, Place where) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(out_, value, true, where);
    out_ += '"';
  }

  void tier(const EafTier& t) {
    const Place where{&t.tier_id};
    out_ += "    <TIER";
    attribute("LINGUISTIC_TYPE_REF", t.linguistic_type_ref, where);
    attribute("TIER_ID", t.tier_id, where);
    if (t.parent_ref) attribute("PARENT_REF", *t.parent_ref, where);
    out_ += ">\n";
    for (const EafAnnotation& a : t.annotations) {
      out_ += "        <ANNOTATION>\n";
      const std::string* value;
      if (const auto* al = std::get_if<AlignableAnnotation>(&a)) {
        out_ += "            <ALIGNABLE_ANNOTATION";
        attribute("ANNOTATION_ID", al->id, where);
        out_ += " TIME_SLOT_REF1=\"";
        slot_name(al->start_ms);
        out_ += "\" TIME_SLOT_REF2=\"";
        slot_name(al->end_ms);
        out_ += "\">\n";
        value = &al->value;
      } else {
        const auto& ref = std::get<RefAnnotation>(a);
        out_ += "            <REF_ANNOTATION";
        attribute("ANNOTATION_ID", ref.id, where);
        attribute("ANNOTATION_REF", ref.annotation_ref, where);
        out_ += ">\n";
        value = &ref.value;
      }
      out_ += "                <ANNOTATION_VALUE>";
      append_escaped(out_, *value, false, where);
      out_ += "</ANNOTATION_VALUE>\n";
      out_ += std::holds_alternative<AlignableAnnotation>(a) ? "            </ALIGNABLE_ANNOTATION>\n"
                                                             : "            </REF_ANNOTATION>\n";
      out_ += "        </ANNOTATION>\n";
    }
    out_ += "    </TIER>\n";
  }

  // One per distinct type id, in order of first use, as its first tier describes it.
  void linguistic_types() {
    std::unordered_set<std::string_view> seen;
    for (const EafTier& t : file_.tiers) {
      if (!seen.insert(t.linguistic_type_ref).second) continue;
      const Place where{&t.tier_id};
      out_ += "    <LINGUISTIC_TYPE";
      attribute("LINGUISTIC_TYPE_ID", t.linguistic_type_ref, where);
      if (t.constraints) {
        attribute("CONSTRAINTS", *t.constraints, where);
        const bool aligned = *t.constraints == "Included_In" || *t.constraints == "Time_Subdivision";
        out_ += aligned ? " TIME_ALIGNABLE=\"true\"/>\n" : " TIME_ALIGNABLE=\"false\"/>\n";
      } else {
        out_ += " TIME_ALIGNABLE=\"true\"/>\n";
      }
    }
  }

  const EafFile& file_;
  std::vector<int64_t> slots_;
  size_t annotations_ = 0;
  std::string out_;
};

}  // namespace

EafFile read(const std::filesystem::path& path) { return parse_owned(files::read_utf8(path, kFileLimit)); }

EafFile parse(std::string_view text) { return parse_owned(std::string(text)); }

EafFile parse_owned(std::string text) { return parse_document(text); }

std::string write_to_bytes(const EafFile& file) { return Writer(file).run(); }

void write(const EafFile& file, base::Entry place) { files::write_atomic(std::move(place), write_to_bytes(file)); }

}  // namespace vonel::io::eaf
