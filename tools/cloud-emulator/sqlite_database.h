#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tessivar::emulator {

// One SQLite connection shared by the stores. The HTTP server answers on
// several threads, so every use holds lock() for its whole transaction.
class SqliteDatabase {
 public:
  // ":memory:" keeps everything in memory.
  explicit SqliteDatabase(const std::string& file);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  void execute(const std::string& sql);
  sqlite3* handle() const { return db_; }
  // Rows changed by the last statement.
  int changes() const;
  bool has_column(const std::string& table, const std::string& column);

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// A prepared statement; values are only ever bound, never spliced into SQL.
class Statement {
 public:
  Statement(SqliteDatabase& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  // Makes the statement ready to run again with new values.
  void reset();
  // True while a row is available.
  bool step();
  std::string text(int column) const;
  std::int64_t integer(int column) const;

 private:
  SqliteDatabase& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Rolls back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(SqliteDatabase& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

}  // namespace tessivar::emulator
