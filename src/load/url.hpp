#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "sql/dialect.hpp"

namespace morvel::load {

// Where a MySQL or MariaDB server listens and whom it lets in, as a URL gives them.
struct MysqlAddress {
  std::optional<std::string> user;      // absent: the client library's default
  std::optional<std::string> password;  // absent: none
  std::optional<std::string> host;      // absent: localhost, through the default socket
  unsigned port = 0;                    // 0: the default port
  std::string database;
  std::optional<std::string> socket;  // the Unix socket's path
};

// The database a load goes to, as its URL names it. The dialect is the engine's.
struct Target {
  sql::Dialect dialect;
  // SQLite: the database file's path. PostgreSQL: the URL as libpq takes it.
  std::string location;
  MysqlAddress mysql;  // MySQL only
  // The password the URL holds, as written and percent-decoded, for keeping it out of messages;
  // empty when it holds none.
  std::string password;
  std::string password_decoded;
};

// The target a URL names:
//   sqlite:///relative/file.db and sqlite:////absolute/file.db (the file is made if missing);
//   postgresql:// or postgres:// and whatever libpq's connection URIs take after it;
//   mysql:// or mariadb://user:password@host:port/database?socket=/path.
// A driver after a plus sign (postgresql+psycopg2://) is ignored. Fails with a message that says
// what a URL looks like, and never quotes the password.
[[nodiscard]] core::Result<Target> parse_url(std::string_view url);

// The dialect a URL's scheme names, or nothing when it names none of the engines. Never fails.
[[nodiscard]] std::optional<sql::Dialect> dialect_of_url(std::string_view url) noexcept;

// `message` with the password of `target` made "***" wherever it stands, as written or decoded:
// engines quote the text of a URL they cannot parse. Never fails but for memory.
[[nodiscard]] std::string without_password(std::string message, const Target& target);

// `text` with the password of each URL in it ("scheme://user:password@...") made "***", for a
// message that quotes what the user typed. Never fails but for memory.
[[nodiscard]] std::string without_url_passwords(std::string text);

}  // namespace morvel::load
