// Projects on disk: creating and opening, the lock file, the backup before a migration, and the
// small services (sanitize_filename, audit user, project.toml).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <toml++/toml.h>

#include "corpus/migrations.hpp"
#include "corpus/project.hpp"
#include "corpus/project_toml.hpp"
#include "corpus/row_file.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
using vonel::corpus::LockInfo;
using vonel::corpus::Project;
namespace corpus = vonel::corpus;
namespace fs = std::filesystem;
using corpus_test::error_of;
using corpus_test::read_all;
using corpus_test::TempDir;
using corpus_test::write_all;

namespace {

// The host name that this process takes for its own during these tests. A lock written with it
// counts as coming from this machine.
constexpr const char* kHost = "test-host";

// The members build on one another in the order they are declared: root needs dir, and lock needs
// root. Both are only paths, and the tests create the project directory themselves when they need
// it.
class ProjectTest : public ::testing::Test {
 protected:
  // Set again before each test and overwriting what is there, because the environment belongs to
  // the whole process and some tests leave another host name in it.
  void SetUp() override { ::setenv("HOSTNAME", kHost, 1); }
  TempDir dir;
  fs::path root = dir / "proj";
  fs::path lock = root / ".vonel-lock";
};

// A pid that no process has: a child that already exited and was reaped.
pid_t dead_pid() {
  // The waitpid below matters: an exited child that nobody has waited for still occupies its pid
  // and would look alive.
  pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing buffers copied from the test
  // process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Builds the text through the same function that writes real locks. The time is fixed, so what a
// test gets depends on the pid and the host alone.
std::string lock_of(pid_t pid, const std::string& host = kHost) {
  return corpus::lock_text(static_cast<uint32_t>(pid), host, 1764000000);
}

}  // namespace

TEST_F(ProjectTest, CreateLaysOutTheProject) {
  // Taken before the project exists, as the lower bound for the time recorded in the lock.
  const auto before = std::chrono::system_clock::now();
  {
    // The quotes in the name have to survive both the database and the TOML file. The handle lives
    // in its own block, since the last check needs it released.
    Project p = Project::create(root, "Vowels \"2026\"");
    for (const char* sub : {"signals/original", "signals/derived", "attachments", "exports"})
      EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
    EXPECT_EQ(p.root(), root);
    EXPECT_TRUE(p.holds_lock());
    EXPECT_EQ(p.active_recipe(), std::nullopt);
    EXPECT_EQ(p.name(), "Vowels \"2026\"");
    EXPECT_EQ(corpus::migrations::current_db_version(p.conn()), 14);
    EXPECT_EQ(p.conn().prepare("SELECT id || ' ' || profile FROM project").one<std::string>(), "1 phonetician");

    // Compares the exact text, with the quotes escaped as TOML asks. Reading it back through the
    // parser afterwards shows that the escaping is also understood.
    EXPECT_EQ(read_all(root / "project.toml"),
              "name = \"Vowels \\\"2026\\\"\"\nschema_version = 14\nprofile = \"phonetician\"\n");
    toml::table t = corpus::read_project_toml(root);
    EXPECT_EQ(t["name"].value<std::string>(), "Vowels \"2026\"");
    EXPECT_EQ(t["schema_version"].value<int64_t>(), 14);

    auto held = corpus::read_lock(root);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pid, static_cast<uint32_t>(::getpid()));
    // Skips the six characters of "epoch+", and stoll stops at the closing "s":
    // "epoch+1764000000s" gives 1764000000.
    int64_t at = std::stoll(held->acquired_at.substr(6));
    EXPECT_EQ(read_all(lock), corpus::lock_text(held->pid, kHost, at));
    EXPECT_EQ(held->acquired_at, "epoch+" + std::to_string(at) + "s");
    // The cast cuts the earlier time down to whole seconds, so a lock taken within the same second
    // still passes.
    EXPECT_GE(at, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  }
  EXPECT_FALSE(fs::exists(lock)) << "releasing the handle keeps the lock";
}

TEST_F(ProjectTest, CreateAcceptsOnlyAnAbsentPathOrAnEmptyDirectory) {
  // The directory exists but is empty, which is allowed.
  fs::create_directories(root);
  { Project p = Project::create(root, "empty dir"); }

  fs::path full = dir / "full", file = dir / "file";
  fs::create_directories(full);
  write_all(full / "notes.txt", "x");
  write_all(file, "x");
  // A directory with something in it and a plain file are refused with the same message.
  for (const fs::path& p : {full, file}) {
    EngineError e = error_of([&] { Project::create(p, "n"); });
    EXPECT_EQ(e.display(), "corpus error: project path already exists and is not empty: " + p.string());
  }
  // Only notes.txt is there, so the refusal came before any of the project's folders were made.
  EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
  EXPECT_EQ(read_all(file), "x");
}

TEST_F(ProjectTest, OpenWithoutDatabaseNamesTheDirectory) {
  fs::create_directories(root);
  EngineError e = error_of([&] { Project::open(root); });
  EXPECT_EQ(e.display(), "corpus error: not a vonel project (no corpus.db): " + root.string());
}

// Opening an older project first copies the database to corpus.db.bak.<version> and then migrates
// the original. The test does this from two versions and then opens the migrated project again,
// which must not add a backup.
TEST_F(ProjectTest, OpenBacksUpAndMigratesAnOlderDatabaseOnly) {
  const char* rows_sql =
      "SELECT group_concat(id || ':' || processor_id || ':' || kind) FROM processing_run";
  for (int64_t from : {5, 9}) {
    SCOPED_TRACE("from version " + std::to_string(from));
    // Clears the whole project of the round before, including its backup.
    fs::remove_all(root);
    corpus_test::project_at(root, from);
    std::string rows;
    int64_t audit_rows = 0;
    {
      // The connection is closed at the end of the block, before the project is opened on the same
      // file.
      auto c = corpus::db::Connection::open(root / "corpus.db");
      c.execute_batch(R"(
        INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 16000, 1, 160);
        INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, 'plugin', 'p', '1');
        INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, 'ml_model', 'q', '2');
      )");
      // Joins the runs into one text, here "1:p:plugin,2:q:ml_model", so that a single comparison
      // covers the ids, processors and kinds.
      rows = c.prepare(rows_sql).one<std::string>();
      audit_rows = c.prepare("SELECT COUNT(*) FROM audit_log").one<int64_t>();
    }
    {
      Project p = Project::open(root);
      EXPECT_EQ(corpus::migrations::current_db_version(p.conn()), 14);
      EXPECT_EQ(p.name(), "old");
      EXPECT_EQ(p.conn().prepare(rows_sql).one<std::string>(), rows);
      EXPECT_EQ(p.conn().prepare("SELECT COUNT(*) FROM audit_log").one<int64_t>(), audit_rows)
          << "the migrations wrote audit rows";
    }
    const fs::path backup = root / ("corpus.db.bak." + std::to_string(from));
    // The backup still has the old version, so it was taken before the first migration touched the
    // database.
    EXPECT_EQ(corpus_test::version_of(backup), from);
    auto b = corpus::db::Connection::open(backup);
    EXPECT_EQ(b.prepare(rows_sql).one<std::string>(), rows);
  }
  // With the backup of the second round gone, corpus.db is the only file left. The count of one
  // after the next open then shows that it leaves neither a backup nor a lock.
  fs::remove(root / "corpus.db.bak.9");
  { Project p = Project::open(root); }
  EXPECT_FALSE(fs::exists(root / "corpus.db.bak.14")) << "a current database was backed up";
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ProjectTest, OpenRefusesANewerDatabaseWritingNothing) {
  corpus_test::project_at(root, 14);
  // The temporary connection closes at the end of this statement, so nothing holds the file when
  // the project is opened.
  corpus::db::Connection::open(root / "corpus.db").execute("INSERT INTO schema_migrations (version) VALUES (15)");
  EngineError e = error_of([&] { Project::open(root); });
  EXPECT_EQ(e.kind(), ErrorKind::SchemaTooNew);
  EXPECT_EQ(e.db_version(), 15);
  // Only corpus.db is there: a refused open leaves no backup and no lock.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(ProjectTest, LiveHolderKeepsAnOlderDatabaseUntouched) {
  corpus_test::project_at(root, 5);
  const std::string held = lock_of(::getppid());  // the test runner: alive, same user
  // The lock is in place before the open, which has to check it before it backs up or migrates.
  // The unchanged version and the missing backup below show that order.
  write_all(lock, held);
  EngineError e = error_of([&] { Project::open(root); });
  ASSERT_EQ(e.kind(), ErrorKind::ProjectLocked);
  EXPECT_EQ(e.holder_pid(), static_cast<uint32_t>(::getppid()));
  EXPECT_EQ(e.lockfile_path(), lock);
  EXPECT_EQ(corpus_test::version_of(root / "corpus.db"), 5);
  EXPECT_FALSE(fs::exists(root / "corpus.db.bak.5"));
  // The holder's lock must stay as it was, since replacing it would take the project from a
  // process that is still running.
  EXPECT_EQ(read_all(lock), held);
}

TEST_F(ProjectTest, HostNameWithQuotesRecognisesItsOwnLiveLock) {
  corpus_test::project_at(root, 14);
  // The name as set in the environment, and the name that the error reports after a trip through
  // the lock file.
  struct Case {
    std::string host, recorded;
  } cases[] = {
      {"lab \"7\" \\ west", "lab \"7\" \\ west"},
      {"cut\xff name", "cut\uFFFD name"},  // not UTF-8: the lock file holds the replaced text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    ::setenv("HOSTNAME", c.host.c_str(), 1);
    write_all(lock, lock_of(::getppid(), c.host));
    // The comparison has to use the name in the form the file stores. With the raw name, a process
    // would take its own machine for another one, and locks from other hosts are taken over.
    EngineError e = error_of([&] { Project::open(root); });
    ASSERT_EQ(e.kind(), ErrorKind::ProjectLocked);
    EXPECT_EQ(e.hostname(), c.recorded);
  }
}

TEST_F(ProjectTest, StaleOrIncompleteLocksAreTakenOver) {
  corpus_test::project_at(root, 14);
  const pid_t dead = dead_pid();
  // A lock that reads well but names a dead process or another host is cleared with a message. One
  // that cannot be read in full, or that has this process's own pid, is replaced silently, even
  // when the pid in it belongs to a live process.
  struct Case {
    const char* what;
    std::string content;
    std::string stderr_line;  // empty: taken over silently
  } cases[] = {
      {"dead pid", lock_of(dead), fmt::format("(was PID {} on {})", dead, kHost)},
      {"pid 0", lock_of(0), fmt::format("(was PID 0 on {})", kHost)},
      {"other host", lock_of(::getppid(), "elsewhere"), fmt::format("(was PID {} on elsewhere)", ::getppid())},
      {"no acquired_at", fmt::format("pid = {}\nhostname = \"{}\"\n", ::getppid(), kHost), ""},
      {"unparsable pid", fmt::format("pid = -{}\nhostname = \"{}\"\nacquired_at = \"x\"\n", ::getppid(), kHost), ""},
      {"no blank before =", fmt::format("pid={}\nhostname = \"{}\"\nacquired_at = \"x\"\n", ::getppid(), kHost), ""},
      {"own pid", lock_of(::getpid()), ""},
      {"not text", "pid = 1\nhostname = \"\xff\"\nacquired_at = \"x\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_all(lock, c.content);
    testing::internal::CaptureStderr();
    // Called directly and not through a Project, so nothing releases the lock afterwards. The next
    // case overwrites the file.
    corpus::acquire_lock(root);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.stderr_line.empty() ? "" : "vonel: clearing stale lockfile at " + lock.string() + " " + c.stderr_line + "\n");
    // Whatever was there before, the file must now name this process.
    EXPECT_EQ(corpus::read_lock(root)->pid, static_cast<uint32_t>(::getpid()));
  }
}

TEST(ProjectLock, ParsesTheThreeValues) {
  // The parser goes line by line and needs all three values. With pid = 1 and later pid = 2 it
  // keeps 2, and PID is another key because case counts. 4294967296 is one more than 32 bits can
  // hold and is refused instead of wrapping round to 0.
  struct Case {
    const char* what;
    const char* text;
    std::optional<LockInfo> expected;
  } cases[] = {
      {"as written", "pid = 42\nhostname = \"h\"\nacquired_at = \"epoch+5s\"\n", LockInfo{42, "h", "epoch+5s"}},
      {"spaces, plus sign, CRLF", "  pid =  +42 \r\nhostname = h\r\n acquired_at = t\n", LockInfo{42, "h", "t"}},
      {"escapes read back", "pid = 1\nhostname = \"a\\\"b\\\\c\\u{1b}\"\nacquired_at = \"t\"", LockInfo{1, "a\"b\\c\x1b", "t"}},
      {"later line wins, other keys ignored", "pid = 1\nPID = 3\nowner = x\npid = 2\nhostname = \"h\"\nacquired_at = \"t\"",
       LockInfo{2, "h", "t"}},
      {"stray quotes stripped", "pid = 1\nhostname = \"\"h\"\nacquired_at = t\"", LockInfo{1, "h", "t"}},
      {"pid too large", "pid = 4294967296\nhostname = h\nacquired_at = t", std::nullopt},
      {"a bad pid line clears an earlier one", "pid = 7\npid = x\nhostname = h\nacquired_at = t", std::nullopt},
      {"missing host", "pid = 1\nacquired_at = t", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = corpus::parse_lock(c.text);
    // Both must hold a value or both must be empty, so the reads below never touch an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(std::tie(got->pid, got->hostname, got->acquired_at),
                std::tie(c.expected->pid, c.expected->hostname, c.expected->acquired_at));
    }
  }
  EXPECT_EQ(corpus::lock_text(7, "a\"b", 0), "pid = 7\nhostname = \"a\\\"b\"\nacquired_at = \"epoch+0s\"\n");
  // Every host name reads back as written.
  using namespace std::string_literals;
  // The s suffix is needed for the name with a zero byte in it: as a plain C string it would end
  // at that byte.
  for (const std::string& host : {"plain"s, "q\"uo\\te"s, "tab\there\n"s, "nul\0x"s, "e\u0301 combining"s,
                                  "esc\x1b"s, "\""s, "\\"s, " spaced "s}) {
    auto back = corpus::parse_lock(corpus::lock_text(9, host, 0));
    ASSERT_TRUE(back) << host;
    EXPECT_EQ(back->hostname, host);
  }
}

TEST(ProjectLock, PidLiveness) {
  EXPECT_TRUE(corpus::pid_is_live(::getpid()));
  EXPECT_TRUE(corpus::pid_is_live(1));  // exists; may belong to another user
  EXPECT_FALSE(corpus::pid_is_live(dead_pid()));
  // To kill(), 0 and negative numbers mean groups of processes rather than one, so they must never
  // count as a live holder.
  EXPECT_FALSE(corpus::pid_is_live(0));
  EXPECT_FALSE(corpus::pid_is_live(-1));
  // The lock stores the pid as an unsigned 32-bit number. Its largest value turns into -1 in the
  // signed type and has to be refused like the case above.
  EXPECT_FALSE(corpus::pid_is_live(static_cast<int32_t>(uint32_t{4294967295})));
}

TEST(ProjectLock, HostNameRules) {
  ::setenv("HOSTNAME", "", 1);
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(corpus::lock_host_name(), "");
  ::unsetenv("COMPUTERNAME");
  std::string kernel = corpus_test::read_all("/proc/sys/kernel/hostname");
  // The kernel file ends with a newline, which is not part of the name. If nothing but blanks were
  // found, npos + 1 is 0 and the whole text would be erased.
  kernel.erase(kernel.find_last_not_of(" \n") + 1);
  EXPECT_EQ(corpus::lock_host_name(), kernel);
  ::setenv("HOSTNAME", "h1", 1);
  // A name in HOSTNAME goes before the one from the kernel.
  EXPECT_EQ(corpus::lock_host_name(), "h1");
}

TEST_F(ProjectTest, ReleaseRemovesTheLockAndAFailedOpenLeavesNone) {
  corpus_test::project_at(root, 14);
  {
    Project p = Project::open(root);
    fs::remove(lock);  // already gone: releasing still succeeds
  }
  EXPECT_FALSE(fs::exists(lock));

  // A migration that fails: the error comes back, the backup stays, the lock goes.
  fs::path other = dir / "other";
  corpus_test::project_at(other, 10);
  // Migration 11 creates a table of this name, so the open gets past the lock and the backup and
  // then fails at its first migration.
  corpus::db::Connection::open(other / "corpus.db").execute_batch("CREATE TABLE target (x)");
  EngineError e = error_of([&] { Project::open(other); });
  EXPECT_EQ(e.display(), "SQLite error: table target already exists");
  EXPECT_TRUE(fs::exists(other / "corpus.db.bak.10"));
  // No Project was ever returned here, so the failed open has to remove the lock itself.
  EXPECT_FALSE(fs::exists(other / ".vonel-lock"));
}

TEST_F(ProjectTest, AuditUserPersistsAcrossOpens) {
  {
    Project p = Project::create(root, "n");
    EXPECT_EQ(p.audit_user(), "local");
    p.set_audit_user("");
    EXPECT_EQ(p.audit_user(), "");
    p.set_audit_user("ann");
  }
  // The handle in the block above has released its lock by now. This one reads the user from the
  // database, where the first one stored it.
  Project p = Project::open(root);
  EXPECT_EQ(p.audit_user(), "ann");
  p.conn().execute("INSERT INTO speaker (name) VALUES ('s')");
  // The trigger takes the same stored user, so the setting reaches the audit rows without being
  // passed along with each statement.
  EXPECT_EQ(p.conn().prepare("SELECT user FROM audit_log").one<std::string>(), "ann");
  // Emptying the table shows that name() asks the database each time: a stored copy would still
  // answer.
  p.conn().execute("DELETE FROM project");
  EXPECT_EQ(error_of([&] { p.name(); }).display(), "SQLite error: Query returned no rows");
}

TEST_F(ProjectTest, ReadProjectToml) {
  fs::create_directories(root);
  // A missing file is not an error and reads as an empty table.
  EXPECT_TRUE(corpus::read_project_toml(root).empty());
  write_all(root / "project.toml", "name = \"x\"\n[refdist]\npins = [\"a\"]\n");
  toml::table t = corpus::read_project_toml(root);
  EXPECT_EQ(t["refdist"]["pins"][0].value<std::string>(), "a");
  write_all(root / "project.toml", "name = \n");
  EngineError bad = error_of([&] { corpus::read_project_toml(root); });
  EXPECT_EQ(bad.kind(), ErrorKind::RefDist);
  EXPECT_TRUE(bad.display().starts_with("reference-distribution error: invalid project.toml: ")) << bad.display();
  fs::remove(root / "project.toml");
  // A directory in place of the file exists but cannot be read. That has to give an I/O error, not
  // the empty table of a missing file.
  fs::create_directories(root / "project.toml");
  EXPECT_EQ(error_of([&] { corpus::read_project_toml(root); }).kind(), ErrorKind::Io);
}

TEST(ProjectNames, SanitizeFilename) {
  // Letters, digits, dots and hyphens stay, and each other character becomes one underscore.
  // Characters are counted, not bytes: "éü" takes four bytes in UTF-8 but gives two underscores,
  // and the microphone with the space after it also gives two.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"f0 (Hz)", "f0__Hz_"}, {"vowel-a.b2", "vowel-a.b2"}, {"", "_"}, {"éü", "__"},
      {"..", ".."}, {"a/b\\c", "a_b_c"}, {"日本語_x", "____x"}, {"🎤 take", "__take"},
  };
  for (const Case& c : cases) EXPECT_EQ(corpus::sanitize_filename(c.in), c.out) << c.in;
}

// A child process starts migrating a copy of the project and is killed before its first commit.
// The next open must undo the half-done work, take over the dead child's lock and migrate with all
// rows kept.
TEST_F(ProjectTest, KilledMidMigrationLeavesADatabaseThatMigratesLater) {
  corpus_test::project_at(root, 5);
  {
    auto c = corpus::db::Connection::open(root / "corpus.db");
    c.execute_batch(R"(
      INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) VALUES ('b', 'a.wav', 16000, 1, 160);
      INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, 'plugin', 'p', '1');
      INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) VALUES (1, 'dsp_algorithm', 'q', '2');
    )");
  }
  // The child waits on this pipe until the reader below holds the database. The fork comes before
  // the reader is opened because an SQLite connection must not be carried into a child process.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char b;
    // Leaves with a code of its own if no byte arrives, without touching the project.
    if (::read(go[0], &b, 1) != 1) ::_exit(2);
    try {
      Project::open(root);
    } catch (...) {
    }
    ::_exit(0);
  }
  // A reader holds the database, so the child's first migration waits at its COMMIT with its
  // rollback journal written: that is when it is killed.
  auto reader = corpus::db::Connection::open(root / "corpus.db");
  // A plain BEGIN takes no lock yet. The SELECT after it takes the shared lock, which then stays
  // until the COMMIT and keeps the child from committing.
  reader.execute_batch("BEGIN");
  reader.prepare("SELECT COUNT(*) FROM processing_run").one<int64_t>();
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  const fs::path journal = root / "corpus.db-journal";
  // Looks for the journal once a millisecond, at most 4000 times, so a child that never starts
  // fails the test after some seconds instead of hanging it.
  for (int i = 0; i < 4000 && !fs::exists(journal); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fs::exists(journal)) << "the child never started migrating";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must have died from the signal. A normal exit would mean that the open had ended by
  // itself and nothing was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Gives up the shared lock, since the next open needs the database for itself to roll back the
  // journal and to migrate.
  reader.execute_batch("COMMIT");

  testing::internal::CaptureStderr();
  Project p = Project::open(root);
  // The killed child could not remove its lock, so the file still names its pid. That pid has been
  // waited for above and counts as dead.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("vonel: clearing stale lockfile at {} (was PID {} on {})\n", lock.string(), child, kHost));
  EXPECT_EQ(corpus::migrations::current_db_version(p.conn()), 14);
  // Both runs keep their ids and processors, so the interrupted rebuild neither lost rows nor
  // copied them twice.
  EXPECT_EQ(p.conn().prepare("SELECT group_concat(id || processor_id) FROM processing_run").one<std::string>(), "1p,2q");
  EXPECT_EQ(p.name(), "old");
}

// A file placed with its row is stored under one spelling of its path, whatever its writer built.
TEST_F(ProjectTest, RowFilesStoreOneSpellingOfTheirPath) {
  Project p = Project::create(root, "p");
  // The path has a doubled slash and a "." step, and both must vanish from the stored form. No
  // take.wav is written here, as only the two paths are compared.
  const corpus::RowFile file(p, corpus::ProjectFolder::Recordings, "signals//original/./take.wav");
  EXPECT_EQ(file.relative(), "signals/original/take.wav");
  EXPECT_EQ(file.destination(), root / "signals/original/take.wav");
}
