// Units of work inside units: savepoints that compose, and the joining unit of single writes.
#include <gtest/gtest.h>

#include <string>

#include "corpus/db.hpp"
#include "error/error.hpp"

namespace db = vonel::corpus::db;

namespace {

db::Connection table_db() {
  db::Connection c = db::Connection::open(":memory:");
  c.execute_batch("CREATE TABLE t (s TEXT UNIQUE)");
  return c;
}

std::string rows(db::Connection& c) {
  return c.prepare("SELECT coalesce(group_concat(s, ','), '') FROM (SELECT s FROM t ORDER BY s)")
      .one<std::string>();
}

struct NestedCase {
  const char* name;
  db::Transaction::Nesting nesting;
  bool inner_commits;
  bool outer_commits;
  const char* kept;
};

class NestedTransaction : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedTransaction, OnlyTheOutermostCommitMakesChangesDurable) {
  const NestedCase& p = GetParam();
  db::Connection c = table_db();
  {
    db::Transaction outer(c);
    EXPECT_FALSE(outer.nested());
    c.execute("INSERT INTO t (s) VALUES ('a')");
    {
      db::Transaction inner(c, p.nesting);
      EXPECT_TRUE(inner.nested());
      c.execute("INSERT INTO t (s) VALUES ('b')");
      if (p.inner_commits) inner.commit();
    }
    EXPECT_TRUE(c.in_transaction());
    c.execute("INSERT INTO t (s) VALUES ('c')");
    if (p.outer_commits) outer.commit();
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(rows(c), p.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NestedTransaction,
    ::testing::Values(
        NestedCase{"SavepointBothCommit", db::Transaction::Nesting::Savepoint, true, true, "a,b,c"},
        NestedCase{"SavepointInnerRollsBack", db::Transaction::Nesting::Savepoint, false, true, "a,c"},
        NestedCase{"SavepointOuterRollsBack", db::Transaction::Nesting::Savepoint, true, false, ""},
        // A joined unit has no undo of its own: what it wrote stands or falls with the outer one.
        NestedCase{"JoinedInnerUncommitted", db::Transaction::Nesting::Join, false, true, "a,b,c"},
        NestedCase{"JoinedOuterRollsBack", db::Transaction::Nesting::Join, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NestedTransaction, AFailedInnerUnitKeepsTheOuterUsable) {
  db::Connection c = table_db();
  db::Transaction outer(c);
  c.execute("INSERT INTO t (s) VALUES ('a')");
  EXPECT_THROW(
      {
        db::Transaction inner(c);
        c.execute("INSERT INTO t (s) VALUES ('b')");
        c.execute("INSERT INTO t (s) VALUES ('a')");  // UNIQUE: the whole inner unit goes
        inner.commit();
      },
      vonel::EngineError);
  c.execute("INSERT INTO t (s) VALUES ('d')");
  outer.commit();
  EXPECT_EQ(rows(c), "a,d");
  // A joining unit on its own is a plain transaction.
  db::Transaction alone(c, db::Transaction::Nesting::Join);
  EXPECT_FALSE(alone.nested());
  c.execute("INSERT INTO t (s) VALUES ('e')");
}

}  // namespace
