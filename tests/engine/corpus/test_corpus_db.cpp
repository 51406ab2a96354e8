// The SQLite layer: parameters and typed reads, its error texts, the transaction guard and the
// statement cache.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corpus/db.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
namespace db = vonel::corpus::db;
using corpus_test::TempDir;

namespace {

db::Connection memory_db() {
  db::Connection c = db::Connection::open(":memory:");
  c.execute_batch(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, s TEXT UNIQUE, "
      "  p INTEGER REFERENCES parent(id));");
  return c;
}

// The display text of the EngineError that `f` throws (empty when it throws none).
template <class F>
std::string error_of(F&& f, ErrorKind expected = ErrorKind::Sqlite) {
  try {
    f();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), expected) << e.debug();
    return e.display();
  }
  return "";
}

}  // namespace

TEST(CorpusDb, NumberedParametersAndTypedReads) {
  db::Connection c = memory_db();
  std::optional<std::string> absent;
  EXPECT_EQ(c.execute("INSERT INTO t (i, r, s) VALUES (?1, ?2, ?3)", int64_t{-7}, 2.5, "é"), 1);
  EXPECT_EQ(c.execute("INSERT INTO t (s, i, r) VALUES (?3, ?1, ?2)", 3u, 0.1f, std::string("b")), 1);
  c.execute("INSERT INTO t (i, r, s) VALUES (?1, ?2, ?3)", true, std::nullopt, absent);
  EXPECT_EQ(c.last_insert_rowid(), 3);

  auto rows = c.prepare("SELECT id, i, r, s FROM t ORDER BY id").all([](const db::Row& r) {
    return std::tuple(r.get<int64_t>(0), r.get<int32_t>(1), r.get<std::optional<double>>(2),
                      r.get<std::optional<std::string>>(3));
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::tuple(int64_t{1}, -7, std::optional(2.5), std::optional<std::string>("é")));
  EXPECT_EQ(std::get<2>(rows[1]), std::optional(static_cast<double>(0.1f)));  // float widened exactly
  EXPECT_EQ(std::get<3>(rows[1]), "b");
  EXPECT_EQ(rows[2], std::tuple(int64_t{3}, 1, std::optional<double>(), std::optional<std::string>()));

  // An integer column reads as a double too; optional() and one() on single columns.
  EXPECT_EQ(c.prepare("SELECT i FROM t WHERE id = ?1").bind(1).one<double>(), -7.0);
  EXPECT_EQ(c.prepare("SELECT s FROM t WHERE id = ?1").bind(99).optional<std::string>(), std::nullopt);
  EXPECT_EQ(c.prepare("SELECT s FROM t WHERE i = ?1").bind(3).optional<std::string>(), "b");
}

TEST(CorpusDb, ErrorsCarrySqliteMessages) {
  db::Connection c = memory_db();
  c.execute("INSERT INTO t (i, s) VALUES (1, 'x')");
  struct Case {
    const char* what;
    std::function<void()> f;
    const char* display;
  } cases[] = {
      {"no row", [&] { c.prepare("SELECT i FROM t WHERE id = 42").one<int64_t>(); },
       "SQLite error: Query returned no rows"},
      {"unique", [&] { c.execute("INSERT INTO t (s) VALUES ('x')"); },
       "SQLite error: UNIQUE constraint failed: t.s"},
      {"foreign key", [&] { c.execute("INSERT INTO t (p) VALUES (5)"); },
       "SQLite error: FOREIGN KEY constraint failed"},
      {"syntax", [&] { c.execute("SELEC 1"); }, "SQLite error: near \"SELEC\": syntax error"},
      {"batch", [&] { c.execute_batch("CREATE TABLE t (x)"); }, "SQLite error: table t already exists"},
      {"NULL read as a plain integer",
       [&] { c.prepare("SELECT r FROM t WHERE id = 1").one<int64_t>(); },
       "SQLite error: Invalid column type Null at index: 0, name: r"},
      {"text read as an integer", [&] { c.prepare("SELECT s FROM t").one<int64_t>(); },
       "SQLite error: Invalid column type Text at index: 0, name: s"},
      {"integer out of range", [&] { c.prepare("SELECT 70000").one<uint16_t>(); },
       "SQLite error: Integer 70000 out of range at index 0"},
      {"two statements", [&] { c.prepare("SELECT 1; SELECT 2"); },
       "SQLite error: Multiple statements provided"},
  };
  for (const Case& k : cases) EXPECT_EQ(error_of(k.f), k.display) << k.what;
}

TEST(CorpusDb, TransactionGuardRollsBackUnlessCommitted) {
  db::Connection c = memory_db();
  {
    db::Transaction tx(c);
    c.execute("INSERT INTO t (s) VALUES ('kept')");
    tx.commit();
  }
  EXPECT_FALSE(c.in_transaction());
  try {
    db::Transaction tx(c);
    c.execute("INSERT INTO t (s) VALUES ('lost')");
    EXPECT_TRUE(c.in_transaction());
    c.execute("INSERT INTO t (s) VALUES ('kept')");  // UNIQUE: throws out of the scope
    tx.commit();
    FAIL() << "the duplicate was accepted";
  } catch (const EngineError&) {
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(c.prepare("SELECT group_concat(s) FROM t").one<std::string>(), "kept");
}

TEST(CorpusDb, CachedStatementsAreIndependentAndStartClean) {
  db::Connection c = memory_db();
  for (int i = 0; i < 5; ++i) c.execute("INSERT INTO t (i) VALUES (?1)", i);
  // The same text used while it is already in use: a second, independent statement.
  const char* by_i = "SELECT i FROM t WHERE i >= ?1 ORDER BY i";
  std::vector<int64_t> pairs;
  auto outer = c.prepare(by_i);
  outer.bind(3);
  while (outer.step()) {
    int64_t v = outer.row().get<int64_t>(0);
    pairs.push_back(v * 10 + c.prepare(by_i).bind(v - 1).one<int64_t>());
  }
  EXPECT_EQ(pairs, (std::vector<int64_t>{32, 43}));

  // More distinct statements than the cache keeps, reused in turn, each still right.
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 2 * static_cast<int>(db::Connection::kCacheCapacity); ++k)
      ASSERT_EQ(c.prepare("SELECT ?1 + " + std::to_string(k)).bind(round).one<int64_t>(), round + k);

  // A reused statement does not keep the values bound by its previous user.
  c.prepare("SELECT ?1").bind(5).one<int64_t>();
  EXPECT_EQ(c.prepare("SELECT ?1").one<std::optional<int64_t>>(), std::nullopt);
  // A statement abandoned halfway through its rows is reset before its next use.
  c.prepare("SELECT i FROM t ORDER BY i").step();
  EXPECT_EQ(c.prepare("SELECT i FROM t ORDER BY i").all([](const db::Row& r) { return r.get<int64_t>(0); }).size(), 5u);
}

TEST(CorpusDb, ConnectionSettings) {
  TempDir dir;
  db::Connection c = db::Connection::open(dir / "x.db");
  EXPECT_TRUE(std::filesystem::exists(dir / "x.db"));
  EXPECT_EQ(c.prepare("PRAGMA foreign_keys").one<int64_t>(), 1);
  EXPECT_EQ(c.prepare("PRAGMA busy_timeout").one<int64_t>(), 5000);
  EXPECT_EQ(error_of([&] { db::Connection::open(dir.path() / "missing" / "x.db"); }),
            "SQLite error: unable to open database file");
}

namespace {

// A record declared as a table of its fields, one of them of a type with a stored form of its own.
struct Level {
  int value = 0;
};
struct Record {
  int64_t id = 0;
  double seconds = 0;
  std::string name;
  Level level;
  std::optional<std::string> note;
  std::optional<int32_t> year;
};
inline constexpr auto kRecordFields = vonel::base::field_table(
    vonel::base::field("id", &Record::id, "Id."), vonel::base::field("seconds", &Record::seconds, "Seconds."),
    vonel::base::field("name", &Record::name, "Name."), vonel::base::field("level", &Record::level, "Level."),
    vonel::base::field("note", &Record::note, "Note."), vonel::base::field("year", &Record::year, "Year."));

}  // namespace

template <>
struct db::Column<Level> {
  static Level read(const Row& r, int col) { return Level{static_cast<int>(r.get<std::string>(col).size())}; }
};

TEST(CorpusDb, RecordsAreReadByTheirTableOfFields) {
  db::Connection c = db::Connection::open(":memory:");
  c.execute_batch(
      "CREATE TABLE rec (id INTEGER PRIMARY KEY, seconds REAL, name TEXT, level TEXT, note TEXT, year INTEGER);"
      "INSERT INTO rec VALUES (1, 0.5, 'a', 'xxx', NULL, 1980), (2, 3, 'long name past the short buffer', '', "
      "'n', NULL), (3, 0, 'c', '', NULL, 4294967296);");
  EXPECT_EQ(vonel::base::column_list(kRecordFields), "id, seconds, name, level, note, year");
  EXPECT_EQ(vonel::base::column_list(kRecordFields, "r."), "r.id, r.seconds, r.name, r.level, r.note, r.year");
  const std::string select = "SELECT " + vonel::base::column_list(kRecordFields) + " FROM rec WHERE id = ?1";
  auto read = [](const db::Row& r) { return db::read_record(r, kRecordFields); };
  const Record a = c.prepare(select).bind(int64_t{1}).one(read);
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.note, std::nullopt);
  EXPECT_EQ(a.year, 1980);
  EXPECT_EQ(a.seconds, 0.5);
  EXPECT_EQ(a.level.value, 3);  // through Column<Level>
  const Record b = c.prepare(select).bind(int64_t{2}).one(read);
  EXPECT_EQ(b.name, "long name past the short buffer");
  EXPECT_EQ(b.note, "n");
  EXPECT_EQ(b.year, std::nullopt);
  EXPECT_EQ(b.seconds, 3.0);  // an integer stored in a REAL column's place reads as its value
  // A value its member cannot hold fails the read with the column's index, as get does.
  EXPECT_EQ(error_of([&] { c.prepare(select).bind(int64_t{3}).one(read); }),
            "SQLite error: Integer 4294967296 out of range at index 5");
}
