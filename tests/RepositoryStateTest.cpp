#include "shared/RepositoryAge.h"
#include "shared/RepositoryStatus.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(RepositoryStatusTest, RawValuesRoundTripAndOutOfRangeYieldsNothing) {
    const std::vector<std::pair<int, QString>> cases = {
        {0, "ok"},          {1, "toPush"}, {2, "toCommit"}, {3, "working"},
        {4, "unavailable"}, {5, "notGit"}, {6, "error"},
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
    EXPECT_EQ(qHash(RepositoryStatus::notGit), 5u);
    QSet<RepositoryStatus> set{RepositoryStatus::ok, RepositoryStatus::ok, RepositoryStatus::error};
    EXPECT_EQ(set.size(), 2);
}

TEST(RepositoryAgeTest, RawValuesTextsAndOrdering) {
    const std::vector<std::pair<int, QString>> cases = {{0, "fresh"}, {1, "old"}, {2, "antique"}};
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
