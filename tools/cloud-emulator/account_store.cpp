#include "tools/cloud-emulator/account_store.h"

#include "tools/cloud-emulator/crypto.h"

namespace tessivar::emulator {

AccountStore::AccountStore(SqliteDatabase& db, std::string project)
    : db_(db), project_(std::move(project)) {
  auto guard = db_.lock();
  db_.execute(
      "CREATE TABLE IF NOT EXISTS accounts ("
      " project TEXT NOT NULL, local_id TEXT NOT NULL, email TEXT NOT NULL,"
      " password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0,"
      " PRIMARY KEY (project, local_id), UNIQUE (project, email))");
  db_.execute(
      "CREATE TABLE IF NOT EXISTS refresh_tokens ("
      " token_sha256 TEXT PRIMARY KEY, project TEXT NOT NULL, local_id TEXT NOT NULL)");
}

bool AccountStore::add(const Account& account) {
  auto guard = db_.lock();
  Statement insert(db_, "INSERT OR IGNORE INTO accounts VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, project_)
      .bind(2, account.local_id)
      .bind(3, account.email)
      .bind(4, account.password_hash)
      .bind(5, std::int64_t{account.disabled ? 1 : 0});
  insert.step();
  return db_.changes() == 1;
}

std::optional<Account> AccountStore::find(const char* sql, const std::string& value) {
  auto guard = db_.lock();
  Statement query(db_, sql);
  query.bind(1, project_).bind(2, value);
  if (!query.step()) {
    return std::nullopt;
  }
  return Account{query.text(0), query.text(1), query.text(2), query.integer(3) != 0};
}

std::optional<Account> AccountStore::find_by_email(const std::string& email) {
  return find(
      "SELECT local_id, email, password_hash, disabled FROM accounts"
      " WHERE project = ?1 AND email = ?2",
      email);
}

std::optional<Account> AccountStore::find_by_id(const std::string& local_id) {
  return find(
      "SELECT local_id, email, password_hash, disabled FROM accounts"
      " WHERE project = ?1 AND local_id = ?2",
      local_id);
}

bool AccountStore::set_disabled(const std::string& local_id, bool disabled) {
  auto guard = db_.lock();
  Statement update(db_, "UPDATE accounts SET disabled = ?3 WHERE project = ?1 AND local_id = ?2");
  update.bind(1, project_).bind(2, local_id).bind(3, std::int64_t{disabled ? 1 : 0});
  update.step();
  return db_.changes() == 1;
}

void AccountStore::add_refresh_token(const std::string& token, const std::string& local_id) {
  auto guard = db_.lock();
  Statement insert(db_, "INSERT INTO refresh_tokens VALUES (?1, ?2, ?3)");
  insert.bind(1, sha256_hex(token)).bind(2, project_).bind(3, local_id);
  insert.step();
}

std::optional<std::string> AccountStore::refresh_token_owner(const std::string& token) {
  auto guard = db_.lock();
  Statement query(db_,
                  "SELECT local_id FROM refresh_tokens WHERE token_sha256 = ?1 AND project = ?2");
  query.bind(1, sha256_hex(token)).bind(2, project_);
  if (!query.step()) {
    return std::nullopt;
  }
  return query.text(0);
}

void AccountStore::clear() {
  auto guard = db_.lock();
  Transaction transaction(db_);
  for (const char* sql : {"DELETE FROM refresh_tokens WHERE project = ?1",
                          "DELETE FROM accounts WHERE project = ?1"}) {
    Statement erase(db_, sql);
    erase.bind(1, project_);
    erase.step();
  }
  transaction.commit();
}

}  // namespace tessivar::emulator
