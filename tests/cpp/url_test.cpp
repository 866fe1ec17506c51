#include "load/url.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "load/values.hpp"

namespace morvel::load {
namespace {

using sql::Dialect;

Target target_of(std::string_view url) {
  auto target = parse_url(url);
  EXPECT_TRUE(target.has_value()) << url << ": " << target.error().message;
  return target.value_or(Target{});
}

void expect_location(std::string_view url, Dialect dialect, std::string_view location) {
  const Target target = target_of(url);
  EXPECT_EQ(target.dialect, dialect) << url;
  EXPECT_EQ(target.location, location) << url;
}

void expect_refused(std::string_view url, std::string_view message) {
  const auto target = parse_url(url);
  ASSERT_FALSE(target.has_value()) << url;
  EXPECT_TRUE(target.error().message.starts_with(message)) << target.error().message;
  EXPECT_EQ(target.error().message.find("secret"), std::string::npos) << target.error().message;
}

TEST(Url, NamesTheEngineAndWhereItIs) {
  expect_location("sqlite:///data/a.db", Dialect::Sqlite, "data/a.db");
  expect_location("sqlite:////tmp/a.db", Dialect::Sqlite, "/tmp/a.db");
  expect_location("SQLite+pysqlite:///my%20data.db", Dialect::Sqlite, "my data.db");
  expect_location("postgres+psycopg2://u@h/db?sslmode=disable", Dialect::Postgres,
                  "postgresql://u@h/db?sslmode=disable");
  expect_location("postgresql:///db?host=/run/pg", Dialect::Postgres,
                  "postgresql:///db?host=/run/pg");
  EXPECT_EQ(dialect_of_url("mariadb://h/db"), Dialect::Mysql);
  EXPECT_EQ(dialect_of_url("oracle://h/db"), std::nullopt);
}

TEST(Url, ReadsMysqlAddresses) {
  const MysqlAddress full = target_of("mysql://root:p%40ss@db.local:3307/shop?socket=/s").mysql;
  EXPECT_EQ(full.user, "root");
  EXPECT_EQ(full.password, "p@ss");
  EXPECT_EQ(full.host, "db.local");
  EXPECT_EQ(full.port, 3307U);
  EXPECT_EQ(full.database, "shop");
  EXPECT_EQ(full.socket, "/s");
  const MysqlAddress bare = target_of("mariadb://u@/shop?unix_socket=/run/m.sock").mysql;
  EXPECT_FALSE(bare.host || bare.password);
  EXPECT_EQ(bare.socket, "/run/m.sock");
  EXPECT_EQ(target_of("mysql://[::1]:3306/shop").mysql.host, "::1");
}

TEST(Url, RefusesWhatNamesNoDatabase) {
  expect_refused("data.db", "a database URL begins with its engine and ://");
  expect_refused("oracle://secret@h/db", "unknown database 'oracle'");
  expect_refused("sqlite://", "a sqlite URL names its file after three slashes");
  expect_refused("sqlite:///", "a sqlite URL names its file after three slashes");
  expect_refused("sqlite:///a.db?mode=ro", "a sqlite URL takes no parameters");
  expect_refused("mysql://u:secret@h", "the MySQL URL names no database");
  expect_refused("mysql://u:secret@h:99999/db", "invalid port '99999' in the MySQL URL");
  expect_refused("mysql://u:secret@h/db?ssl=1", "unknown parameter 'ssl' in the MySQL URL");
}

TEST(Url, KeepsPasswordsOutOfMessages) {
  const Target target = target_of("postgresql://u:p%40ss@h/db");
  EXPECT_EQ(without_password("bad token \"p%40ss\"; user p@ss", target),
            "bad token \"***\"; user ***");
  EXPECT_EQ(target_of("postgresql:///db?host=/x&password=hunter2").password, "hunter2");
  EXPECT_EQ(without_url_passwords("'--too=mysql://u:pw@h/db' and postgresql://x@y/z?a=b"),
            "'--too=mysql://u:***@h/db' and postgresql://x@y/z?a=b");
}

void expect_double(std::string_view text, double expected) {
  const auto number = parse_double(text);
  ASSERT_TRUE(number.has_value()) << text;
  EXPECT_EQ(*number, expected) << text;
  EXPECT_EQ(std::signbit(*number), std::signbit(expected)) << text;
}

TEST(Values, ParseNumbersExactly) {
  EXPECT_EQ(parse_integer("+7"), 7);
  EXPECT_EQ(parse_integer("-007"), -7);
  EXPECT_EQ(parse_integer("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_integer("1.5"), std::nullopt);
  // SQLite's own reading of this text lands on the double after the nearest.
  expect_double("6.877000000000002", 6.877000000000002);
  expect_double("-87.59553528", -87.59553528);
  expect_double("1.", 1.0);
  expect_double(".5", 0.5);
  expect_double("+3.5e2", 350.0);
  expect_double("-0.0", -0.0);
  expect_double("5e-324", 5e-324);
  expect_double("1e999", HUGE_VAL);
  expect_double("-1e999", -HUGE_VAL);
  expect_double("1e-999", 0.0);
  expect_double("-0.001e-999", -0.0);
  EXPECT_EQ(parse_double("inf"), std::nullopt);
  EXPECT_EQ(parse_double("-nan"), std::nullopt);
}

}  // namespace
}  // namespace morvel::load
