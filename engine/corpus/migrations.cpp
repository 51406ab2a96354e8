/*
 * Builds the SQL text of each schema version from literals and a few generators, then applies
 * those that a database still lacks. The generators write the processing_run table and the audit
 * triggers, and several versions share them. The texts are assembled once into MIGRATIONS, which
 * run_until walks in order, starting above the highest version recorded in the database. A
 * migration's changes and its row in schema_migrations commit together. Because the stored
 * checksum is taken over the generated text, changing a shared generator changes the checksum of
 * every version that uses it.
 */
#include "corpus/migrations.hpp"

#include "base/digest.hpp"
#include "error/error.hpp"

namespace vonel::corpus::migrations {

namespace {

// The column type of every created_at / updated_at / started_at stamp from migration 3 on: UTC
// with milliseconds and a trailing Z.
#define UTC_STAMP "TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

using Keys = std::vector<std::string_view>;

// Pairs each column name, as a quoted JSON key, with that column of `row`. The keys {"id", "name"}
// with row "OLD" give 'id', OLD.id, 'name', OLD.name, which is the argument list json_object
// expects. Names are spliced in unescaped, so they must be plain identifiers.
std::string join(const Keys& keys, std::string_view row) {
  std::string out;
  for (std::string_view k : keys) {
    if (!out.empty()) out += ", ";
    out.append("'").append(k).append("', ").append(row).append(".").append(k);
  }
  return out;
}

// The three audit triggers of a table. `keys` are the columns recorded in the before/after JSON
// objects, in the order they appear there.
std::string audit_triggers(std::string_view table, const Keys& keys) {
  // The table needs an id column, which becomes row_id in the log. The column list is frozen into
  // the trigger text, so a column added to the table later stays out of the log until the triggers
  // are dropped and created again.
  const std::string t(table);
  // The user is looked up when a trigger fires, not when it is created. audit_log.user is NOT
  // NULL, so if _audit_context had no row, the lookup would give NULL and the audited change
  // itself would fail.
  const std::string head = "INSERT INTO audit_log (user, table_name, row_id, op, before, after)\n"
                           "  VALUES ((SELECT user FROM _audit_context), '" + t + "', ";
  const std::string old_obj = "json_object(" + join(keys, "OLD") + ")";
  const std::string new_obj = "json_object(" + join(keys, "NEW") + ")";
  // An insert has no earlier row and a delete no later one, so those sides are NULL. The delete
  // takes its id from OLD because NEW does not exist there.
  return "CREATE TRIGGER " + t + "_audit_insert AFTER INSERT ON " + t + " BEGIN\n  " + head +
         "NEW.id, 'insert', NULL, " + new_obj + ");\nEND;\n" +
         "CREATE TRIGGER " + t + "_audit_update AFTER UPDATE ON " + t + " BEGIN\n  " + head +
         "NEW.id, 'update', " + old_obj + ", " + new_obj + ");\nEND;\n" +
         "CREATE TRIGGER " + t + "_audit_delete AFTER DELETE ON " + t + " BEGIN\n  " + head +
         "OLD.id, 'delete', " + old_obj + ", NULL);\nEND;\n";
}

// The names must match those that audit_triggers builds. A migration that changes a table's
// recorded columns runs this first, since CREATE TRIGGER fails on a name already in use.
std::string drop_audit_triggers(std::string_view table) {
  const std::string t(table);
  return "DROP TRIGGER IF EXISTS " + t + "_audit_insert;\nDROP TRIGGER IF EXISTS " + t +
         "_audit_update;\nDROP TRIGGER IF EXISTS " + t + "_audit_delete;\n";
}

// The audit triggers of annotation_interval and annotation_point, recording the columns that
// later migrations add (`added`) between parent_annotation_id and extra.
std::string annotation_audit(const Keys& added) {
  // Takes its list by value, so each call extends its own copy. With `added` as {"status",
  // "note"}, the point list becomes id, tier_id, time_seconds, label, parent_annotation_id,
  // status, note, extra.
  auto keys = [&](Keys own) {
    own.insert(own.end(), added.begin(), added.end());
    own.push_back("extra");
    return own;
  };
  return audit_triggers("annotation_interval",
                        keys({"id", "tier_id", "start_seconds", "end_seconds", "label", "parent_annotation_id"})) +
         audit_triggers("annotation_point", keys({"id", "tier_id", "time_seconds", "label", "parent_annotation_id"}));
}

// `kinds` is pasted into the CHECK as it stands, so it must be a comma-separated list of values
// already in SQL quotes. The table name is a parameter because a rebuild creates the new table
// while the old one still holds the final name.
std::string processing_run_table(std::string_view name, std::string_view kinds) {
  return "CREATE TABLE " + std::string(name) + R"( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bundle_id INTEGER NOT NULL REFERENCES bundle(id),
  kind TEXT NOT NULL CHECK (kind IN ()" + std::string(kinds) + R"()),
  processor_id TEXT NOT NULL,
  processor_version TEXT NOT NULL,
  weights_checksum TEXT,
  parameters TEXT,
  input_tier_ids TEXT,
  output_tier_ids TEXT,
  output_signal_ids TEXT,
  started_at )" UTC_STAMP R"(,
  finished_at TEXT,
  status TEXT NOT NULL DEFAULT 'ok' CHECK (status IN ('ok', 'error', 'partial')),
  error_message TEXT,
  recipe_run_id INTEGER
);
)";
}

// Names all fifteen columns of processing_run_table; a column added there has to be added here
// too, or changes to it go unrecorded.
std::string processing_run_audit() {
  return audit_triggers("processing_run",
                        {"id", "bundle_id", "kind", "processor_id", "processor_version",
                         "weights_checksum", "parameters", "input_tier_ids", "output_tier_ids",
                         "output_signal_ids", "started_at", "finished_at", "status",
                         "error_message", "recipe_run_id"});
}

// Widens processing_run's kind CHECK by building the table anew under `temp` and copying every
// row with its id. The copy runs before the new table has triggers, so it writes no audit rows.
// The AUTOINCREMENT high-water mark is carried over: without it, the ids of runs deleted from the
// end of the old table would be handed out again.
std::string rebuild_processing_run(std::string_view temp, std::string_view kinds) {
  const std::string t(temp);
  // Used for both sides of the copy, so values are matched by name and not by position. A nullable
  // column left out of this list would silently become NULL in every copied row.
  const std::string cols =
      "id, bundle_id, kind, processor_id, processor_version, weights_checksum, parameters, "
      "input_tier_ids, output_tier_ids, output_signal_ids, started_at, finished_at, status, "
      "error_message, recipe_run_id";
  // The copy may itself leave a sequence entry for the temporary name, so that entry is deleted
  // before the old mark is inserted. If the highest surviving id is 5 but the old mark is 8, the
  // next run gets 9, not 6. The rename carries the entry to the final name. Dropping the old table
  // also removes its index and triggers, which frees their names, so they can be created again
  // only after the drop.
  return processing_run_table(temp, kinds) +
         "INSERT INTO " + t + " (" + cols + ")\n  SELECT " + cols + " FROM processing_run;\n" +
         "DELETE FROM sqlite_sequence WHERE name = '" + t + "';\n" +
         "INSERT INTO sqlite_sequence (name, seq)\n  SELECT '" + t +
         "', seq FROM sqlite_sequence WHERE name = 'processing_run';\n" +
         "DROP TABLE processing_run;\n" +
         "ALTER TABLE " + t + " RENAME TO processing_run;\n" +
         "CREATE INDEX idx_processing_run_bundle ON processing_run(bundle_id);\n" +
         processing_run_audit();
}

// Records its own version in its last statement, unlike the later migrations, whose rows run_until
// writes. IF NOT EXISTS lets it run on a database that has these tables but no recorded version,
// which current_db_version reports as 0. The CHECK on project.id limits that table to one row.
const char* const kV1 = R"(CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER NOT NULL PRIMARY KEY,
  applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS project (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  profile TEXT NOT NULL DEFAULT 'phonetician',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS bundle (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  audio_relative_path TEXT NOT NULL UNIQUE,
  sample_rate INTEGER NOT NULL,
  channels INTEGER NOT NULL,
  n_frames INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO schema_migrations (version) VALUES (1);
)";

// Both columns are nullable, because SQLite refuses to add a NOT NULL column without a non-null
// default. The row of version 1 already exists at this point and is filled in by v2_run.
const char* const kV2 = R"(ALTER TABLE schema_migrations ADD COLUMN name TEXT;
ALTER TABLE schema_migrations ADD COLUMN checksum TEXT;
)";

// Adds the descriptive tables, tiers, processing runs and the audit log. The columns added to
// bundle are NULL in rows that already exist, and those rows get no audit entry, since the
// triggers record only changes made after they are created.
std::string v3_sql() {
  // entity_ref.target_id has no foreign key, because target_kind decides which table it points
  // into; the database therefore does not check that the target exists. A tier name is unique
  // within its bundle only, so two bundles may each have a tier of the same name. A NULL
  // cardinality passes its CHECK, as a NULL result does in SQLite.
  return R"(CREATE TABLE speaker (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  sex TEXT,
  birth_year INTEGER,
  notes TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE TABLE instrument (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  kind TEXT,
  serial TEXT,
  calibration TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE TABLE protocol (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  schema TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE TABLE session (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  started_at TEXT,
  ended_at TEXT,
  location TEXT,
  instrument_id INTEGER REFERENCES instrument(id),
  protocol_id INTEGER REFERENCES protocol(id),
  notes TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE INDEX idx_session_instrument ON session(instrument_id);
CREATE INDEX idx_session_protocol ON session(protocol_id);
CREATE TABLE entity (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE INDEX idx_entity_kind ON entity(kind);
CREATE TABLE entity_ref (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_id INTEGER NOT NULL REFERENCES entity(id),
  target_kind TEXT NOT NULL CHECK (target_kind IN ('bundle', 'session', 'speaker', 'tier', 'annotation')),
  target_id INTEGER NOT NULL,
  role TEXT,
  extra TEXT
);
CREATE INDEX idx_entity_ref_entity ON entity_ref(entity_id);
CREATE INDEX idx_entity_ref_target ON entity_ref(target_kind, target_id);
ALTER TABLE bundle ADD COLUMN session_id INTEGER REFERENCES session(id);
ALTER TABLE bundle ADD COLUMN speaker_id INTEGER REFERENCES speaker(id);
ALTER TABLE bundle ADD COLUMN extra TEXT;
CREATE INDEX idx_bundle_session ON bundle(session_id);
CREATE INDEX idx_bundle_speaker ON bundle(speaker_id);
CREATE TABLE tier (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bundle_id INTEGER NOT NULL REFERENCES bundle(id),
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('interval', 'point', 'reference', 'continuous_numeric', 'continuous_vector', 'categorical_sampled')),
  parent_id INTEGER REFERENCES tier(id),
  cardinality TEXT CHECK (cardinality IN ('one_to_one', 'one_to_many', 'many_to_one', 'none')),
  schema TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(,
  UNIQUE (bundle_id, name)
);
CREATE INDEX idx_tier_bundle ON tier(bundle_id);
CREATE INDEX idx_tier_parent ON tier(parent_id);
)" + processing_run_table("processing_run", "'ml_model', 'dsp_algorithm', 'clinical_measure', 'plugin'") +
         R"(CREATE INDEX idx_processing_run_bundle ON processing_run(bundle_id);
CREATE TABLE _audit_context (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  user TEXT NOT NULL DEFAULT 'local'
);
INSERT INTO _audit_context (id, user) VALUES (1, 'local');
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp )" UTC_STAMP R"(,
  user TEXT NOT NULL,
  table_name TEXT NOT NULL,
  row_id INTEGER NOT NULL,
  op TEXT NOT NULL CHECK (op IN ('insert', 'update', 'delete')),
  before TEXT,
  after TEXT
);
CREATE INDEX idx_audit_log_table_row ON audit_log(table_name, row_id);
CREATE INDEX idx_audit_log_timestamp ON audit_log(timestamp);
)" + audit_triggers("speaker", {"id", "name", "sex", "birth_year", "notes", "extra", "created_at"}) +
         audit_triggers("instrument", {"id", "name", "kind", "serial", "calibration", "extra", "created_at"}) +
         audit_triggers("protocol", {"id", "name", "description", "schema", "extra", "created_at"}) +
         audit_triggers("session", {"id", "name", "started_at", "ended_at", "location", "instrument_id",
                                    "protocol_id", "notes", "extra", "created_at"}) +
         audit_triggers("entity", {"id", "kind", "name", "extra", "created_at"}) +
         audit_triggers("entity_ref", {"id", "entity_id", "target_kind", "target_id", "role", "extra"}) +
         audit_triggers("bundle", {"id", "name", "audio_relative_path", "sample_rate", "channels",
                                   "n_frames", "created_at", "session_id", "speaker_id", "extra"}) +
         audit_triggers("tier", {"id", "bundle_id", "name", "type", "parent_id", "cardinality",
                                 "schema", "extra", "created_at"}) +
         processing_run_audit();
}

// Gives each of the three annotation forms its own table. Ids are numbered per table, so the same
// id can occur in all three.
std::string v4_sql() {
  // The interval CHECK refuses empty and reversed spans: 1.0 to 1.5 is stored, 1.0 to 1.0 is not.
  // parent_annotation_id carries no REFERENCES clause, so the database does not verify that the
  // parent exists, nor does the column say which annotation table holds it.
  return R"(CREATE TABLE annotation_interval (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tier_id INTEGER NOT NULL REFERENCES tier(id),
  start_seconds REAL NOT NULL,
  end_seconds REAL NOT NULL,
  label TEXT,
  parent_annotation_id INTEGER,
  extra TEXT,
  CHECK (end_seconds > start_seconds)
);
CREATE INDEX idx_annotation_interval_tier ON annotation_interval(tier_id);
CREATE INDEX idx_annotation_interval_parent ON annotation_interval(parent_annotation_id);
CREATE TABLE annotation_point (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tier_id INTEGER NOT NULL REFERENCES tier(id),
  time_seconds REAL NOT NULL,
  label TEXT,
  parent_annotation_id INTEGER,
  extra TEXT
);
CREATE INDEX idx_annotation_point_tier ON annotation_point(tier_id);
CREATE INDEX idx_annotation_point_parent ON annotation_point(parent_annotation_id);
CREATE TABLE annotation_reference (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tier_id INTEGER NOT NULL REFERENCES tier(id),
  target_kind TEXT NOT NULL CHECK (target_kind IN ('bundle', 'session', 'speaker', 'tier', 'annotation')),
  target_id INTEGER NOT NULL,
  label TEXT,
  parent_annotation_id INTEGER,
  extra TEXT
);
CREATE INDEX idx_annotation_reference_tier ON annotation_reference(tier_id);
CREATE INDEX idx_annotation_reference_parent ON annotation_reference(parent_annotation_id);
CREATE INDEX idx_annotation_reference_target ON annotation_reference(target_kind, target_id);
)" + annotation_audit({}) +
         audit_triggers("annotation_reference", {"id", "tier_id", "target_kind", "target_id", "label",
                                                 "parent_annotation_id", "extra"});
}

// UNIQUE on tier_id allows at most one derived_signal row for a tier. The row holds the relative
// path and shape of the data, not the samples themselves.
std::string v5_sql() {
  return R"(CREATE TABLE derived_signal (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tier_id INTEGER NOT NULL UNIQUE REFERENCES tier(id),
  relative_path TEXT NOT NULL,
  n_frames INTEGER NOT NULL,
  n_dims INTEGER NOT NULL DEFAULT 1,
  sample_rate_hz REAL,
  dtype TEXT NOT NULL,
  extra TEXT,
  created_at )" UTC_STAMP R"(
);
CREATE INDEX idx_derived_signal_tier ON derived_signal(tier_id);
)" + audit_triggers("derived_signal", {"id", "tier_id", "relative_path", "n_frames", "n_dims",
                                        "sample_rate_hz", "dtype", "extra", "created_at"});
}

// Adds 'live_recording' to the accepted kinds. SQLite cannot alter a CHECK in place, hence the
// full rebuild. The list replaces the old one, so it must repeat every kind that existing rows may
// hold, or the copy fails.
std::string v6_sql() {
  return rebuild_processing_run(
      "processing_run__v6", "'ml_model', 'dsp_algorithm', 'clinical_measure', 'plugin', 'live_recording'");
}

// The name stays taken after a run ends, whatever its status. processing_run has had a
// recipe_run_id column since version 3, but without a REFERENCES clause, so this table can be
// added without touching that one.
std::string v7_sql() {
  return R"(CREATE TABLE recipe_run (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  vonel_version TEXT NOT NULL,
  parameters TEXT,
  started_at )" UTC_STAMP R"(,
  completed_at TEXT,
  status TEXT NOT NULL DEFAULT 'in_progress' CHECK (status IN ('in_progress', 'ok', 'error')),
  error_message TEXT,
  UNIQUE (name)
);
CREATE INDEX idx_recipe_run_name ON recipe_run(name);
)" + audit_triggers("recipe_run", {"id", "name", "vonel_version", "parameters", "started_at",
                                    "completed_at", "status", "error_message"});
}

// Adds the rubric and its lists, and gives intervals and points a status and a note. The new
// status columns have no CHECK, since the permitted values are rows of rubric_status that can
// change while the schema stays the same.
std::string v8_sql() {
  // The CHECK on id allows a single rubric. rubric_tier is keyed by a tier name as text, with no
  // link to a row in tier, so a setting can exist before any tier has that name. The defaults fill
  // updated_at on insert only; an UPDATE has to set it itself.
  return R"(CREATE TABLE rubric (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  guidelines TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(,
  updated_at )" UTC_STAMP R"(
);
CREATE TABLE rubric_status (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rubric_id INTEGER NOT NULL REFERENCES rubric(id),
  value TEXT NOT NULL,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  UNIQUE (rubric_id, value)
);
CREATE TABLE rubric_tier (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rubric_id INTEGER NOT NULL REFERENCES rubric(id),
  tier_name TEXT NOT NULL,
  description TEXT,
  closed_vocabulary INTEGER NOT NULL DEFAULT 0 CHECK (closed_vocabulary IN (0, 1)),
  UNIQUE (rubric_id, tier_name)
);
CREATE TABLE controlled_vocabulary (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rubric_tier_id INTEGER NOT NULL REFERENCES rubric_tier(id),
  value TEXT NOT NULL,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  UNIQUE (rubric_tier_id, value)
);
CREATE INDEX idx_controlled_vocabulary_tier ON controlled_vocabulary(rubric_tier_id);
ALTER TABLE annotation_interval ADD COLUMN status TEXT;
ALTER TABLE annotation_interval ADD COLUMN note TEXT;
ALTER TABLE annotation_point ADD COLUMN status TEXT;
ALTER TABLE annotation_point ADD COLUMN note TEXT;
)" + drop_audit_triggers("annotation_interval") + drop_audit_triggers("annotation_point") +
         annotation_audit({"status", "note"}) +
         audit_triggers("rubric", {"id", "name", "version", "guidelines", "extra"}) +
         audit_triggers("rubric_status", {"id", "rubric_id", "value", "description", "sort_order"}) +
         audit_triggers("rubric_tier", {"id", "rubric_id", "tier_name", "description", "closed_vocabulary"}) +
         audit_triggers("controlled_vocabulary", {"id", "rubric_tier_id", "value", "description", "sort_order"});
}

// The audit list leaves out created_at and updated_at, so an update that changes only the time is
// still logged, but with equal before and after objects.
std::string v9_sql() {
  return R"(CREATE TABLE criterion (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  kind TEXT NOT NULL CHECK (kind IN ('structured', 'python')),
  body TEXT NOT NULL,
  target_tier TEXT NOT NULL,
  extra TEXT,
  created_at )" UTC_STAMP R"(,
  updated_at )" UTC_STAMP R"(,
  UNIQUE (name)
);
)" + audit_triggers("criterion", {"id", "name", "description", "kind", "body", "target_tier", "extra"});
}

// The rebuild comes first, while no table yet has a foreign key to processing_run; the two columns
// added after it create such references. The annotation triggers are made from nothing again, so
// the list must repeat status and note from version 8 along with the new column, or those two
// would drop out of the log.
std::string v10_sql() {
  return rebuild_processing_run("processing_run__v10",
                                "'ml_model', 'dsp_algorithm', 'clinical_measure', 'plugin', "
                                "'live_recording', 'criterion_run'") +
         R"(ALTER TABLE annotation_interval ADD COLUMN processing_run_id INTEGER REFERENCES processing_run(id);
ALTER TABLE annotation_point ADD COLUMN processing_run_id INTEGER REFERENCES processing_run(id);
)" + drop_audit_triggers("annotation_interval") + drop_audit_triggers("annotation_point") +
         annotation_audit({"status", "note", "processing_run_id"});
}

// criterion_id is nullable, so a manual target needs no criterion. The CHECK on end_seconds
// applies the same rule as for intervals: the region must have a positive length.
std::string v11_sql() {
  return R"(CREATE TABLE target (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bundle_id INTEGER NOT NULL REFERENCES bundle(id),
  start_seconds REAL NOT NULL,
  end_seconds REAL NOT NULL CHECK (end_seconds > start_seconds),
  target_type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'unassigned' CHECK (status IN ('unassigned', 'assigned', 'in_progress', 'done', 'flagged')),
  source TEXT NOT NULL DEFAULT 'manual' CHECK (source IN ('manual', 'criterion')),
  criterion_id INTEGER REFERENCES criterion(id),
  note TEXT,
  extra TEXT,
  created_at )" UTC_STAMP R"(,
  updated_at )" UTC_STAMP R"(
);
CREATE INDEX idx_target_bundle ON target(bundle_id);
CREATE INDEX idx_target_criterion ON target(criterion_id);
)" + audit_triggers("target", {"id", "bundle_id", "start_seconds", "end_seconds", "target_type", "status",
                                "source", "criterion_id", "note", "extra"});
}

// An annotator can hold a target once, whatever the role: a second row for the same pair is
// refused even if one is primary and the other secondary. Different annotators may share a target.
// The reference to target has no ON DELETE action, so with foreign keys enforced a target's
// assignments must be deleted before the target.
std::string v12_sql() {
  return R"(CREATE TABLE assignment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_id INTEGER NOT NULL REFERENCES target(id),
  annotator TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'primary' CHECK (role IN ('primary', 'secondary')),
  status TEXT NOT NULL DEFAULT 'assigned' CHECK (status IN ('assigned', 'in_progress', 'done')),
  seed INTEGER,
  extra TEXT,
  created_at )" UTC_STAMP R"(,
  updated_at )" UTC_STAMP R"(,
  UNIQUE (target_id, annotator)
);
CREATE INDEX idx_assignment_target ON assignment(target_id);
)" + audit_triggers("assignment", {"id", "target_id", "annotator", "role", "status", "seed", "extra"});
}

// Holds one snapshot for each version number, so publishing the same version again has to replace
// the existing row. The snapshot is stored as text and has no foreign key to the rubric tables, so
// later edits there leave it unchanged.
std::string v13_sql() {
  return R"(CREATE TABLE rubric_version (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  version INTEGER NOT NULL,
  name TEXT NOT NULL,
  guidelines TEXT,
  snapshot TEXT NOT NULL,
  note TEXT,
  created_at )" UTC_STAMP R"(,
  UNIQUE (version)
);
)" + audit_triggers("rubric_version", {"id", "version", "name", "guidelines", "snapshot", "note"});
}

// promoted_kind and promoted_ref are NULL until an entry is promoted; the CHECK lets NULL through
// and limits only the values actually given. bundle_id is optional as well, so an entry need not
// belong to a recording.
std::string v14_sql() {
  return R"(CREATE TABLE notebook_entry (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target_type TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'observation' CHECK (kind IN ('observation', 'measurement', 'decision')),
  text TEXT NOT NULL,
  measurement TEXT,
  bundle_id INTEGER REFERENCES bundle(id),
  promoted_kind TEXT CHECK (promoted_kind IN ('criterion', 'rubric_guidance')),
  promoted_ref TEXT,
  created_at )" UTC_STAMP R"(,
  updated_at )" UTC_STAMP R"(
);
CREATE INDEX idx_notebook_entry_target_type ON notebook_entry(target_type);
)" + audit_triggers("notebook_entry", {"id", "target_type", "kind", "text", "measurement", "bundle_id",
                                        "promoted_kind", "promoted_ref"});
}

#undef UTC_STAMP

}  // namespace

// The order matters: run_until applies entries as they stand, latest_version reads the last one,
// and v2_run reaches the first two by index. New migrations therefore go at the end with the next
// number. The vector is filled during static initialization, so code that runs in another file's
// static initializers must not rely on it.
const std::vector<Migration> MIGRATIONS = {
    {"phase0_baseline", 1, nullptr, kV1},
    {"schema_migrations_provenance", 2, &v2_run, kV2},
    {"entity_schema", 3, nullptr, v3_sql()},
    {"sparse_annotations", 4, nullptr, v4_sql()},
    {"derived_signal", 5, nullptr, v5_sql()},
    {"processing_run_kind_live_recording", 6, nullptr, v6_sql()},
    {"recipe_run", 7, nullptr, v7_sql()},
    {"annotation_rubric", 8, nullptr, v8_sql()},
    {"criteria", 9, nullptr, v9_sql()},
    {"criterion_run_provenance", 10, nullptr, v10_sql()},
    {"target", 11, nullptr, v11_sql()},
    {"assignment", 12, nullptr, v12_sql()},
    {"rubric_version", 13, nullptr, v13_sql()},
    {"notebook_entry", 14, nullptr, v14_sql()},
};

int64_t latest_version() { return MIGRATIONS.back().version; }

// Hashes the exact text, so even a change of white space in a migration gives a different value
// from the one stored in databases that have already applied it.
std::string checksum_of(std::string_view sql) { return base::sha256_hex(sql); }

// Needs a hook because the checksum of migration 1 is computed here and bound as a parameter,
// which a fixed SQL batch cannot do. It must not commit, since run_until still has to add the row
// of version 2 to the same transaction.
void v2_run(db::Transaction& tx) {
  // The columns must exist before the UPDATE below can name them.
  tx.conn().execute_batch(MIGRATIONS[1].sql);
  tx.conn().execute("UPDATE schema_migrations SET name = ?1, checksum = ?2 WHERE version = 1",
                    MIGRATIONS[0].name, checksum_of(MIGRATIONS[0].sql));
}

int64_t current_db_version(db::Connection& conn) {
  // The table is looked up first because preparing a query on a missing table is an error, and a
  // new database has no such table.
  int64_t tables = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")
                       .one<int64_t>();
  if (tables == 0) return 0;
  // MAX over an empty table returns one row holding NULL, which is why the value is read as an
  // optional. Only the highest version counts: a gap below it goes unnoticed and is not filled.
  return conn.prepare("SELECT MAX(version) FROM schema_migrations").one<std::optional<int64_t>>().value_or(0);
}

RunResult run(db::Connection& conn) { return run_until(conn, latest_version()); }

RunResult run_until(db::Connection& conn, int64_t target_version) {
  const int64_t from = current_db_version(conn);
  // Checked before any transaction begins, and against the newest known version rather than the
  // target, so a lower target does not by itself cause a refusal.
  if (from > latest_version()) throw EngineError::schema_too_new(from, latest_version());
  int64_t applied = 0;
  for (const Migration& m : MIGRATIONS) {
    // With a database at 5 and a target of 8, versions 6, 7 and 8 run and three are counted as
    // applied.
    if (m.version <= from || m.version > target_version) continue;
    const std::string checksum = checksum_of(m.sql);
    db::Transaction tx(conn);  // a BEGIN that fails has nothing to roll back
    // From here on any failure leaves through tx, whose end rolls the migration back.
    if (m.hook)
      m.hook(tx);
    else
      conn.execute_batch(m.sql);
    // Version 1 has already inserted its own row, and a second one would break the primary key.
    // For version 2 the name and checksum columns exist by now, because its hook has just added
    // them.
    if (m.version > 1)
      conn.execute("INSERT INTO schema_migrations (version, name, checksum) VALUES (?1, ?2, ?3)",
                   m.version, m.name, checksum);
    // Commits the schema change and its record together, so an interrupted upgrade resumes at the
    // first version not recorded.
    tx.commit();
    ++applied;
  }
  // The target is capped at the newest version: a target of 20 is reported as 14.
  return {from, std::min(target_version, latest_version()), applied};
}

}  // namespace vonel::corpus::migrations
