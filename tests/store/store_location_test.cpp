// MinutrixStore's text: which kind of store it names, and the password that no log line or error
// text may show, in the forms libpq reads.
#include "store/store_location.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

struct LocationCase {
  const char* name;
  const char* connection;
  bool server;
  const char* password;
};

class StoreLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(StoreLocationTest, KindAndPasswordAreReadAsLibpqReadsThem) {
  const LocationCase& c = GetParam();
  EXPECT_EQ(store::IsServerStore(c.connection), c.server);
  EXPECT_EQ(store::PasswordOf(c.connection), c.password);
  const std::string shown = store::WithoutPassword(c.connection, c.connection);
  if (*c.password != '\0') {
    EXPECT_EQ(shown.find(c.password), std::string::npos) << shown;
    EXPECT_NE(shown.find("********"), std::string::npos) << shown;
  } else {
    EXPECT_EQ(shown, c.connection);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StoreLocationTest,
    ::testing::Values(
        LocationCase{"UriWithPassword", "postgresql://minutrix:s3cret@db.school:5432/minutrix",
                     true, "s3cret"},
        LocationCase{"UriShortScheme", "postgres://db.school/minutrix", true, ""},
        LocationCase{"UriPercentEncoded", "postgresql://filter:p%40ss@127.0.0.1/m", true, "p@ss"},
        LocationCase{"UriPasswordInQuery",
                     "postgresql://127.0.0.1/m?user=filter&password=q1w2&sslmode=verify-full", true,
                     "q1w2"},
        LocationCase{"KeyValueWords", "host=db.school dbname=minutrix user=filter password=xyz9",
                     true, "xyz9"},
        LocationCase{"KeyValueQuoted", "host=/run/pg dbname=m password = 'a b\\'c'", true, "a b'c"},
        LocationCase{"DataSourceFile", "Data Source=Z:\\srv\\UserTimesDB.mdb;", false, ""},
        LocationCase{"DataSourceWithPassword", "Data Source=Z:\\srv\\x.mdb;PASSWORD=pw7;", false,
                     "pw7"},
        LocationCase{"Empty", "", false, ""}),
    test_support::ByName{});

TEST(StoreLocationTextTest, APasswordIsHiddenInAnyTextThatQuotesIt) {
  const std::string connection = "postgresql://filter:p%40ss@db/m";
  EXPECT_EQ(store::WithoutPassword("could not connect: password p@ss rejected", connection),
            "could not connect: password ******** rejected");
  EXPECT_EQ(store::WithoutPassword(connection, connection), "postgresql://filter:********@db/m");
  EXPECT_EQ(store::WithoutPassword("no password here", "host=db dbname=m"), "no password here");
}

TEST(StoreLocationTextTest, OnlyAllowLetsRequestsThroughWhileTheStoreIsDown) {
  EXPECT_EQ(store::ParseStoreDownPolicy("allow"), store::StoreDownPolicy::kAllow);
  EXPECT_EQ(store::ParseStoreDownPolicy(" ALLOW "), store::StoreDownPolicy::kAllow);
  for (const char* other : {"", "refuse", "yes", "allowed", "1"}) {
    EXPECT_EQ(store::ParseStoreDownPolicy(other), store::StoreDownPolicy::kRefuse) << other;
  }
}

}  // namespace
