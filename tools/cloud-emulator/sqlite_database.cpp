/*
 * Wraps the SQLite C API in three RAII types. SqliteDatabase owns one connection and turns
 * failures into std::runtime_error. Statement prepares SQL on that connection, binds values by
 * index, and steps through rows. Transaction opens a write transaction and rolls it back on
 * destruction unless commit() ran first. Statements and transactions hold a reference to the
 * database, so they must not outlive it. Callers serialise their use with the database's lock().
 */
#include "tools/cloud-emulator/sqlite_database.h"

#include <stdexcept>

#include <sqlite3.h>

namespace tessivar::emulator {
namespace {

// A null handle means SQLite could not even allocate the connection, so there is no message to
// read.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite may still hand back a handle on failure. It carries the message and must be closed.
    // Closing a null handle does nothing.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + file + ": " + message);
  }
  // Another connection holding the file's lock makes calls wait up to 5 s before they fail as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close(db_);
}

void SqliteDatabase::execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocated the message, so it is freed here before the throw.
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + message);
  }
}

int SqliteDatabase::changes() const {
  return sqlite3_changes(db_);
}

bool SqliteDatabase::has_column(const std::string& table, const std::string& column) {
  Statement query(*this, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  query.bind(1, table).bind(2, column);
  return query.step();
}

Statement::Statement(SqliteDatabase& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
    fail(db.handle(), "prepare");
  }
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    fail(db_.handle(), "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK) {
    fail(db_.handle(), "bind");
  }
  return *this;
}

void Statement::reset() {
  // Bindings are cleared too, so a parameter left unbound on the next run is NULL rather than the
  // old value.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool Statement::step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) {
    return true;
  }
  // Any result other than a row or done, such as busy or constraint, becomes an exception.
  if (result != SQLITE_DONE) {
    fail(db_.handle(), "step");
  }
  return false;
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  // A NULL column gives an empty string. The byte count keeps embedded NUL characters.
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

Transaction::Transaction(SqliteDatabase& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a conflict fails here instead of at the first
  // write.
  db_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, so a failed rollback is swallowed.
    try {
      db_.execute("ROLLBACK");
    } catch (const std::exception&) {
      // The connection rolls back by itself when a statement failed fatally.
    }
  }
}

void Transaction::commit() {
  // If COMMIT throws, done_ stays false and the destructor attempts a rollback.
  db_.execute("COMMIT");
  done_ = true;
}

}  // namespace tessivar::emulator
