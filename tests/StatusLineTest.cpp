/*
 * Tests StatusLine, which summarises an aggregate status and named repository entries as text,
 * either as a one-line JSON object for Waybar or as a plain line. A table of cases pins the class,
 * alt, text, tooltip, percentage and plain line for each aggregate state. A last test feeds a name
 * holding quotes, non-ASCII, markup and a newline.
 */
#include "app/StatusLine.h"

#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Format = StatusLine::Format;
using Entry = StatusLine::Entry;

// Parses the Waybar output; a parse failure is reported with the raw text, and the empty object Qt
// gives for it then fails the field checks.
QJsonObject waybar(const StatusLine& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.text(Format::waybar).toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.text(Format::waybar).toStdString();
    return document.object();
}

struct Case {
    const char* label;
    StatusLine line;
    QString className;
    QString text;
    QString tooltip;
    int percentage;
    QString plain;
};

// Lets GoogleTest name each table row by its label.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class StatusLineStatesTest : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(StatusLineStatesTest, WritesEachAggregateStateForWaybarAndAsALine) {
    const Case& c = GetParam();
    const QJsonObject object = waybar(c.line);
    EXPECT_EQ(object.value(QStringLiteral("class")).toString(), c.className);
    EXPECT_EQ(object.value(QStringLiteral("alt")).toString(), c.className);
    EXPECT_EQ(object.value(QStringLiteral("text")).toString(), c.text);
    EXPECT_EQ(object.value(QStringLiteral("tooltip")).toString(), c.tooltip);
    ASSERT_TRUE(object.value(QStringLiteral("percentage")).isDouble());
    EXPECT_EQ(object.value(QStringLiteral("percentage")).toInt(), c.percentage);
    EXPECT_FALSE(c.line.text(Format::waybar).contains(QLatin1Char('\n')));
    EXPECT_EQ(c.line.text(Format::line), c.plain);
}

// The third argument is the total: one counted entry of three gives 33 percent, three of four give
// 75, and the ok row's 0 is because working and error are not counted.
INSTANTIATE_TEST_SUITE_P(
    States, StatusLineStatesTest,
    ::testing::Values(
        Case{"stopped", StatusLine(), "stopped", "-", "Trelling is not running", 0, "stopped"},
        Case{"nothing registered", StatusLine(RepositoryStatus::ok, {}, 0), "ok", "0",
             "Nothing to commit or push", 0, "ok 0"},
        // Working and broken repositories are not counted, as in the tray.
        Case{"ok",
             StatusLine(RepositoryStatus::ok,
                        {{"api", RepositoryStatus::working}, {"web", RepositoryStatus::error}}, 3),
             "ok", "0", "Nothing to commit or push", 0, "ok 0"},
        Case{"toPush", StatusLine(RepositoryStatus::toPush, {{"web", RepositoryStatus::toPush}}, 3), "toPush",
             "1", "web: to push", 33, "toPush 1: web"},
        // Most urgent first, then by name whatever its case.
        Case{"toCommit",
             StatusLine(RepositoryStatus::toCommit,
                        {{"web", RepositoryStatus::toPush},
                         {"tools", RepositoryStatus::toCommit},
                         {"Api", RepositoryStatus::toCommit}},
                        4),
             "toCommit", "3", "Api: to commit\ntools: to commit\nweb: to push", 75,
             "toCommit 3: Api, tools, web"}));

// The tooltip escapes & and < > but leaves quotes alone, while the plain line writes the newline
// as the two characters \n.
TEST(StatusLineTest, NamesSurviveQuotesNonAsciiMarkupAndControlCharacters) {
    const QString name = QStringLiteral("it's \"Grüße\" & <b>日本\n2");
    const StatusLine line(RepositoryStatus::toCommit, {{name, RepositoryStatus::toCommit}}, 1);
    // Waybar reads the tooltip as markup: the name comes back once the markup is read.
    EXPECT_EQ(waybar(line).value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("it's \"Grüße\" &amp; &lt;b&gt;日本\n2: to commit"));
    // One line whatever the name holds; the newline is written escaped.
    EXPECT_EQ(line.text(Format::line), QStringLiteral("toCommit 1: it's \"Grüße\" & <b>日本\\n2"));
}
