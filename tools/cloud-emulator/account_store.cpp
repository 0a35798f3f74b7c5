/*
 * Keeps each project's accounts and refresh-token digests in two SQLite tables that several
 * projects can share, keyed by project. The constructor creates or upgrades the schema and prunes
 * expired tokens. Every public method first takes the database lock and binds project_ as ?1, so
 * it reads and writes only its own project's rows. Tokens are looked up by the SHA-256 hex of the
 * token, never by the token itself. A token's expiry is pushed forward each time use_refresh_token
 * accepts it.
 */
#include "tools/cloud-emulator/account_store.h"

#include "tools/cloud-emulator/crypto.h"
#include "tools/cloud-emulator/timestamp.h"

namespace tessivar::emulator {
namespace {

// Millisecond columns added to older tables; the loop below gives each missing one its own ALTER
// and stamp.
constexpr const char* kAccountTimes[] = {"created_at_ms", "last_login_at_ms",
                                         "password_updated_at_ms"};

}  // namespace

AccountStore::AccountStore(SqliteDatabase& db, std::string project,
                           std::int64_t refresh_lifetime_seconds)
    : db_(db), project_(std::move(project)), refresh_lifetime_ms_(refresh_lifetime_seconds * 1000) {
  // The lock and one transaction cover the whole upgrade, so a failure part-way leaves the old
  // schema rather than a half-added column.
  auto guard = db_.lock();
  Transaction transaction(db_);
  db_.execute(
      "CREATE TABLE IF NOT EXISTS accounts ("
      " project TEXT NOT NULL, local_id TEXT NOT NULL, email TEXT NOT NULL,"
      " password_hash TEXT NOT NULL, disabled INTEGER NOT NULL DEFAULT 0,"
      " PRIMARY KEY (project, local_id), UNIQUE (project, email))");
  // The times came later: a table without them gets them, its accounts
  // stamped with the time it is opened.
  for (const std::string column : kAccountTimes) {
    if (!db_.has_column("accounts", column)) {
      db_.execute("ALTER TABLE accounts ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0");
      Statement stamp(db_, ("UPDATE accounts SET " + column + " = ?1").c_str());
      // Milliseconds, to match the *_ms columns; every existing row gets the same instant.
      stamp.bind(1, now_micros() / 1000);
      stamp.step();
    }
  }
  db_.execute(
      "CREATE TABLE IF NOT EXISTS refresh_tokens ("
      " token_sha256 TEXT PRIMARY KEY, project TEXT NOT NULL, local_id TEXT NOT NULL)");
  // Revocation came later too: a token of a table without it counts as
  // issued before any validSince.
  for (const auto& [table, column] :
       {std::pair<std::string, std::string>{"accounts", "valid_since"},
        {"refresh_tokens", "issued_at"}}) {
    // Default 0 is earlier than any positive validSince or issue time, so old tokens fall to the
    // revocation check in AuthService::refresh.
    if (!db_.has_column(table, column)) {
      db_.execute("ALTER TABLE " + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0");
    }
  }
  // And expiry: the tokens of a table without it start their life now.
  if (!db_.has_column("refresh_tokens", "expires_at_ms")) {
    db_.execute("ALTER TABLE refresh_tokens ADD COLUMN expires_at_ms INTEGER NOT NULL DEFAULT 0");
    Statement stamp(db_, "UPDATE refresh_tokens SET expires_at_ms = ?1");
    // For example, with a 3600 s lifetime refresh_lifetime_ms_ is 3,600,000, so old tokens live
    // one hour from start-up.
    stamp.bind(1, now_micros() / 1000 + refresh_lifetime_ms_);
    stamp.step();
  }
  // Lets the prune DELETE find expired rows by expiry without scanning the table.
  db_.execute(
      "CREATE INDEX IF NOT EXISTS refresh_tokens_by_expiry ON refresh_tokens (expires_at_ms)");
  // Runs inside the constructor's transaction, after expires_at_ms is sure to exist.
  prune_refresh_tokens(now_micros() / 1000);
  transaction.commit();
}

void AccountStore::prune_refresh_tokens(std::int64_t now_ms) {
  // Uses <= here while use_refresh_token needs expires_at_ms > now, so a token expiring exactly
  // now is both refused and pruned.
  Statement prune(db_, "DELETE FROM refresh_tokens WHERE expires_at_ms <= ?1");
  prune.bind(1, now_ms);
  prune.step();
}

bool AccountStore::add(const Account& account) {
  auto guard = db_.lock();
  // OR IGNORE makes a clash on (project, local_id) or (project, email) a no-op, so changes() is 0
  // and add returns false instead of failing.
  Statement insert(db_,
                   "INSERT OR IGNORE INTO accounts (project, local_id, email, password_hash,"
                   " disabled, created_at_ms, last_login_at_ms, password_updated_at_ms,"
                   " valid_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.bind(1, project_)
      .bind(2, account.local_id)
      .bind(3, account.email)
      .bind(4, account.password_hash)
      .bind(5, std::int64_t{account.disabled ? 1 : 0})
      .bind(6, account.created_at_ms)
      .bind(7, account.last_login_at_ms)
      .bind(8, account.password_updated_at_ms)
      .bind(9, account.valid_since);
  insert.step();
  return db_.changes() == 1;
}

// `sql` must bind ?1 to the project and ?2 to `value`, and select the eight columns in Account's
// member order; only the first row is read.
std::optional<Account> AccountStore::find(const char* sql, const std::string& value) {
  auto guard = db_.lock();
  Statement query(db_, sql);
  query.bind(1, project_).bind(2, value);
  if (!query.step()) {
    return std::nullopt;
  }
  return Account{query.text(0),    query.text(1),    query.text(2),    query.integer(3) != 0,
                 query.integer(4), query.integer(5), query.integer(6), query.integer(7)};
}

std::optional<Account> AccountStore::find_by_email(const std::string& email) {
  return find(
      "SELECT local_id, email, password_hash, disabled, created_at_ms, last_login_at_ms,"
      " password_updated_at_ms, valid_since FROM accounts WHERE project = ?1 AND email = ?2",
      email);
}

std::optional<Account> AccountStore::find_by_id(const std::string& local_id) {
  return find(
      "SELECT local_id, email, password_hash, disabled, created_at_ms, last_login_at_ms,"
      " password_updated_at_ms, valid_since FROM accounts WHERE project = ?1 AND local_id = ?2",
      local_id);
}

bool AccountStore::set_disabled(const std::string& local_id, bool disabled) {
  auto guard = db_.lock();
  // The result is whether changes() reports exactly one row, which a wrong local_id or another
  // project's id does not give.
  Statement update(db_, "UPDATE accounts SET disabled = ?3 WHERE project = ?1 AND local_id = ?2");
  update.bind(1, project_).bind(2, local_id).bind(3, std::int64_t{disabled ? 1 : 0});
  update.step();
  return db_.changes() == 1;
}

void AccountStore::record_sign_in(const std::string& local_id, std::int64_t at_ms) {
  auto guard = db_.lock();
  Statement update(
      db_, "UPDATE accounts SET last_login_at_ms = ?3 WHERE project = ?1 AND local_id = ?2");
  // An unknown local_id updates nothing and is not reported.
  update.bind(1, project_).bind(2, local_id).bind(3, at_ms);
  update.step();
}

bool AccountStore::set_valid_since(const std::string& local_id, std::int64_t seconds) {
  auto guard = db_.lock();
  Statement update(db_,
                   "UPDATE accounts SET valid_since = ?3 WHERE project = ?1 AND local_id = ?2");
  update.bind(1, project_).bind(2, local_id).bind(3, seconds);
  update.step();
  return db_.changes() == 1;
}

void AccountStore::add_refresh_token(const std::string& token, const std::string& local_id) {
  auto guard = db_.lock();
  // issued_at is stored in seconds and expiry in milliseconds. For example, now_ms
  // 1,700,000,123,456 gives issued_at 1,700,000,123 and, with a 3600 s lifetime, expiry
  // 1,700,003,723,456.
  const std::int64_t now_ms = now_micros() / 1000;
  Transaction transaction(db_);
  // Pruning in the same transaction as the insert keeps the table from growing with each sign-in.
  prune_refresh_tokens(now_ms);
  Statement insert(db_,
                   "INSERT INTO refresh_tokens (token_sha256, project, local_id, issued_at,"
                   " expires_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, sha256_hex(token))
      .bind(2, project_)
      .bind(3, local_id)
      .bind(4, now_ms / 1000)
      .bind(5, now_ms + refresh_lifetime_ms_);
  insert.step();
  transaction.commit();
}

std::optional<RefreshTokenIssue> AccountStore::use_refresh_token(const std::string& token) {
  auto guard = db_.lock();
  const std::int64_t now_ms = now_micros() / 1000;
  const std::string digest = sha256_hex(token);
  // The project filter stops a token from one project being used in another, and the expiry filter
  // refuses a lapsed row even before it is pruned.
  Statement query(db_,
                  "SELECT local_id, issued_at FROM refresh_tokens"
                  " WHERE token_sha256 = ?1 AND project = ?2 AND expires_at_ms > ?3");
  query.bind(1, digest).bind(2, project_).bind(3, now_ms);
  if (!query.step()) {
    return std::nullopt;
  }
  RefreshTokenIssue issue{query.text(0), query.integer(1)};
  // Sliding expiry: each accepted use restarts the full lifetime from now.
  Statement extend(db_, "UPDATE refresh_tokens SET expires_at_ms = ?2 WHERE token_sha256 = ?1");
  extend.bind(1, digest).bind(2, now_ms + refresh_lifetime_ms_);
  extend.step();
  return issue;
}

void AccountStore::clear() {
  auto guard = db_.lock();
  Transaction transaction(db_);
  // Tokens are deleted before accounts, both in one transaction, so a failure leaves neither
  // half-cleared.
  for (const char* sql : {"DELETE FROM refresh_tokens WHERE project = ?1",
                          "DELETE FROM accounts WHERE project = ?1"}) {
    Statement erase(db_, sql);
    erase.bind(1, project_);
    erase.step();
  }
  transaction.commit();
}

}  // namespace tessivar::emulator
