// Thin RAII layer over the SQLite C API: connection, statement, transaction, and errors that
// carry SQLite's result code. Values cross the layer as Json (null, integer, real, text); a result
// row is a Json object keyed by column name in the query's column order.
//
// A Connection is used by one thread at a time; every operation of the system opens one, uses it
// for one transaction and closes it.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/paths.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ovix::db {

// A failure reported by SQLite. code() is the extended result code; primary_code() its low byte.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message);
  int code() const noexcept { return code_; }
  int primary_code() const noexcept { return code_ & 0xff; }

 private:
  int code_;
};

struct OpenOptions {
  std::chrono::milliseconds busy_timeout{5000};
  bool foreign_keys = false;
  bool read_only = false;  // open an existing file without ever writing it
};

class Statement;

class Connection {
 public:
  Connection(const fs::path& path, const OpenOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;

  // Runs one or more statements (a script) with no parameters.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);

  // Runs one statement with parameters and returns every row.
  std::vector<Json> query(std::string_view sql, const std::vector<Json>& params = {});
  // The first row, or a null Json when there is none.
  Json query_one(std::string_view sql, const std::vector<Json>& params = {});
  // Runs one statement with parameters; returns the number of rows changed.
  int execute(std::string_view sql, const std::vector<Json>& params = {});

  std::int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;
  bool has_table(std::string_view name);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;

  Statement& bind(int index, const Json& value);  // 1-based
  Statement& bind_all(const std::vector<Json>& params);
  // Advances to the next row; false when done. Throws SqliteError on failure.
  bool step();
  void reset();
  int column_count() const;
  Json column(int index) const;
  Json row() const;  // the current row as an object keyed by column name

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  mutable std::vector<std::string> names_;  // column names, read once per statement
  mutable bool distinct_names_ = true;
};

// BEGIN on construction, ROLLBACK on destruction unless commit() was called.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Transaction(Connection& conn, Mode mode = Mode::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();
  void rollback();

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace ovix::db
