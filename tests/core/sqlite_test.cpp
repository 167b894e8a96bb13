// The SQLite layer: parameters of each JSON type, rows as objects, errors with SQLite's codes,
// transactions that roll back unless committed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "tests/support/temp_dir.h"

namespace ovix::db {
namespace {

using testing::TempDir;

// Drives the wrapper against a real database file, t.db in a temporary directory that belongs to
// the fixture. Connection runs SQL directly or with parameters, Statement exposes the single steps
// of binding and stepping, and Transaction ties a transaction to a scope. Failures arrive as
// SqliteError, and primary_code_of reduces them to the code that a test compares. Tests that need
// two parties open the same file twice.
class SqliteTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_ / "t.db"; }
  // Each call makes a new connection to the same file, so a second one sees only what the first
  // has committed.
  Connection open(OpenOptions options = {}) { return Connection(db_path(), options); }

  // Being a fixture member, it outlives the connections that are local to a test body.
  TempDir dir_;
};

TEST_F(SqliteTest, ParametersOfEachJsonTypeRoundTrip) {
  Connection conn = open();
  // The value column has no declared type, so SQLite stores what was bound without converting it.
  // In a TEXT column -42 would come back as text.
  conn.exec("CREATE TABLE v (name TEXT, value)");
  struct Case {
    const char* name;
    Json param;
    Json stored;    // what comes back
    const char* type;  // SQLite's typeof()
  };
  // SQLite has no boolean type, so true and false return as 1 and 0. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it would change if integers passed through floating point. The
  // text with a NUL shows that its length is passed along and not found by searching for the end.
  const std::vector<Case> cases = {
      {"null", Json(), Json(), "null"},
      {"true", Json(true), Json(1), "integer"},
      {"false", Json(false), Json(0), "integer"},
      {"integer", Json(-42), Json(-42), "integer"},
      {"large integer", Json(std::int64_t{9007199254740993}), Json(std::int64_t{9007199254740993}), "integer"},
      {"unsigned", Json(std::uint64_t{7}), Json(7), "integer"},
      {"float", Json(2.5), Json(2.5), "real"},
      {"text", Json("héllo 漢字"), Json("héllo 漢字"), "text"},
      {"empty text", Json(""), Json(""), "text"},
      {"text with NUL", Json(std::string("a\0b", 3)), Json(std::string("a\0b", 3)), "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conn.execute("INSERT INTO v (name, value) VALUES (?, ?)", {Json(c.name), c.param}), 1);
    Json row = conn.query_one("SELECT value, typeof(value) AS t FROM v WHERE name = ?", {Json(c.name)});
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["value"], c.stored);
    EXPECT_EQ(row["t"], c.type);
    // JSON numbers compare equal across types, 1 and 1.0 included, so the kind of number needs its
    // own check.
    EXPECT_EQ(row["value"].is_number_float(), c.stored.is_number_float());
  }
}

TEST_F(SqliteTest, RowsAreObjectsInColumnOrder) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b TEXT, a REAL); "
            "INSERT INTO t (b, a) VALUES ('x', 1.5); INSERT INTO t (b, a) VALUES ('y', NULL);");
  auto rows = conn.query("SELECT id, b, a FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the written text covers the order of the keys and the number forms in one step.
  EXPECT_EQ(to_column_text(rows[0]), R"({"id": 1, "b": "x", "a": 1.5})");
  EXPECT_EQ(to_column_text(rows[1]), R"({"id": 2, "b": "y", "a": null})");
  EXPECT_EQ(conn.last_insert_rowid(), 2);
  EXPECT_TRUE(conn.query("SELECT * FROM t WHERE id > ?", {Json(5)}).empty());
  // Two columns are called k. The key keeps its first position, but the later column overwrites
  // the value: "x" is replaced by the id 1.
  EXPECT_EQ(to_column_text(conn.query_one("SELECT b AS k, a, id AS k FROM t WHERE id = 1")), R"({"k": 1, "a": 1.5})")
      << "a name given twice keeps the last value";
}

TEST_F(SqliteTest, QueryOneIsNullWithoutARow) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER)");
  EXPECT_TRUE(conn.query_one("SELECT id FROM t").is_null());
  conn.execute("INSERT INTO t VALUES (?)", {Json(3)});
  conn.execute("INSERT INTO t VALUES (?)", {Json(4)});
  // Both rows match, and only the first in query order is returned, here the 4.
  EXPECT_EQ(conn.query_one("SELECT id FROM t ORDER BY id DESC")["id"], 4);
}

TEST_F(SqliteTest, ExecuteCountsChangedRows) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER, flag INTEGER); INSERT INTO t VALUES (1, 0), (2, 0), (3, 1);");
  // Counts the rows the statement touched: ids 1 and 2 have flag 0, id 3 does not match.
  EXPECT_EQ(conn.execute("UPDATE t SET flag = 1 WHERE flag = ?", {Json(0)}), 2);
  EXPECT_EQ(conn.execute("DELETE FROM t WHERE id = ?", {Json(99)}), 0);
}

TEST_F(SqliteTest, HasTable) {
  Connection conn = open();
  EXPECT_FALSE(conn.has_table("t"));
  conn.exec("CREATE TABLE t (id INTEGER); CREATE VIEW w AS SELECT * FROM t;");
  EXPECT_TRUE(conn.has_table("t"));
  EXPECT_FALSE(conn.has_table("w"));
}

// Runs the action and returns the primary code of the SqliteError it throws. If nothing is thrown
// it records a failure and returns -1, which matches no SQLite code compared here; an exception of
// another type passes through.
int primary_code_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const SqliteError& e) {
    // SQLite keeps the primary code in the low eight bits of an extended one:
    // SQLITE_CONSTRAINT_PRIMARYKEY is 1555, and 1555 & 0xff is 19, SQLITE_CONSTRAINT.
    EXPECT_EQ(e.primary_code(), e.code() & 0xff);
    return e.primary_code();
  }
  // FAIL cannot be used here, because it returns without a value and this function has to return
  // an int.
  ADD_FAILURE() << "no SqliteError";
  return -1;
}

TEST_F(SqliteTest, ErrorsCarryPrimaryCodes) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id TEXT PRIMARY KEY)");
  conn.execute("INSERT INTO t VALUES (?)", {Json("a")});
  EXPECT_EQ(primary_code_of([&] { conn.execute("INSERT INTO t VALUES (?)", {Json("a")}); }), SQLITE_CONSTRAINT);
  try {
    conn.execute("INSERT INTO t VALUES (?)", {Json("a")});
    ADD_FAILURE() << "no exception";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);  // the extended code
  }
  EXPECT_EQ(primary_code_of([&] { conn.query("SELECT * FROM missing_table"); }), SQLITE_ERROR);
  EXPECT_EQ(primary_code_of([&] { conn.exec("INSERT INTO missing_table VALUES (1)"); }), SQLITE_ERROR);
  EXPECT_EQ(primary_code_of([&] { conn.exec("INSERT INTO t VALUES ('a')"); }), SQLITE_CONSTRAINT);
  // One placeholder but two values: the surplus parameter is an error and is not silently dropped.
  EXPECT_EQ(primary_code_of([&] { conn.query("SELECT ?", {Json(1), Json(2)}); }), SQLITE_RANGE);
}

TEST_F(SqliteTest, MissingTableMessageNamesIt) {
  Connection conn = open();
  try {
    conn.query("SELECT * FROM missing_table");
    FAIL() << "no exception";
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos) << e.what();
  }
}

TEST_F(SqliteTest, RandomBytesOpenedReadOnlyIsNotADatabase) {
  std::string bytes;
  // A fixed formula gives the same bytes on each run. They begin with 13 and 151, so they cannot
  // pass for SQLite's file header, which starts with "S".
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) % 251));
  testing::write_file(db_path(), bytes);
  // Opening and querying are both inside the action, because SQLite may read the file only at the
  // first statement and the error can come from either step.
  int code = primary_code_of([&] {
    OpenOptions options;
    options.read_only = true;
    Connection conn(db_path(), options);
    conn.query("SELECT name FROM sqlite_master");
  });
  EXPECT_EQ(code, SQLITE_NOTADB);
  EXPECT_EQ(fs::file_size(db_path()), bytes.size());
}

TEST_F(SqliteTest, ReadOnlyDoesNotCreateOrWrite) {
  OpenOptions options;
  options.read_only = true;
  // Opening without this option creates the file, as the other tests rely on. Read-only must fail
  // on a missing file and leave nothing behind.
  EXPECT_THROW(Connection(db_path(), options), SqliteError);
  EXPECT_FALSE(fs::exists(db_path()));

  { open().exec("CREATE TABLE t (id INTEGER)"); }
  // The same options work now that the file exists, so the failure below comes from the write and
  // not from opening.
  Connection conn(db_path(), options);
  EXPECT_EQ(primary_code_of([&] { conn.execute("INSERT INTO t VALUES (1)"); }), SQLITE_READONLY);
}

TEST_F(SqliteTest, BindingAnObjectOrListThrows) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (v)");
  // There is no implicit conversion to JSON text; a caller who wants to store a list or map has to
  // turn it into text first.
  EXPECT_THROW(conn.execute("INSERT INTO t VALUES (?)", {Json::parse(R"({"a":1})")}), SqliteError);
  EXPECT_THROW(conn.execute("INSERT INTO t VALUES (?)", {Json::array()}), SqliteError);
  // An unsigned integer beyond SQLite's 64-bit signed range is refused, not wrapped around.
  EXPECT_THROW(conn.execute("INSERT INTO t VALUES (?)", {Json(std::uint64_t{9223372036854775808u})}), SqliteError);
  // 2^63 - 1 is the largest unsigned value that still fits, one less than the value refused above.
  EXPECT_EQ(conn.execute("INSERT INTO t VALUES (?)", {Json(std::uint64_t{9223372036854775807u})}), 1);
  EXPECT_EQ(conn.query_one("SELECT v FROM t")["v"], std::int64_t{9223372036854775807});
  conn.exec("DELETE FROM t");
  EXPECT_TRUE(conn.query("SELECT * FROM t").empty());
}

TEST_F(SqliteTest, TransactionRollsBackOnDestruction) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER)");
  {
    // Holds the transaction open until the end of the block. Without a commit() the destructor
    // rolls back, so the inserted row disappears.
    Transaction tx(conn);
    EXPECT_TRUE(conn.in_transaction());
    conn.execute("INSERT INTO t VALUES (?)", {Json(1)});
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_TRUE(conn.query("SELECT * FROM t").empty());

  try {
    Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (?)", {Json(2)});
    // Unwinding destroys the transaction before the handler runs, so an exception between two
    // writes leaves neither of them in the table.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(conn.query("SELECT * FROM t").empty());
}

TEST_F(SqliteTest, CommittedTransactionIsSeenByAnotherConnection) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER)");
  {
    // In deferred mode SQLite takes no lock at the start, only when a statement needs one.
    Transaction tx(conn, Transaction::Mode::Deferred);
    conn.execute("INSERT INTO t VALUES (?)", {Json(1)});
    // Ends the transaction, after which the destructor at the end of the block must not undo it.
    tx.commit();
  }
  EXPECT_FALSE(conn.in_transaction());
  Connection other = open();
  EXPECT_EQ(other.query("SELECT id FROM t").size(), 1u);

  Transaction tx(conn);
  conn.execute("INSERT INTO t VALUES (?)", {Json(2)});
  // Ends the transaction early; the object lives on to the end of the test, and its destructor
  // then finds nothing open.
  tx.rollback();
  EXPECT_FALSE(conn.in_transaction());
  // Still only the committed row with id 1; the second insert never became visible.
  EXPECT_EQ(other.query("SELECT id FROM t").size(), 1u);
}

TEST_F(SqliteTest, ImmediateTransactionMeetsABusyWriter) {
  Connection first = open();
  first.exec("CREATE TABLE t (id INTEGER)");
  // The default mode takes the write lock at once and keeps it until the end of the test.
  Transaction hold(first);
  OpenOptions options;
  // Without a waiting time the second connection fails immediately instead of holding up the test.
  options.busy_timeout = std::chrono::milliseconds(0);
  Connection second = open(options);
  // The constructor itself throws, so a caller learns of the conflict before doing any work. In
  // deferred mode it would show only at the first write.
  EXPECT_EQ(primary_code_of([&] { Transaction tx(second); }), SQLITE_BUSY);
}

TEST_F(SqliteTest, ForeignKeysOnlyWhenAsked) {
  const char* schema =
      "CREATE TABLE IF NOT EXISTS p (id INTEGER PRIMARY KEY);"
      "CREATE TABLE IF NOT EXISTS c (pid INTEGER REFERENCES p(id));";
  {
    Connection conn = open();
    conn.exec(schema);
    // No row 5 exists in p, and the insert is still accepted because checking is off by default.
    EXPECT_EQ(conn.execute("INSERT INTO c VALUES (?)", {Json(5)}), 1);
  }
  OpenOptions options;
  // SQLite keeps this setting per connection and not in the file, so each connection that wants
  // the check has to ask for it.
  options.foreign_keys = true;
  Connection conn = open(options);
  EXPECT_EQ(primary_code_of([&] { conn.execute("INSERT INTO c VALUES (?)", {Json(6)}); }), SQLITE_CONSTRAINT);
}

TEST_F(SqliteTest, StatementsCanBeReused) {
  Connection conn = open();
  conn.exec("CREATE TABLE t (id INTEGER)");
  Statement st = conn.prepare("INSERT INTO t VALUES (?)");
  for (int i = 0; i < 3; ++i) {
    // Parameters are numbered from 1, whereas column() below counts from 0.
    st.bind(1, Json(i));
    // An insert yields no row, so false means that the statement ran to its end.
    EXPECT_FALSE(st.step());
    // Needed before the next bind, since SQLite refuses new values on a statement that has not
    // been reset.
    st.reset();
  }
  Statement sum = conn.prepare("SELECT sum(id) AS s, count(*) AS n FROM t");
  ASSERT_TRUE(sum.step());
  EXPECT_EQ(sum.column_count(), 2);
  // 0 + 1 + 2 = 3, so each pass stored its own value and none kept the one bound before.
  EXPECT_EQ(sum.column(0), 3);
  EXPECT_EQ(sum.row()["n"], 3);
  // An aggregate gives exactly one row, so the second step reports the end.
  EXPECT_FALSE(sum.step());
}

}  // namespace
}  // namespace ovix::db
