#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cloud-emulator/sqlite_database.h"

namespace tessivar::emulator {

struct Account {
  std::string local_id;
  std::string email;
  std::string password_hash;  // see password_hash.h; never the password
  bool disabled = false;
  // Milliseconds since 1970, as the auth API gives them.
  std::int64_t created_at_ms = 0;
  std::int64_t last_login_at_ms = 0;
  std::int64_t password_updated_at_ms = 0;
  // Refresh tokens issued before this second (since 1970) are revoked.
  std::int64_t valid_since = 0;
};

// Whom a refresh token was issued to, and when (seconds since 1970).
struct RefreshTokenIssue {
  std::string local_id;
  std::int64_t issued_at = 0;
};

// E-mail/password accounts and their refresh tokens. Refresh tokens are kept
// only as SHA-256 digests, so the file holds nothing that signs a user in.
// Each sign-in leaves one; a token not used for `refresh_lifetime_seconds`
// expires, and its row goes at the next sign-in (or start).
class AccountStore {
 public:
  AccountStore(SqliteDatabase& db, std::string project, std::int64_t refresh_lifetime_seconds);

  // False when the e-mail is taken.
  bool add(const Account& account);
  std::optional<Account> find_by_email(const std::string& email);
  std::optional<Account> find_by_id(const std::string& local_id);
  // False when there is no such account.
  bool set_disabled(const std::string& local_id, bool disabled);
  void record_sign_in(const std::string& local_id, std::int64_t at_ms);
  bool set_valid_since(const std::string& local_id, std::int64_t seconds);

  // Issued now.
  void add_refresh_token(const std::string& token, const std::string& local_id);
  // Whom and when the token was issued to, if the token is known and has
  // not expired; its life starts again.
  std::optional<RefreshTokenIssue> use_refresh_token(const std::string& token);

  // Removes every account and refresh token of the project.
  void clear();

 private:
  std::optional<Account> find(const char* sql, const std::string& value);
  // Lock held.
  void prune_refresh_tokens(std::int64_t now_ms);

  SqliteDatabase& db_;
  std::string project_;
  std::int64_t refresh_lifetime_ms_;
};

}  // namespace tessivar::emulator
