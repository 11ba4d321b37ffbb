/*
 * Checks the shared list of widget items in a private XDG home. setItems writes the list into the
 * suite's JSON file under config/Trelling, and getItems reads it back in order. An array holding
 * any non-string element yields an empty list, while strings that fail to parse still give one
 * default item each.
 */
#include "shared/TodayData.h"
#include "platform/UserDefaults.h"
#include "shared/Deployment.h"
#include "support/ScopedXdgHome.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(TodayDataTest, PublishedItemsAreReadBackInOrderFromTheSharedSuiteFile) {
    ScopedXdgHome home;
    const QList<TodayItem> items = {
        {QStringLiteral("api"), QString(), QStringLiteral("file:///w/api/"), RepositoryAge::old,
         RepositoryStatus::toCommit},
        {QStringLiteral("web"), QString(), QString(), RepositoryAge::fresh, RepositoryStatus::notGit},
    };
    TodayData::setItems(items);
    // The file is named after the group suite identifier, which pins where both readers and
    // writers find it.
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/config/Trelling/") + Deployment::groupSuite +
                              QStringLiteral(".json")));
    EXPECT_EQ(TodayData::getItems(), items);

    // An empty list is published as an empty array, never as a missing key.
    TodayData::setItems({});
    EXPECT_EQ(TodayData::getUd()->array(TodayData::kItemsKey), QVariantList());
    EXPECT_TRUE(TodayData::getItems().isEmpty());
}

TEST(TodayDataTest, ANonStringElementDiscardsTheWholeList) {
    ScopedXdgHome home;
    TodayItem api;
    api.title = QStringLiteral("api");
    // The middle element is the integer 7, so the whole list is rejected even though the first
    // entry is valid.
    TodayData::getUd()->set(TodayData::kItemsKey, QVariantList{api.toJSON(), 7, QStringLiteral("{")});
    EXPECT_TRUE(TodayData::getItems().isEmpty());

    // Both strings are unparsable as objects, but they are strings, so each becomes a default item
    // rather than being dropped.
    TodayData::getUd()->set(TodayData::kItemsKey, QVariantList{QStringLiteral("{"), QStringLiteral("[]")});
    const QList<TodayItem> defaults = TodayData::getItems();
    ASSERT_EQ(defaults.size(), 2);
    EXPECT_EQ(defaults[0], TodayItem());
    EXPECT_EQ(defaults[1], TodayItem());
}
