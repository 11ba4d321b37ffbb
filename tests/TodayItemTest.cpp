/*
 * Tests the JSON text form of a widget item. toJSON writes a pretty-printed object of five string
 * members, with the enums as decimal text, and fromJSON reads that text back to an equal item. A
 * parameterised table shows how fromJSON falls back to defaults, field by field or for the whole
 * object, on malformed input.
 */
#include "shared/TodayItem.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(TodayItemTest, TextFormIsAnObjectOfStringsAndRoundTrips) {
    TodayItem item{QStringLiteral("api é"), QString(), QStringLiteral("file:///home/u/api/"),
                   RepositoryAge::antique, RepositoryStatus::notGit};
    const QString json = item.toJSON();
    EXPECT_TRUE(json.contains(QLatin1Char('\n'))); // pretty-printed
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.size(), 5);
    // Enums are stored as quoted decimals: notGit becomes "5" and antique becomes "2" here.
    EXPECT_EQ(object.value(u"status"_s), QJsonValue(QStringLiteral("5")));
    EXPECT_EQ(object.value(u"age"_s), QJsonValue(QStringLiteral("2")));
    EXPECT_EQ(TodayItem::fromJSON(json), item);
}

// One table row holds the input text and the title, status and age that fromJSON should produce
// for it.
struct ParseCase {
    const char* json;
    const char* title;
    RepositoryStatus status;
    RepositoryAge age;
};

class TodayItemParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TodayItemParseTest, MalformedInputGivesDefaults) {
    const ParseCase c = GetParam();
    const TodayItem item = TodayItem::fromJSON(QString::fromUtf8(c.json));
    EXPECT_EQ(item.title, QString::fromUtf8(c.title));
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.age, c.age);
}

// A non-object document gives all defaults. Out-of-range or non-numeric enum text falls back per
// field to ok and fresh: status "-1" with age "1" gives ok and old. A missing title reads as
// empty, as in the last row.
INSTANTIATE_TEST_SUITE_P(
    Table, TodayItemParseTest,
    ::testing::Values(
        ParseCase{"{", "", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{"[]", "", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{"\"text\"", "", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{R"({"title":"a","status":"9","age":"3"})", "a", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{R"({"title":"a","status":"-1","age":"1"})", "a", RepositoryStatus::ok, RepositoryAge::old},
        ParseCase{R"({"title":"a","status":"x"})", "a", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{R"({"title":"a","status":"2","age":"2"})", "a", RepositoryStatus::toCommit,
                  RepositoryAge::antique},
        // A numeric member makes the whole object unusable.
        ParseCase{R"({"title":"a","status":2})", "", RepositoryStatus::ok, RepositoryAge::fresh},
        ParseCase{R"({"status":"3"})", "", RepositoryStatus::working, RepositoryAge::fresh}));
