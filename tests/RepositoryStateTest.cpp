/*
 * Checks the two shared enumerations: RepositoryStatus and RepositoryAge convert to and from raw
 * integers, name themselves through toString, compare in raw-value order and hash to their raw
 * value. Integers outside the defined range, on either side, must give an empty optional.
 */
#include "shared/RepositoryAge.h"
#include "shared/RepositoryStatus.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Raw values 0 through 6 cover every status; -1, 7 and 100 probe just below, just above and far
// past that range.
TEST(RepositoryStatusTest, RawValuesRoundTripAndOutOfRangeYieldsNothing) {
    const std::vector<std::pair<int, QString>> cases = {
        {0, u"ok"_s},          {1, u"toPush"_s}, {2, u"toCommit"_s}, {3, u"working"_s},
        {4, u"unavailable"_s}, {5, u"notGit"_s}, {6, u"error"_s},
    };
    for (const auto& [raw, text] : cases) {
        const auto status = fromRawValue<RepositoryStatus>(raw);
        ASSERT_TRUE(status.has_value()) << raw;
        EXPECT_EQ(rawValue(*status), raw);
        EXPECT_EQ(toString(*status), text);
    }
    for (int raw : {-1, 7, 100})
        EXPECT_FALSE(fromRawValue<RepositoryStatus>(raw).has_value()) << raw;
}

TEST(RepositoryStatusTest, OrderedByRawValueAndHashedByIt) {
    EXPECT_LT(RepositoryStatus::ok, RepositoryStatus::toPush);
    EXPECT_GT(RepositoryStatus::toCommit, RepositoryStatus::toPush);
    EXPECT_GE(RepositoryStatus::error, RepositoryStatus::notGit);
    EXPECT_LE(RepositoryStatus::working, RepositoryStatus::working);
    // qHash returns the raw value itself, so notGit hashes to 5, and a QSet given ok twice and
    // error once keeps two elements.
    EXPECT_EQ(qHash(RepositoryStatus::notGit), 5u);
    QSet<RepositoryStatus> set{RepositoryStatus::ok, RepositoryStatus::ok, RepositoryStatus::error};
    EXPECT_EQ(set.size(), 2);
}

TEST(RepositoryAgeTest, RawValuesTextsAndOrdering) {
    const std::vector<std::pair<int, QString>> cases = {{0, u"fresh"_s}, {1, u"old"_s}, {2, u"antique"_s}};
    for (const auto& [raw, text] : cases) {
        const auto age = fromRawValue<RepositoryAge>(raw);
        ASSERT_TRUE(age.has_value()) << raw;
        EXPECT_EQ(toString(*age), text);
        EXPECT_EQ(qHash(*age), size_t(raw));
    }
    EXPECT_FALSE(fromRawValue<RepositoryAge>(-1).has_value());
    EXPECT_FALSE(fromRawValue<RepositoryAge>(3).has_value());
    EXPECT_LT(RepositoryAge::fresh, RepositoryAge::old);
    EXPECT_GT(RepositoryAge::antique, RepositoryAge::old);
}
