// The schema history: a database stopped at any version looks as it did then, older databases
// migrate with their rows, and every audited table records its columns in the fixed order.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "corpus/migrations.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
namespace db = vonel::corpus::db;
namespace migrations = vonel::corpus::migrations;

namespace {

// The database lives in memory, so each call gives a private one that lasts as long as the
// returned connection. Nothing is carried over between versions: the history is run from zero up
// to v every time.
db::Connection at_version(int64_t v) {
  db::Connection c = db::Connection::open(":memory:");
  migrations::run_until(c, v);
  return c;
}

// Lists the tables, indexes or triggers, chosen by the type column of sqlite_master. The NOT LIKE
// drops what SQLite makes for itself, such as sqlite_sequence and the sqlite_autoindex_ entries
// behind UNIQUE columns, so the sets hold just the names that a migration wrote.
std::set<std::string> names_of(db::Connection& c, const char* type) {
  auto v = c.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'")
               .bind(type)
               .all([](const db::Row& r) { return r.get<std::string>(0); });
  return {v.begin(), v.end()};
}

std::vector<std::string> columns_of(db::Connection& c, const std::string& table) {
  return c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid").bind(table).all([](const db::Row& r) {
    return r.get<std::string>(0);
  });
}

// Any EngineError gives false, whatever the cause. The callers therefore first insert the rows
// that the statement refers to, so that the constraint in question is what decides.
bool accepts(db::Connection& c, const std::string& sql) {
  try {
    db::Transaction tx(c);  // rolled back: only whether the statement passes is asked
    c.execute(sql);
    return true;
  } catch (const EngineError&) {
    return false;
  }
}

// The parse must go through ordered_json: the plain json type sorts its keys, and the order in
// which a trigger wrote them would be lost.
std::vector<std::string> keys_of(const std::string& json) {
  std::vector<std::string> keys;
  const auto object = nlohmann::ordered_json::parse(json);
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The argument is pasted into the SQL text, since a table name cannot be bound there. Some callers
// use this to add a condition, as in "sqlite_master WHERE name LIKE 'target_audit_%'".
int64_t count(db::Connection& c, const std::string& table) {
  return c.prepare("SELECT COUNT(*) FROM " + table).one<int64_t>();
}

}  // namespace

TEST(Migrations, FreshDatabaseRunsAllFourteen) {
  db::Connection c = db::Connection::open(":memory:");
  // Nothing has been created yet, so asking for the version must cope with a missing
  // schema_migrations table.
  EXPECT_EQ(migrations::current_db_version(c), 0);
  auto r = migrations::run(c);
  EXPECT_EQ(std::tuple(r.from_version, r.to_version, r.applied), std::tuple(0, 14, 14));
  EXPECT_EQ(migrations::latest_version(), 14);

  // Entry i belongs to version i + 1, the same pairing that the loop below uses for MIGRATIONS[i].
  const std::vector<std::string> names = {
      "phase0_baseline", "schema_migrations_provenance", "entity_schema", "sparse_annotations",
      "derived_signal", "processing_run_kind_live_recording", "recipe_run", "annotation_rubric",
      "criteria", "criterion_run_provenance", "target", "assignment", "rubric_version", "notebook_entry"};
  // At version 1 this table has only version and applied_at. The loop still expects a name and a
  // checksum in row 1, so the first migration's row has to be filled in as well as the later ones.
  auto rows = c.prepare("SELECT version, name, checksum, applied_at FROM schema_migrations ORDER BY version")
                  .all([](const db::Row& r) {
                    return std::tuple(r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
                                      r.get<std::string>(3));
                  });
  // Stops the test here if the count is off, because the loop indexes names by row number and a
  // fifteenth row would read past its end.
  ASSERT_EQ(rows.size(), 14u);
  // regex_match has to cover the whole text, so these patterns also fix the lengths: 64 lowercase
  // hex digits, and a time in the form CURRENT_TIMESTAMP writes, such as 2026-01-31 09:05:00.
  const std::regex hex64("[0-9a-f]{64}"), stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& [version, name, checksum, applied_at] = rows[i];
    // Versions run from 1 without gaps: row 0 is version 1 and row 13 is version 14.
    EXPECT_EQ(version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(checksum, migrations::checksum_of(migrations::MIGRATIONS[i].sql));
    EXPECT_TRUE(std::regex_match(checksum, hex64)) << checksum;
    EXPECT_TRUE(std::regex_match(applied_at, stamp)) << applied_at;
  }
  EXPECT_EQ(migrations::checksum_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // 27 tables, 69 audit triggers; a second run applies nothing.
  EXPECT_EQ(names_of(c, "table").size(), 27u);
  // Four of the 27 tables are not audited, which leaves 23, and each of those has an insert, an
  // update and a delete trigger: 23 * 3 = 69. A new audited table moves this number by three.
  EXPECT_EQ(names_of(c, "trigger").size(), 69u);
  EXPECT_EQ(names_of(c, "index").size(), 26u);
  r = migrations::run(c);
  EXPECT_EQ(std::tuple(r.from_version, r.to_version, r.applied), std::tuple(14, 14, 0));
}

// A schema_migrations table without rows must read as version 0 instead of failing. All 14
// migrations then run, so the first one has to accept that the table it would create is already
// there.
TEST(Migrations, EmptyMigrationTableCountsAsVersionZero) {
  db::Connection c = db::Connection::open(":memory:");
  // These are the two columns that the table has at version 1, so the later migrations find the
  // shape they expect.
  c.execute_batch("CREATE TABLE schema_migrations (version INTEGER NOT NULL PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  EXPECT_EQ(migrations::current_db_version(c), 0);
  EXPECT_EQ(migrations::run(c).applied, 14);
}

TEST(Migrations, EachVersionHasExactlyItsOwnTablesIndexesAndTriggers) {
  // The tables and indexes each migration adds; a database stopped at v has those of 1..v and no
  // others, and, once the audit log exists, the three audit triggers of every audited table.
  const std::map<int64_t, std::vector<std::string>> added = {
      {1, {"schema_migrations", "project", "bundle"}},
      {3, {"speaker", "instrument", "protocol", "session", "entity", "entity_ref", "tier",
           "processing_run", "_audit_context", "audit_log"}},
      {4, {"annotation_interval", "annotation_point", "annotation_reference"}},
      {5, {"derived_signal"}},
      {7, {"recipe_run"}},
      {8, {"rubric", "rubric_status", "rubric_tier", "controlled_vocabulary"}},
      {9, {"criterion"}},
      {11, {"target"}},
      {12, {"assignment"}},
      {13, {"rubric_version"}},
      {14, {"notebook_entry"}},
  };
  // Like the table list, this holds only what a version adds. Dropping a table in SQLite drops its
  // indexes too, so a migration that rebuilds a table has to create them again or the comparison
  // fails from that version on.
  const std::map<int64_t, std::vector<std::string>> indexes_added = {
      {3, {"idx_session_instrument", "idx_session_protocol", "idx_entity_kind", "idx_entity_ref_entity",
           "idx_entity_ref_target", "idx_bundle_session", "idx_bundle_speaker", "idx_tier_bundle",
           "idx_tier_parent", "idx_processing_run_bundle", "idx_audit_log_table_row",
           "idx_audit_log_timestamp"}},
      {4, {"idx_annotation_interval_tier", "idx_annotation_interval_parent", "idx_annotation_point_tier",
           "idx_annotation_point_parent", "idx_annotation_reference_tier",
           "idx_annotation_reference_parent", "idx_annotation_reference_target"}},
      {5, {"idx_derived_signal_tier"}},
      {7, {"idx_recipe_run_name"}},
      {8, {"idx_controlled_vocabulary_tier"}},
      {11, {"idx_target_bundle", "idx_target_criterion"}},
      {12, {"idx_assignment_target"}},
      {14, {"idx_notebook_entry_target_type"}},
  };
  // The bookkeeping tables and project have no audit triggers. A new table that is not audited
  // must be added here, or the test expects three triggers for it.
  const std::set<std::string> unaudited = {"schema_migrations", "project", "_audit_context", "audit_log"};
  // Both sets live outside the loop and only grow, so at version v they hold the sum of everything
  // added in 1..v.
  std::set<std::string> expected, expected_indexes;
  for (int64_t v = 1; v <= 14; ++v) {
    SCOPED_TRACE("at version " + std::to_string(v));
    // Versions 2, 6 and 10 add no table and have no entry, and at() would throw for them.
    if (added.count(v)) expected.insert(added.at(v).begin(), added.at(v).end());
    if (indexes_added.count(v)) expected_indexes.insert(indexes_added.at(v).begin(), indexes_added.at(v).end());
    // Built afresh in each round from the tables known so far. Versions 1 and 2 expect none, as
    // audit_log is missing. Version 3 has 13 tables, 9 of them audited, and so expects 27
    // triggers.
    std::set<std::string> expected_triggers;
    for (const std::string& t : expected)
      if (!unaudited.count(t) && expected.count("audit_log"))  // bundle is audited from 3 on
        for (const char* op : {"insert", "update", "delete"}) expected_triggers.insert(t + "_audit_" + op);
    // Comparing whole sets catches a surplus object as well as a missing one, such as a temporary
    // table that a migration left behind.
    db::Connection c = at_version(v);
    EXPECT_EQ(migrations::current_db_version(c), v);
    EXPECT_EQ(names_of(c, "table"), expected);
    EXPECT_EQ(names_of(c, "index"), expected_indexes);
    EXPECT_EQ(names_of(c, "trigger"), expected_triggers);
  }
}

TEST(Migrations, ColumnsAndChecksAsOfTheirVersion) {
  db::Connection v1 = at_version(1);
  EXPECT_EQ(columns_of(v1, "schema_migrations"), (std::vector<std::string>{"version", "applied_at"}));
  // The three columns session_id, speaker_id and extra come later and bring bundle to the ten that
  // its audit rows list at version 14.
  EXPECT_EQ(columns_of(v1, "bundle").size(), 7u);

  db::Connection v5 = at_version(5);
  EXPECT_EQ(columns_of(v5, "annotation_interval"),
            (std::vector<std::string>{"id", "tier_id", "start_seconds", "end_seconds", "label",
                                      "parent_annotation_id", "extra"}));
  // The column is already there at version 5, although the recipe_run table only arrives with
  // version 7.
  EXPECT_EQ(columns_of(v5, "processing_run").back(), "recipe_run_id");
  // The first bundle gets id 1, which the processing_run statements below refer to. It is inserted
  // outside accepts, whose rollback would take it away again.
  v5.execute("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 1, 1, 1)");
  // The common start of an insert. Each use adds the kind, the processor id, the version and the
  // closing parenthesis.
  const std::string run = "INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, ";
  // The known kind passes with the same columns and values, so the refusal of the next statement
  // comes from its kind alone.
  EXPECT_TRUE(accepts(v5, run + "'plugin', 'p', '1')"));
  EXPECT_FALSE(accepts(v5, run + "'live_recording', 'p', '1')"));

  // Between versions 5 and 9 the list of allowed kinds gains live_recording, while criterion_run
  // is still refused. Version 14 accepts that one too, as checked further down.
  db::Connection v9 = at_version(9);
  v9.execute("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 1, 1, 1)");
  EXPECT_TRUE(accepts(v9, run + "'live_recording', 'p', '1')"));
  EXPECT_FALSE(accepts(v9, run + "'criterion_run', 'p', '1')"));
  // In the table the newer columns status and note stand after extra. The audit triggers order
  // them differently and keep extra last, so the key lists below are not a copy of this one.
  EXPECT_EQ(columns_of(v9, "annotation_point"),
            (std::vector<std::string>{"id", "tier_id", "time_seconds", "label", "parent_annotation_id",
                                      "extra", "status", "note"}));

  // The annotation tables' audit triggers record the columns of their time: recreated by 8 and 10.
  for (auto [version, keys] : std::vector<std::pair<int64_t, std::vector<std::string>>>{
           {7, {"id", "tier_id", "time_seconds", "label", "parent_annotation_id", "extra"}},
           {9, {"id", "tier_id", "time_seconds", "label", "parent_annotation_id", "status", "note", "extra"}},
           {10, {"id", "tier_id", "time_seconds", "label", "parent_annotation_id", "status", "note",
                 "processing_run_id", "extra"}}}) {
    SCOPED_TRACE("at version " + std::to_string(version));
    db::Connection c = at_version(version);
    // The tier and the bundle come first because the point refers to them. The closing UPDATE is
    // there for its audit row, the only kind that fills both before and after.
    c.execute_batch(
        "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 1, 1, 1);"
        "INSERT INTO tier (bundle_id, name, type) VALUES (1, 't', 'point');"
        "INSERT INTO annotation_point (tier_id, time_seconds) VALUES (1, 0.5);"
        "UPDATE annotation_point SET label = 'x'");
    auto audit = c.prepare("SELECT before, after FROM audit_log WHERE table_name = 'annotation_point' AND op = 'update'")
                     .one([](const db::Row& r) { return std::pair(r.get<std::string>(0), r.get<std::string>(1)); });
    // The trigger writes the two sides separately, so a column forgotten in just one of them shows
    // up here.
    EXPECT_EQ(keys_of(audit.first), keys);
    EXPECT_EQ(keys_of(audit.second), keys);
  }

  db::Connection v14 = at_version(14);
  EXPECT_EQ(columns_of(v14, "annotation_interval"),
            (std::vector<std::string>{"id", "tier_id", "start_seconds", "end_seconds", "label",
                                      "parent_annotation_id", "extra", "status", "note", "processing_run_id"}));
  // The bundle and the tier both get id 1. With these parents in place, the refusals below cannot
  // come from a missing foreign key.
  v14.execute("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 1, 1, 1)");
  v14.execute("INSERT INTO tier (bundle_id, name, type) VALUES (1, 't', 'interval')");
  EXPECT_TRUE(accepts(v14, run + "'criterion_run', 'p', '1')"));
  // An interval from 2.0 to 2.0 has no length and is refused, so the end must lie after the start.
  // The same holds for a target in the next statement.
  EXPECT_FALSE(accepts(v14, "INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds) VALUES (1, 2.0, 2.0)"));
  EXPECT_FALSE(accepts(v14, "INSERT INTO target (bundle_id, start_seconds, end_seconds, target_type) VALUES (1, 2.0, 2.0, 'x')"));
  EXPECT_FALSE(accepts(v14, "INSERT INTO tier (bundle_id, name, type, cardinality) VALUES (1, 'u', 'point', 'many')"));
  try {
    // The tier inserted above still points to bundle 1. SQLite does not enforce foreign keys by
    // default, so this also shows that the connection has them turned on.
    v14.execute("DELETE FROM bundle WHERE id = 1");
    FAIL() << "a bundle that a tier references was deleted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.display(), "SQLite error: FOREIGN KEY constraint failed");
  }
}

// Old databases with rows in the tables that later migrations rebuild or extend.
class OldDatabase : public ::testing::TestWithParam<int64_t> {};

// Fills a database at an old version, migrates it to 14 and compares the rows, the audit log and
// the next free id with what was there before.
TEST_P(OldDatabase, MigratesKeepingRowsIdsAndIdHighWaterMark) {
  const int64_t from = GetParam();
  db::Connection c = at_version(from);
  // Runs 1 and 2 stay, while run 3 is inserted and deleted. The highest id left is then 2 but the
  // highest ever given is 3. A rebuild that copied only the rows would lose that difference and
  // hand out 3 again, where the test expects 4.
  c.execute_batch(R"(
    INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 16000, 1, 160);
    INSERT INTO tier (bundle_id, name, type) VALUES (1, 'words', 'interval');
    INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version, parameters) VALUES (1, 'dsp_algorithm', 'praat', '6.4', '{"a":1}');
    INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version, status, error_message) VALUES (1, 'plugin', 'x', '1', 'error', 'boom');
    INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, 'plugin', 'gone', '1');
    DELETE FROM processing_run WHERE id = 3;
    INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label) VALUES (1, 0.5, 1.25, 'a');
  )");
  // The seven statements above have been audited by now, so the check after the migration compares
  // with this number and not with zero.
  const int64_t audit_rows = count(c, "audit_log");
  const char* runs_sql = "SELECT id, kind, processor_id, parameters, started_at, status, error_message FROM processing_run ORDER BY id";
  // Runs the same query before and after the migration. The optional columns are null in at least
  // one of the rows: run 1 has no error message and run 2 was given no parameters. started_at is
  // included because a copy that left it out would get a new default time.
  auto read_runs = [&] {
    return c.prepare(runs_sql).all([](const db::Row& r) {
      return std::tuple(r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2),
                        r.get<std::optional<std::string>>(3), r.get<std::string>(4), r.get<std::string>(5),
                        r.get<std::optional<std::string>>(6));
    });
  };
  auto runs_before = read_runs();

  auto r = migrations::run(c);
  // The number applied depends on the start: ten migrations from version 4, nine from 5 and five
  // from 9.
  EXPECT_EQ(std::tuple(r.from_version, r.to_version, r.applied), std::tuple(from, 14, 14 - from));
  EXPECT_EQ(read_runs(), runs_before);
  // Copying rows into a rebuilt table must not fire its audit triggers, or the log would show
  // inserts that no user made.
  EXPECT_EQ(count(c, "audit_log"), audit_rows) << "the rebuild wrote audit rows";
  EXPECT_EQ(c.prepare("SELECT label FROM annotation_interval WHERE start_seconds = 0.5").one<std::string>(), "a");

  // Id 3 was handed out before the migration: it is not handed out again.
  EXPECT_EQ(c.prepare("INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) "
                      "VALUES (1, 'criterion_run', 'c', '1') RETURNING id")
                .one<int64_t>(),
            4);
  // Both new rows use kinds that version 5 did not yet allow both of, so the inserts also show
  // that the migrated table takes the current list. The ids go on from 4 to 5.
  EXPECT_EQ(c.prepare("INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) "
                      "VALUES (1, 'live_recording', 'l', '1') RETURNING id")
                .one<int64_t>(),
            5);
  // The rebuilt table is audited again, with its full key list.
  EXPECT_EQ(keys_of(c.prepare("SELECT after FROM audit_log WHERE table_name = 'processing_run' ORDER BY id DESC").one<std::string>()).size(), 15u);
  // The pattern matches names that start with processing_run followed by a version suffix. None
  // may remain, be it a table, an index or a trigger.
  EXPECT_EQ(count(c, "sqlite_master WHERE name LIKE 'processing_run__v%'"), 0);
}

// Version 4 is the first with annotation_interval, which the script above fills, so no earlier
// version can be added here. All three lie before the version that lets processing_run take
// criterion_run.
INSTANTIATE_TEST_SUITE_P(Versions, OldDatabase, ::testing::Values(4, 5, 9));

TEST(Migrations, NewerDatabaseIsRefusedUntouched) {
  db::Connection c = at_version(14);
  // The row alone makes the database count as version 15, one above the newest migration known
  // here.
  c.execute("INSERT INTO schema_migrations (version, name) VALUES (15, 'future')");
  try {
    migrations::run(c);
    FAIL() << "a v15 database was accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::SchemaTooNew);
    EXPECT_EQ(e.db_version(), 15);
    EXPECT_EQ(e.engine_max(), 14);
  }
  // The 14 real rows and the added one: the refusal neither removed the unknown version nor
  // recorded another.
  EXPECT_EQ(count(c, "schema_migrations"), 15);
}

// A migration and its version row stand or fall together. After the failure the database is a
// proper version 10, and once the obstacle is gone the next run starts at 11.
TEST(Migrations, FailingMigrationRollsBackAndLaterRunResumes) {
  db::Connection c = at_version(10);
  c.execute_batch("CREATE TABLE target (x)");  // migration 11 creates a table of this name
  try {
    migrations::run(c);
    FAIL() << "migration 11 ran over an existing table";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.display(), "SQLite error: table target already exists");
  }
  // The failing run has to end its own transaction before the error leaves it, otherwise the
  // caller could not go on with this connection.
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(migrations::current_db_version(c), 10);
  // The table in the way was made by the test and has no audit triggers, so any that exist would
  // be left over from the failed migration.
  EXPECT_EQ(count(c, "sqlite_master WHERE name LIKE 'target_audit_%'"), 0);
  c.execute_batch("DROP TABLE target");
  // Versions 11, 12, 13 and 14 are still to do, which makes four.
  EXPECT_EQ(migrations::run(c).applied, 4);
  EXPECT_EQ(migrations::current_db_version(c), 14);
}

TEST(Migrations, AuditRowsRecordUserOpAndKeysInOrder) {
  db::Connection c = at_version(14);
  // The triggers take the user from this single row with id 1, so it must be set before the first
  // audited statement.
  c.execute("UPDATE _audit_context SET user = ?1 WHERE id = 1", "ann");
  // One audited table: its name, the part of the INSERT after the name, and the keys its audit
  // JSON must have, in that order.
  struct Audited {
    const char* table;
    const char* insert;
    std::vector<std::string> keys;
  };
  // In insertion order: every row refers only to rows above it.
  const std::vector<Audited> tables = {
      {"speaker", "(name, birth_year) VALUES ('s', 1980)", {"id", "name", "sex", "birth_year", "notes", "extra", "created_at"}},
      {"instrument", "(name) VALUES ('mic')", {"id", "name", "kind", "serial", "calibration", "extra", "created_at"}},
      {"protocol", "(name) VALUES ('p')", {"id", "name", "description", "schema", "extra", "created_at"}},
      {"session", "(name, instrument_id, protocol_id) VALUES ('s', 1, 1)",
       {"id", "name", "started_at", "ended_at", "location", "instrument_id", "protocol_id", "notes", "extra", "created_at"}},
      {"entity", "(kind, name) VALUES ('k', 'n')", {"id", "kind", "name", "extra", "created_at"}},
      {"entity_ref", "(entity_id, target_kind, target_id) VALUES (1, 'bundle', 1)",
       {"id", "entity_id", "target_kind", "target_id", "role", "extra"}},
      {"bundle", "(name, audio_relative_path, sample_rate, channels, n_frames, session_id, speaker_id) VALUES ('b', 'a.wav', 1, 1, 1, 1, 1)",
       {"id", "name", "audio_relative_path", "sample_rate", "channels", "n_frames", "created_at", "session_id", "speaker_id", "extra"}},
      {"tier", "(bundle_id, name, type) VALUES (1, 't', 'interval')",
       {"id", "bundle_id", "name", "type", "parent_id", "cardinality", "schema", "extra", "created_at"}},
      {"processing_run", "(bundle_id, kind, processor_id, processor_version) VALUES (1, 'plugin', 'p', '1')",
       {"id", "bundle_id", "kind", "processor_id", "processor_version", "weights_checksum", "parameters",
        "input_tier_ids", "output_tier_ids", "output_signal_ids", "started_at", "finished_at", "status",
        "error_message", "recipe_run_id"}},
      {"annotation_interval", "(tier_id, start_seconds, end_seconds, processing_run_id) VALUES (1, 0, 1, 1)",
       {"id", "tier_id", "start_seconds", "end_seconds", "label", "parent_annotation_id", "status", "note",
        "processing_run_id", "extra"}},
      {"annotation_point", "(tier_id, time_seconds) VALUES (1, 0.5)",
       {"id", "tier_id", "time_seconds", "label", "parent_annotation_id", "status", "note", "processing_run_id", "extra"}},
      {"annotation_reference", "(tier_id, target_kind, target_id) VALUES (1, 'tier', 1)",
       {"id", "tier_id", "target_kind", "target_id", "label", "parent_annotation_id", "extra"}},
      {"derived_signal", "(tier_id, relative_path, n_frames, dtype) VALUES (1, 'x.parquet', 3, 'f32')",
       {"id", "tier_id", "relative_path", "n_frames", "n_dims", "sample_rate_hz", "dtype", "extra", "created_at"}},
      {"recipe_run", "(name, vonel_version) VALUES ('r', '0.4.0')",
       {"id", "name", "vonel_version", "parameters", "started_at", "completed_at", "status", "error_message"}},
      {"rubric", "(id, name) VALUES (1, 'r')", {"id", "name", "version", "guidelines", "extra"}},
      {"rubric_status", "(rubric_id, value) VALUES (1, 'ok')", {"id", "rubric_id", "value", "description", "sort_order"}},
      {"rubric_tier", "(rubric_id, tier_name) VALUES (1, 't')", {"id", "rubric_id", "tier_name", "description", "closed_vocabulary"}},
      {"controlled_vocabulary", "(rubric_tier_id, value) VALUES (1, 'a')",
       {"id", "rubric_tier_id", "value", "description", "sort_order"}},
      {"criterion", "(name, kind, body, target_tier) VALUES ('c', 'structured', '{}', 't')",
       {"id", "name", "description", "kind", "body", "target_tier", "extra"}},
      {"target", "(bundle_id, start_seconds, end_seconds, target_type, criterion_id) VALUES (1, 0, 1, 'x', 1)",
       {"id", "bundle_id", "start_seconds", "end_seconds", "target_type", "status", "source", "criterion_id", "note", "extra"}},
      {"assignment", "(target_id, annotator) VALUES (1, 'ann')", {"id", "target_id", "annotator", "role", "status", "seed", "extra"}},
      {"rubric_version", "(version, name, snapshot) VALUES (1, 'r', '{}')", {"id", "version", "name", "guidelines", "snapshot", "note"}},
      {"notebook_entry", "(target_type, text, bundle_id) VALUES ('t', 'x', 1)",
       {"id", "target_type", "kind", "text", "measurement", "bundle_id", "promoted_kind", "promoted_ref"}},
  };
  // Equals the 27 tables less the 4 without audit. Adding an audited table means adding a row
  // above as well.
  ASSERT_EQ(tables.size(), 23u);
  struct Audit {
    std::string user, table, op;
    int64_t row_id;
    std::optional<std::string> before, after;
  };
  // The audit row with the highest id is the newest, so this must be called straight after the
  // statement that is being checked.
  auto last_audit = [&] {
    return c.prepare("SELECT user, table_name, op, row_id, before, after FROM audit_log ORDER BY id DESC LIMIT 1")
        .one([](const db::Row& r) {
          return Audit{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<int64_t>(3),
                       r.get<std::optional<std::string>>(4), r.get<std::optional<std::string>>(5)};
        });
  };
  // Every table starts out empty and gets one row, so each row has id 1 and the fixed references
  // to id 1 above hold.
  for (const Audited& t : tables) {
    SCOPED_TRACE(t.table);
    c.execute(std::string("INSERT INTO ") + t.table + " " + t.insert);
    Audit a = last_audit();
    EXPECT_EQ(std::tuple(a.user, a.table, a.op, a.row_id), std::tuple("ann", t.table, "insert", 1));
    EXPECT_FALSE(a.before);
    // Ends the test before the optional is read below, which would be undefined if it were empty.
    ASSERT_TRUE(a.after);
    EXPECT_EQ(keys_of(*a.after), t.keys);

    // Assigning id to itself changes nothing, yet the update trigger fires all the same. The row
    // is logged with before and after equal to the last character.
    c.execute(std::string("UPDATE ") + t.table + " SET id = id");
    a = last_audit();
    EXPECT_EQ(a.op, "update");
    ASSERT_TRUE(a.before && a.after);
    EXPECT_EQ(keys_of(*a.before), t.keys);
    EXPECT_EQ(*a.before, *a.after);
  }
  // Values keep their SQL types.
  auto speaker = nlohmann::json::parse(
      c.prepare("SELECT after FROM audit_log WHERE table_name = 'speaker' AND op = 'insert'").one<std::string>());
  // The year must come back as a JSON number and not as the text "1980". A column left out of the
  // insert appears as null rather than dropping out of the object.
  EXPECT_EQ(speaker["birth_year"], 1980);
  EXPECT_TRUE(speaker["sex"].is_null());
  EXPECT_TRUE(speaker["created_at"].is_string());

  // Goes backwards because foreign keys are enforced: the rows that refer to others have to be
  // deleted before the rows they point to.
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    SCOPED_TRACE(t->table);
    c.execute(std::string("DELETE FROM ") + t->table);
    Audit a = last_audit();
    EXPECT_EQ(std::tuple(a.op, a.row_id), std::tuple("delete", 1));
    // A delete is the mirror of an insert: only before is filled, again with the full key list.
    EXPECT_FALSE(a.after);
    ASSERT_TRUE(a.before);
    EXPECT_EQ(keys_of(*a.before), t->keys);
  }
}
