// Speakers, sessions and instruments, and the calibration that an instrument carries.
#include <cmath>

#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/number_text.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// Guards the write side only: JSON has no spelling for NaN or infinity, so calibration_json calls
// this on both levels before it builds any text. `field` is there just to name the offending level
// in the error.
void require_finite(const char* field, double v) {
  if (!std::isfinite(v))
    throw EngineError::corpus(std::string("calibration ") + field + " must be a finite number, got " +
                              base::shortest(v));
}

// Folds three cases into an empty result: no node at all (null), a node that gives no number, and
// a number that is not finite. parse_calibration can therefore pass its pointers without checking
// them first.
std::optional<double> finite_number(const base::JsonNode* n) {
  const std::optional<double> v = n ? base::json_record::number_value(*n) : std::nullopt;
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The order here is a contract with the row_to_* functions below, which read by position: a column
// added, removed or moved in a list must shift the indexes in its reader too.
const char* const kSpeakerColumns = "id, name, sex, birth_year, notes, extra, created_at";
const char* const kSessionColumns =
    "id, name, started_at, ended_at, location, instrument_id, protocol_id, notes, extra, created_at";
const char* const kInstrumentColumns = "id, name, kind, serial, calibration, extra, created_at";

Speaker row_to_speaker(const db::Row& r) {
  return Speaker{r.get<int64_t>(0),
                 r.get<std::string>(1),
                 r.get<std::optional<std::string>>(2),
                 r.get<std::optional<int32_t>>(3),
                 r.get<std::optional<std::string>>(4),
                 r.get<std::optional<std::string>>(5),
                 r.get<std::string>(6)};
}

// Positions 5 and 6, instrument_id and protocol_id, have the same type, so swapping them would
// still compile and would silently mix up the two references.
Session row_to_session(const db::Row& r) {
  return Session{r.get<int64_t>(0),
                 r.get<std::string>(1),
                 r.get<std::optional<std::string>>(2),
                 r.get<std::optional<std::string>>(3),
                 r.get<std::optional<std::string>>(4),
                 r.get<std::optional<int64_t>>(5),
                 r.get<std::optional<int64_t>>(6),
                 r.get<std::optional<std::string>>(7),
                 r.get<std::optional<std::string>>(8),
                 r.get<std::string>(9)};
}

// A calibration text that does not parse reads as no calibration, not as an error: the column is
// free for other programs to write.
Instrument row_to_instrument(const db::Row& r) {
  // Position 4 is the raw calibration text. A NULL column and a text that parse_calibration
  // rejects both end as an empty calibration, so callers cannot tell them apart.
  auto text = r.get<std::optional<std::string>>(4);
  return Instrument{r.get<int64_t>(0),
                    r.get<std::string>(1),
                    r.get<std::optional<std::string>>(2),
                    r.get<std::optional<std::string>>(3),
                    text ? parse_calibration(*text) : std::nullopt,
                    r.get<std::optional<std::string>>(5),
                    r.get<std::string>(6)};
}

}  // namespace

// Writes the object form that parse_calibration reads, so the two key names must stay the same in
// both. Throws when either level is not finite.
std::string calibration_json(const Calibration& c) {
  require_finite("reference_spl_db", c.reference_spl_db);
  require_finite("reference_db_fs", c.reference_db_fs);
  return "{\"reference_spl_db\":" + base::json_number(c.reference_spl_db) +
         ",\"reference_db_fs\":" + base::json_number(c.reference_db_fs) + "}";
}

// Accepts two shapes: an object with the two named keys, or an array of exactly two numbers.
// {"reference_spl_db":94,"reference_db_fs":-20} and [94,-20] both give 94 and -20. Anything else
// gives no calibration, and nothing is half filled.
std::optional<Calibration> parse_calibration(std::string_view text) {
  base::JsonNode root;
  std::string not_json;
  if (!base::parse_json_tree(text, root, not_json)) return std::nullopt;
  const base::JsonNode *spl = nullptr, *fs = nullptr;
  if (root.kind == base::JsonNode::Object) {
    for (const auto& [key, value] : root.members) {
      // `seen` is the slot that belongs to this key. Unknown keys have none and are skipped, so
      // extra members do no harm, while a repeated known key rejects the whole text, even if both
      // values agree.
      const base::JsonNode** seen = key == "reference_spl_db" ? &spl : key == "reference_db_fs" ? &fs : nullptr;
      if (!seen) continue;
      if (*seen) return std::nullopt;  // given twice
      *seen = &value;
    }
  } else if (root.kind == base::JsonNode::Array && root.items.size() == 2) {
    // In the array form position alone decides: the SPL level first, the full-scale level second.
    spl = &root.items[0];
    fs = &root.items[1];
  }
  // A missing key, a bare scalar or an array of another length leaves a pointer null, which comes
  // out here as an empty value.
  const std::optional<double> spl_db = finite_number(spl), db_fs = finite_number(fs);
  if (!spl_db || !db_fs) return std::nullopt;
  return Calibration{*spl_db, *db_fs};
}

// ---- speakers ---------------------------------------------------------------------------------

int64_t Project::add_speaker(const SpeakerSpec& s) {
  // RETURNING hands back the new id from the insert itself, so no second query is needed.
  return conn_
      .prepare("INSERT INTO speaker (name, sex, birth_year, notes, extra) VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id")
      .bind(s.name, s.sex, s.birth_year, s.notes, s.extra)
      .one<int64_t>();
}

std::vector<Speaker> Project::speakers() {
  return conn_.prepare(std::string("SELECT ") + kSpeakerColumns + " FROM speaker ORDER BY id").all(row_to_speaker);
}

Speaker Project::get_speaker(int64_t id) {
  return conn_.prepare(std::string("SELECT ") + kSpeakerColumns + " FROM speaker WHERE id = ?1")
      .bind(id)
      .one(row_to_speaker);
}

// ---- sessions ---------------------------------------------------------------------------------

int64_t Project::add_session(const SessionSpec& s) {
  return conn_
      .prepare("INSERT INTO session (name, started_at, ended_at, location, instrument_id, protocol_id, notes, extra) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id")
      .bind(s.name, s.started_at, s.ended_at, s.location, s.instrument_id, s.protocol_id, s.notes, s.extra)
      .one<int64_t>();
}

std::vector<Session> Project::sessions() {
  return conn_.prepare(std::string("SELECT ") + kSessionColumns + " FROM session ORDER BY id").all(row_to_session);
}

Session Project::get_session(int64_t id) {
  return conn_.prepare(std::string("SELECT ") + kSessionColumns + " FROM session WHERE id = ?1")
      .bind(id)
      .one(row_to_session);
}

// ---- instruments ------------------------------------------------------------------------------

int64_t Project::add_instrument(const InstrumentSpec& s) {
  // Left empty when the spec has no calibration, so the column is bound as NULL. The text is built
  // before the insert, so a level that is not finite throws with no row written.
  std::optional<std::string> calibration;
  if (s.calibration) calibration = calibration_json(*s.calibration);
  return conn_
      .prepare("INSERT INTO instrument (name, kind, serial, calibration, extra) VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id")
      .bind(s.name, s.kind, s.serial, calibration, s.extra)
      .one<int64_t>();
}

// An instrument whose calibration text does not parse is still listed, just without a calibration.
std::vector<Instrument> Project::instruments() {
  return conn_.prepare(std::string("SELECT ") + kInstrumentColumns + " FROM instrument ORDER BY id")
      .all(row_to_instrument);
}

Instrument Project::get_instrument(int64_t id) {
  return conn_.prepare(std::string("SELECT ") + kInstrumentColumns + " FROM instrument WHERE id = ?1")
      .bind(id)
      .one(row_to_instrument);
}

// Follows bundle to session to instrument. Both joins are inner, so an unknown bundle, one without
// a session, or a session without an instrument yields no row.
std::optional<Calibration> Project::bundle_calibration(int64_t bundle_id) {
  auto text = conn_
                  .prepare("SELECT i.calibration FROM bundle b JOIN session s ON b.session_id = s.id "
                           "JOIN instrument i ON s.instrument_id = i.id WHERE b.id = ?1")
                  .bind(bundle_id)
                  .optional<std::optional<std::string>>();
  // The outer optional is empty when there was no row, the inner one when the instrument's
  // calibration is NULL. Both mean that the bundle has no calibration.
  if (!text || !*text) return std::nullopt;
  return parse_calibration(**text);
}

}  // namespace vonel::corpus
