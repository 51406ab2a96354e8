// The rows around the recordings of a project, as the engine reads and writes them: bundles (one
// WAV file each), speakers, recording sessions and capture instruments with their calibration.
// Absent optional fields are NULL in the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "base/fields.hpp"

namespace vonel::corpus {

// How an instrument's levels in dB re digital full scale map to sound-pressure levels: a signal
// at `reference_db_fs` dB FS is `reference_spl_db` dB SPL.
struct Calibration {
  double reference_spl_db = 0;
  double reference_db_fs = 0;

  // The decibels added to a dB FS level to give dB SPL.
  double spl_offset_db() const { return reference_spl_db - reference_db_fs; }
  // A dB FS level in dB SPL, in single precision: the offset is rounded to 32 bits before the
  // 32-bit addition, as the live meters compute it.
  float to_spl(float db_fs) const { return db_fs + static_cast<float>(spl_offset_db()); }
};

// The calibration column's text: {"reference_spl_db":94.0,"reference_db_fs":-20.5}, each number
// the shortest text that reads back to the same double. A value that is not finite has no JSON
// form and is refused (Corpus error), rather than stored as null and lost.
std::string calibration_json(const Calibration& c);
// Reads a calibration column's text: one JSON value (white space around it allowed) that is an
// object with both members as numbers (others ignored, either of the two given twice refused) or
// an array of exactly two numbers. Anything else is none.
std::optional<Calibration> parse_calibration(std::string_view text);

struct Speaker {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> sex;
  std::optional<int32_t> birth_year;
  std::optional<std::string> notes;
  std::optional<std::string> extra;  // JSON text, stored and returned unparsed
  std::string created_at;
};

// The fields of a speaker row, in column order (base/fields.hpp).
inline constexpr auto kSpeakerFields = base::field_table(
    base::field("id", &Speaker::id, "Speaker id."),
    base::field("name", &Speaker::name, "Name or pseudonymous identifier."),
    base::field("sex", &Speaker::sex, "Free-text sex or gender label, or None."),
    base::field("birth_year", &Speaker::birth_year, "Full year of birth, or None."),
    base::field("notes", &Speaker::notes, "Free notes, or None."),
    base::field("extra", &Speaker::extra, "JSON payload text, as stored, or None."),
    base::field("created_at", &Speaker::created_at, "Creation timestamp (UTC text)."));

struct SpeakerSpec {
  std::string name;
  std::optional<std::string> sex;
  std::optional<int32_t> birth_year;
  std::optional<std::string> notes;
  std::optional<std::string> extra;
};

struct Session {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> started_at;  // free text, never parsed
  std::optional<std::string> ended_at;
  std::optional<std::string> location;
  std::optional<int64_t> instrument_id;
  std::optional<int64_t> protocol_id;
  std::optional<std::string> notes;
  std::optional<std::string> extra;
  std::string created_at;
};

inline constexpr auto kSessionFields = base::field_table(
    base::field("id", &Session::id, "Session id."),
    base::field("name", &Session::name, "Display name."),
    base::field("started_at", &Session::started_at, "Start timestamp text, as given, or None."),
    base::field("ended_at", &Session::ended_at, "End timestamp text, as given, or None."),
    base::field("location", &Session::location, "Free location label, or None."),
    base::field("instrument_id", &Session::instrument_id, "Instrument used, or None."),
    base::field("protocol_id", &Session::protocol_id, "Protocol reference, or None."),
    base::field("notes", &Session::notes, "Free notes, or None."),
    base::field("extra", &Session::extra, "JSON payload text, as stored, or None."),
    base::field("created_at", &Session::created_at, "Creation timestamp (UTC text)."));

struct SessionSpec {
  std::string name;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> location;
  std::optional<int64_t> instrument_id;  // must name a row (foreign key)
  std::optional<int64_t> protocol_id;    // must name a row (foreign key)
  std::optional<std::string> notes;
  std::optional<std::string> extra;
};

struct Instrument {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> kind;
  std::optional<std::string> serial;
  std::optional<Calibration> calibration;  // none also when the stored text does not parse
  std::optional<std::string> extra;
  std::string created_at;
};

// The calibration column holds calibration_json's text (read by parse_calibration).
inline constexpr auto kInstrumentFields = base::field_table(
    base::field("id", &Instrument::id, "Instrument id."),
    base::field("name", &Instrument::name, "Display name."),
    base::field("kind", &Instrument::kind, "Kind label such as \"microphone\", or None."),
    base::field("serial", &Instrument::serial, "Serial number, or None."),
    base::field("calibration", &Instrument::calibration,
                "A new Calibration holding the stored pair on every read, or None when the "
                "instrument is uncalibrated."),
    base::field("extra", &Instrument::extra, "JSON payload text, as stored, or None."),
    base::field("created_at", &Instrument::created_at, "Creation timestamp (UTC text)."));

struct InstrumentSpec {
  std::string name;
  std::optional<std::string> kind;
  std::optional<std::string> serial;
  std::optional<Calibration> calibration;
  std::optional<std::string> extra;
};

// A bundle row (its created_at left out).
struct Bundle {
  int64_t id = 0;
  std::string name;
  std::string audio_relative_path;  // from the project root, '/'-separated: signals/original/x.wav
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t n_frames = 0;
  std::optional<int64_t> session_id;
  std::optional<int64_t> speaker_id;
  std::optional<std::string> extra;
};

inline constexpr auto kBundleFields = base::field_table(
    base::field("id", &Bundle::id, "Bundle id."),
    base::field("name", &Bundle::name, "Display name."),
    base::field("audio_relative_path", &Bundle::audio_relative_path,
                "Audio file path relative to the project root."),
    base::field("sample_rate", &Bundle::sample_rate, "Sample rate in Hz."),
    base::field("channels", &Bundle::channels, "Channel count."),
    base::field("n_frames", &Bundle::n_frames, "Frames (samples per channel)."),
    base::field("session_id", &Bundle::session_id, "Session the bundle belongs to, or None."),
    base::field("speaker_id", &Bundle::speaker_id, "Speaker recorded, or None."),
    base::field("extra", &Bundle::extra, "JSON payload text, as stored, or None."));

// What add_bundle_with stores besides the file (whose path is a separate argument).
struct BundleSpec {
  std::string name;
  std::optional<int64_t> session_id;
  std::optional<int64_t> speaker_id;
  std::optional<std::string> extra;
};

}  // namespace vonel::corpus
