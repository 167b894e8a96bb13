/*
 * Wraps a SQLite handle, its prepared statements and its transactions in objects that release
 * them, and turns failing result codes into SqliteError. Connection's query helpers prepare a
 * statement, bind the parameters, step it and read rows as Json. Statements keep the raw handle,
 * not the Connection object, and so survive a move of the Connection. Transaction works through
 * exec and asks SQLite itself whether a transaction is still open.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <algorithm>

#include <cstdint>

namespace ovix::db {
namespace {

// The extended code tells more than the plain one, for example 2067 (unique constraint) against
// 19. It describes the connection's latest failure, so it is used only when its low byte agrees
// with rc: 2067 & 0xff is 19.
[[noreturn]] void raise(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(code, message);
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

Connection::Connection(const fs::path& path, const OpenOptions& options) {
  int flags = options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // NOMUTEX drops SQLite's own locking of the connection, so callers must keep two threads from
  // using it at once.
  flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_text(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    // SQLite can hand back a handle even when opening fails, and the destructor does not run for a
    // constructor that throws, so the handle is closed here, after its message and code were read.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(code, message + ": " + path_text(path));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(options.busy_timeout.count()));
  if (options.foreign_keys) exec("PRAGMA foreign_keys = ON");
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

void Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    throw SqliteError(code, message);
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql needs no terminator. Just the first statement is compiled;
  // scripts belong in exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) raise(db_, rc);
  return Statement(db_, stmt);
}

std::vector<Json> Connection::query(std::string_view sql, const std::vector<Json>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  std::vector<Json> rows;
  while (st.step()) rows.push_back(st.row());
  return rows;
}

Json Connection::query_one(std::string_view sql, const std::vector<Json>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  if (st.step()) return st.row();
  return Json();
}

int Connection::execute(std::string_view sql, const std::vector<Json>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  while (st.step()) {
  }
  return changes();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// SQLite keeps the count of the last completed INSERT, UPDATE or DELETE, so a CREATE TABLE, say,
// leaves the earlier number standing.
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::has_table(std::string_view name) {
  return !query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {Json(name)}).is_null();
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), names_(std::move(other.names_)), distinct_names_(other.distinct_names_) {
  other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, const Json& value) {
  int rc;
  switch (value.type()) {
    case Json::value_t::null: rc = sqlite3_bind_null(stmt_, index); break;
    case Json::value_t::boolean: rc = sqlite3_bind_int64(stmt_, index, value.get<bool>() ? 1 : 0); break;
    case Json::value_t::number_integer: rc = sqlite3_bind_int64(stmt_, index, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit: 9223372036854775807 still binds, one more would turn
      // negative and is refused.
      if (u > static_cast<std::uint64_t>(INT64_MAX))
        throw SqliteError(SQLITE_MISMATCH, "Error binding parameter " + std::to_string(index) +
                                               ": integer " + std::to_string(u) + " is too large");
      rc = sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(u));
      break;
    }
    case Json::value_t::number_float: rc = sqlite3_bind_double(stmt_, index, value.get<double>()); break;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the text at once, so value may be a temporary.
      rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      throw SqliteError(SQLITE_MISMATCH, "Error binding parameter " + std::to_string(index) +
                                             ": type '" + value.type_name() + "' is not supported");
  }
  if (rc != SQLITE_OK) raise(db_, rc);
  return *this;
}

Statement& Statement::bind_all(const std::vector<Json>& params) {
  // SQLite counts parameters from 1. Surplus values make bind throw; placeholders without a value
  // stay as they were, NULL on a fresh statement.
  for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), params[i]);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise(db_, rc);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings, so they need clearing separately.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Json Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Json(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      // An empty blob comes back as a null pointer, which std::string must not be given.
      return Json(std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))));
    }
    default: return Json();
  }
}

Json Statement::row() const {
  int n = column_count();
  // Names are read and checked for repeats on the first row; later rows find the cache filled.
  if (names_.size() != static_cast<std::size_t>(n)) {
    names_.clear();
    distinct_names_ = true;
    for (int i = 0; i < n; ++i) {
      std::string name = sqlite3_column_name(stmt_, i);
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) distinct_names_ = false;
      names_.push_back(std::move(name));
    }
  }
  Json out = Json::object();
  if (!distinct_names_) {
    // A name given twice keeps the last column's value, in the first one's place.
    for (int i = 0; i < n; ++i) out[names_[static_cast<std::size_t>(i)]] = column(i);
    return out;
  }
  // With distinct names the pairs go straight into the vector beneath ordered_json, sparing the
  // key search that out[...] makes for each column.
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(names_.size());
  for (int i = 0; i < n; ++i) members.emplace_back(names_[static_cast<std::size_t>(i)], column(i));
  return out;
}

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  // BEGIN IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
  // at the first write.
  conn_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // SQLite rolls back by itself on some errors, and a second ROLLBACK would fail. Exceptions are
  // swallowed, since one leaving a destructor ends the program.
  if (open_ && conn_.in_transaction()) {
    try {
      conn_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one open_ stays true and the destructor
  // rolls back.
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (conn_.in_transaction()) conn_.exec("ROLLBACK");
}

}  // namespace ovix::db
