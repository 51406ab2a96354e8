// A thin RAII layer over SQLite: one connection, cached prepared statements, numbered parameters
// (?1, ?2, ...) bound in order, typed column reads and a transaction scope guard. Every failure is
// an EngineError::sqlite carrying SQLite's own message.
//
//   db::Connection c = db::Connection::open(path);
//   c.execute("UPDATE speaker SET name = ?1 WHERE id = ?2", name, id);       // -> rows changed
//   int64_t n = c.prepare("SELECT COUNT(*) FROM tier WHERE bundle_id = ?1").bind(id).one<int64_t>();
//   auto label = c.prepare(sql).bind(id).optional<std::optional<std::string>>();
//   auto tiers = c.prepare(sql).bind(id).all([](const db::Row& r) { return Tier{r.get<int64_t>(0), ...}; });
//   db::Transaction tx(c);  ...  tx.commit();  // rolled back when the scope ends uncommitted
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fields.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vonel::corpus::db {

class Connection;
class Row;

// How a column holds a value of a type with a stored form of its own (a TierType's text, a
// Calibration's JSON): a specialisation gives `static T read(const Row& r, int col)`. Every other
// type is read by Row::get.
template <class T>
struct Column {};

// The current row of a statement; valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // The column's value as T: int64_t, int32_t, uint32_t, uint16_t, uint64_t, double, bool,
  // std::string, or std::optional of one of them (NULL is absent). A NULL or a value of another
  // storage class read as a plain type, or an integer outside T's range, is an error.
  template <class T>
  T get(int col) const {
    if constexpr (is_optional<T>::value) {
      if (is_null(col)) return std::nullopt;
      return get<typename T::value_type>(col);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(col);
    } else if constexpr (std::is_same_v<T, double>) {
      return real(col);
    } else if constexpr (std::is_same_v<T, bool>) {
      return integer(col) != 0;
    } else {
      static_assert(std::is_integral_v<T>, "unsupported column type");
      return narrow<T>(col, integer(col));
    }
  }
  // The column's value read into `out` (a member of a record being read), as get<T> reads it or,
  // where T has a stored form of its own, through Column<T>. Texts are copied straight into
  // `out`, with no string in between.
  template <class T>
  void read_into(int col, T& out) const {
    if constexpr (requires { Column<T>::read(*this, col); }) {
      out = Column<T>::read(*this, col);
    } else if constexpr (is_optional<T>::value) {
      if (is_null(col))
        out.reset();
      else
        read_into(col, out.emplace());
    } else if constexpr (std::is_same_v<T, std::string>) {
      text_into(col, out);
    } else {
      out = get<T>(col);
    }
  }
  bool is_null(int col) const;
  int column_count() const;
  // The column's storage class, for callers that check a whole row before reading it raw.
  enum class Storage { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
  Storage storage(int col) const;
  // The raw values, without the checks of get(): a number column as double (integers converted),
  // a TEXT column's bytes (valid until the statement steps again).
  double number(int col) const;
  std::string_view text_view(int col) const;

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  int64_t integer(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  void text_into(int col, std::string& out) const;
  template <class T>
  T narrow(int col, int64_t v) const {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(int64_t)) {
      if (v < 0) out_of_range(col, v);
    } else if constexpr (!std::is_same_v<T, int64_t>) {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max()))
        out_of_range(col, v);
    }
    return static_cast<T>(v);
  }
  [[noreturn]] void out_of_range(int col, int64_t v) const;

  sqlite3_stmt* stmt_;
};

// A record read from a row whose columns are its fields in the order of its table (a SELECT of
// base::column_list(table)).
template <class Table>
base::RecordOf<Table> read_record(const Row& r, const Table& table) {
  base::RecordOf<Table> out{};
  base::for_each_field(table, [&](const auto& f, size_t i) { r.read_into(static_cast<int>(i), out.*f.member); });
  return out;
}

// A prepared statement, borrowed from its connection's cache for as long as this object lives and
// handed back (reset, bindings cleared) when it goes.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds the values to ?1, ?2, ... in order. Accepts integers, double, bool, texts
  // (std::string, std::string_view, const char*), std::nullopt and std::optional of those.
  template <class... Ts>
  Statement& bind(const Ts&... values) {
    return bind_from(1, values...);
  }
  // Binds the values to ?first, ?first+1, ... in order: one row of a multi-row statement.
  template <class... Ts>
  Statement& bind_from(int first, const Ts&... values) {
    int index = first - 1;
    (bind_one(++index, values), ...);
    return *this;
  }

  // Steps once: true when a row is ready (read it with row()), false when the statement is done.
  bool step();
  Row row() const { return Row(stmt_); }

  // Runs the statement to completion; returns the number of rows it changed.
  int64_t run();
  // The first row converted by `read(const Row&)`, or the single column as T; no row is the
  // error "Query returned no rows".
  template <class T>
  T one() {
    return one([](const Row& r) { return r.get<T>(0); });
  }
  template <class F>
  auto one(F&& read) -> decltype(read(std::declval<const Row&>())) {
    if (!step()) no_rows();
    return read(row());
  }
  // The first row, or none when there is no row.
  template <class T>
  std::optional<T> optional() {
    if (!step()) return std::nullopt;
    return row().get<T>(0);
  }
  template <class F>
  auto optional(F&& read) -> std::optional<decltype(read(std::declval<const Row&>()))> {
    if (!step()) return std::nullopt;
    return read(row());
  }
  // Every row, converted in order.
  template <class F>
  auto all(F&& read) -> std::vector<decltype(read(std::declval<const Row&>()))> {
    std::vector<decltype(read(std::declval<const Row&>()))> out;
    while (step()) out.push_back(read(row()));
    return out;
  }

 private:
  friend class Connection;
  Statement(Connection& conn, sqlite3_stmt* stmt, std::string sql)
      : conn_(&conn), stmt_(stmt), sql_(std::move(sql)) {}
  [[noreturn]] static void no_rows();

  void bind_one(int i, std::nullopt_t);
  void bind_one(int i, int64_t v);
  void bind_one(int i, double v);
  void bind_one(int i, std::string_view v);
  void bind_one(int i, const std::string& v) { bind_one(i, std::string_view(v)); }
  void bind_one(int i, const char* v) { bind_one(i, std::string_view(v)); }
  void bind_one(int i, bool v) { bind_one(i, static_cast<int64_t>(v)); }
  void bind_one(int i, float v) { bind_one(i, static_cast<double>(v)); }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int64_t>)
  void bind_one(int i, T v) {
    bind_one(i, static_cast<int64_t>(v));
  }
  template <class T>
  void bind_one(int i, const std::optional<T>& v) {
    if (v)
      bind_one(i, *v);
    else
      bind_one(i, std::nullopt);
  }
  void check_bind(int rc);

  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;  // the cache key
};

// Turns off SQLite's memory statistics for the process, when SQLite has not started yet (later it
// does nothing). Each allocation then skips a process-wide mutex: bulk inserts run 7-10% faster.
// What the statistics serve goes with them, for every SQLite user in the process: nothing of ours
// reads sqlite3_memory_used, sqlite3_status64 or sets a heap limit, nor does Python's sqlite3.
// sqlite3_config must not run beside other SQLite calls, so this runs early: by the first
// Connection::open of the process, and by the Python module while it loads (under the
// interpreter lock, before any connection of ours exists).
void configure_library();

// One open database connection. Move-only; closing happens when it goes. Statements borrowed
// from it must be gone before it is moved or closed.
class Connection {
 public:
  // Opens (creating when missing) the database at `path`, read-write, taking the path as a plain
  // file name (never as a URI), with no per-connection mutex (a connection belongs to one
  // thread), extended result codes, a 5000 ms busy timeout, foreign-key enforcement and temporary
  // files in memory (inside a long transaction every insert that fires a trigger keeps a
  // statement journal, and on disk those cost more than the inserts themselves).
  static Connection open(const std::filesystem::path& path);
  // Opens the existing database at `path` so that nothing can be written through the connection
  // (not even a journal recovered) and nothing is made beside it (no -wal or -shm file, not even
  // for a database in WAL mode): for a database from elsewhere that is only read, as the file
  // stands. A database whose -wal file holds changes, or whose rollback journal is hot (a write
  // that was interrupted), is not at rest and is refused (Corpus), for read as it stands it would
  // miss those changes or show half a write. Functions named in its schema are not trusted, and a
  // value longer than kReadOnlyValueLimit bytes fails to read ("string or blob too big"), so that
  // one row never holds more than that.
  static Connection open_read_only(const std::filesystem::path& path);
  static constexpr int kReadOnlyValueLimit = 16 << 20;

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // A prepared statement for `sql`, reused from the cache when it was prepared before.
  Statement prepare(std::string_view sql);
  // prepare(sql).bind(params...).run(): the number of rows changed.
  template <class... Ts>
  int64_t execute(std::string_view sql, const Ts&... params) {
    return prepare(sql).bind(params...).run();
  }
  // Runs one or more statements separated by semicolons, without parameters.
  void execute_batch(const std::string& sql);

  // True between BEGIN and COMMIT/ROLLBACK.
  bool in_transaction() const;
  int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_; }

  // Throws EngineError::sqlite with the connection's message for result code `rc`.
  [[noreturn]] void fail(int rc) const;

  // Statements kept prepared between uses (least recently used dropped first).
  static constexpr size_t kCacheCapacity = 16;

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  static Connection open_with(const std::string& name, int flags);
  void give_back(sqlite3_stmt* stmt, std::string sql) noexcept;
  void close() noexcept;

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_ = nullptr;
  std::vector<Cached> cache_;  // most recently used last
};

// One unit of work that happens whole or not at all. The outermost unit on a connection is a
// transaction: BEGIN DEFERRED now, COMMIT in commit(). A unit opened inside another is a
// savepoint in it (SAVEPOINT now, RELEASE in commit()), so that operations which are one unit
// on their own compose into a caller's larger one: nothing is durable before the outermost
// commit, and a nested unit that fails undoes only its own changes. A unit that ends without
// commit() rolls back (errors of that rollback are ignored).
//
// Nesting::Join is for a unit whose only write is its last statement (checks, then one INSERT):
// inside a caller's unit it opens no savepoint of its own, since a failure before the write
// leaves nothing to undo and a failing statement undoes itself. That keeps bulk work (an import
// of many annotations) at one statement per row.
class Transaction {
 public:
  enum class Nesting { Savepoint, Join };
  explicit Transaction(Connection& conn, Nesting nesting = Nesting::Savepoint);
  Transaction(const Transaction&) = delete;
  ~Transaction();
  // COMMIT (outermost; if the connection is still inside a transaction afterwards, ROLLBACK) or
  // RELEASE (nested).
  void commit();
  Connection& conn() { return conn_; }
  bool nested() const { return nested_; }

 private:
  Connection& conn_;
  bool nested_ = false;
  bool joined_ = false;  // nested with Nesting::Join: no statement of its own
  bool done_ = false;
};

}  // namespace vonel::corpus::db
