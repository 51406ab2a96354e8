// ELAN annotation files (EAF, XML): the in-memory document, a reader that takes from any EAF
// document what an import needs (format version, media URL, time slots, tiers with their parent
// references and annotations, and the constraints of their linguistic types), and a writer of one
// fixed EAF 2.8 layout. Nothing here knows about projects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/textgrid.hpp"

namespace vonel::io::eaf {

// A time-aligned annotation: its span in milliseconds through two time slots.
struct AlignableAnnotation {
  std::string id;
  std::string value;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const AlignableAnnotation&) const = default;
};

// An annotation that points at another annotation (by its id) instead of having times.
struct RefAnnotation {
  std::string id;
  std::string annotation_ref;
  std::string value;
  bool operator==(const RefAnnotation&) const = default;
};

using EafAnnotation = std::variant<AlignableAnnotation, RefAnnotation>;

struct EafTier {
  std::string tier_id;  // the tier's name
  std::string linguistic_type_ref;
  std::vector<EafAnnotation> annotations;
  // The CONSTRAINTS stereotype of the tier's linguistic type ("Included_In",
  // "Symbolic_Association", ...), when the type has one.
  std::optional<std::string> constraints;
  std::optional<std::string> parent_ref;  // the parent tier's tier_id
  bool operator==(const EafTier&) const = default;
};

struct EafFile {
  std::string version = "2.8";  // FORMAT
  std::vector<EafTier> tiers;
  std::optional<std::string> media_url;
  bool operator==(const EafFile&) const = default;
};

// The most an EAF file holds: far beyond the tiers of the longest recording.
inline constexpr uint64_t kFileLimit = uint64_t{1} << 30;
// Reads the whole file as UTF-8 whatever its declaration says (EngineError::io when it cannot be
// read, is no regular file, holds more than kFileLimit bytes or is not UTF-8) and parses it.
EafFile read(const std::filesystem::path& path);
// Parses an EAF document; EngineError::corpus with an "EAF ..." message when it is not well-formed
// XML or an annotation cannot be placed in time.
EafFile parse(std::string_view text);
// The same, parsing in place: `text` is used as scratch space.
EafFile parse_owned(std::string text);

// The document in the writer's layout. A text that XML 1.0 cannot carry (a control character
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, or bytes that are not UTF-8) is
// refused with EngineError::corpus naming the tier it belongs to.
std::string write_to_bytes(const EafFile& file);
// write_to_bytes, then the file at an entry of an open folder, created or replaced (a link at the
// name is replaced, never followed); EngineError::io when it cannot be written.
void write(const EafFile& file, base::Entry place);

// The label codec is the TextGrid one: both formats carry an annotation's extra the same way.
using textgrid::decode_label;
using textgrid::encode_label;
using textgrid::split_label;

}  // namespace vonel::io::eaf
