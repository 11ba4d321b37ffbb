/*
 * Tests MenuBuilder, which fills a tray menu from a registry of scripted repositories: a section
 * per status, in a fixed order, above entries that were already in the menu. outline flattens the
 * menu into one string per top-level action, with header and overflow submenus written inline, and
 * the layout cases compare it against the expected text. Other tests rebuild the same menu,
 * including from inside one of its own actions. They check that old entries stay alive until
 * deferred deletion, stop their timers, leave the menu, and hand each repository over to its
 * newest entry.
 */
#include "app/MenuBuilder.h"
#include "app/UI/RepositoryMenuItem.h"
#include "support/LogCapture.h"
#include "support/app/RecordingTarget.h"
#include "support/app/ScriptedRegistry.h"

#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using S = RepositoryStatus;

// The menu as lines: "# title" for a disabled header, "---" for a separator, "title > a, b" for an
// entry that opens a list of repositories, the title alone for anything else.
QStringList outline(const QMenu& menu) {
    QStringList lines;
    for (QAction* entry : menu.actions()) {
        if (entry->isSeparator()) {
            lines << QStringLiteral("---");
            continue;
        }
        QString line = entry->isEnabled() ? entry->text() : QStringLiteral("# ") + entry->text();
        // A repository entry's own submenu is left out; only header and overflow submenus are
        // expanded, as in "3 more... > c6 [main], c7 [main], c8 [main]".
        if (entry->menu() && !qobject_cast<RepositoryMenuItem*>(entry)) {
            QStringList inner;
            for (QAction* sub : entry->menu()->actions())
                inner << sub->text();
            line += QStringLiteral(" > ") + inner.join(QStringLiteral(", "));
        }
        lines << line;
    }
    return lines;
}

// Numbering starts at 1: names("w", 3) gives w1, w2, w3.
QStringList names(const QString& prefix, int count) {
    QStringList result;
    for (int i = 1; i <= count; ++i)
        result << prefix + QString::number(i);
    return result;
}

// The entry text expected for scripted repositories that show a branch; unavailable and non-Git
// ones show "[]" instead, as in the layouts.
QStringList entries(const QStringList& names) {
    QStringList result;
    for (const QString& name : names)
        result << name + QStringLiteral(" [main]");
    return result;
}

// A tray menu with fixed entries of other tags, filled from a registry of scripted repositories.
class MenuBuilderTest : public ::testing::Test {
protected:
    // Quit carries tag 7, not kTag, so the builder must leave it in place; the QPointers let the
    // tests see that both fixed actions survive rebuilds.
    void SetUp() override {
        m_menu = std::make_unique<QMenu>();
        m_fixedAdd = m_menu->addAction(QStringLiteral("Add more..."));
        m_menu->addSeparator();
        m_fixedQuit = m_menu->addAction(QStringLiteral("Quit"));
        RepositoryMenuItem::setTag(m_fixedQuit, 7);
    }

    // Destroys the menu, then frees entries scheduled for deferred deletion, before the registry
    // and target they refer to go away.
    void TearDown() override {
        m_menu.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void add(const QStringList& names, S status) {
        for (const QString& name : names)
            m_repos.add(name, status);
    }

    // The builder is a temporary: everything it makes lives on in the menu.
    void build() { MenuBuilder(m_menu.get(), &m_repos.registry(), &m_target).build(); }

    // The repository entries of the menu, also those in submenus.
    QList<QPointer<RepositoryMenuItem>> repositoryEntries() const {
        // Looks one submenu level deep; a repository entry is matched before its own submenu could
        // be searched.
        QList<QPointer<RepositoryMenuItem>> found;
        for (QAction* entry : m_menu->actions()) {
            if (auto* item = qobject_cast<RepositoryMenuItem*>(entry))
                found << item;
            else if (entry->menu())
                for (QAction* inner : entry->menu()->actions())
                    if (auto* innerItem = qobject_cast<RepositoryMenuItem*>(inner))
                        found << innerItem;
        }
        return found;
    }

    const QStringList m_fixed = {QStringLiteral("Add more..."), QStringLiteral("---"),
                                 QStringLiteral("Quit")};
    LogCapture m_log;
    ScriptedRegistry m_repos;
    RecordingTarget m_target;
    std::unique_ptr<QMenu> m_menu;
    QPointer<QAction> m_fixedAdd;
    QPointer<QAction> m_fixedQuit;
};

struct LayoutCase {
    const char* name;
    std::vector<std::pair<QStringList, S>> repos;
    // One line per top-level action, since outline folds each submenu into its parent's line.
    QStringList outline; // above the fixed entries
};

class MenuLayoutTest : public MenuBuilderTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MenuLayoutTest, SectionsStandAboveTheFixedEntries) {
    for (const auto& [repoNames, status] : GetParam().repos)
        add(repoNames, status);
    build();
    EXPECT_EQ(outline(*m_menu), GetParam().outline + m_fixed);
    // Exactly the built entries carry the tag.
    const QList<QAction*> actions = m_menu->actions();
    // Because outline has one line per top-level action, its size splits the actions: those above
    // it are built and must carry kTag, the fixed ones below must not.
    for (qsizetype i = 0; i < actions.size(); ++i)
        EXPECT_EQ(RepositoryMenuItem::tag(actions[i]) == RepositoryMenuItem::kTag,
                  i < GetParam().outline.size())
            << i;
}

// Seven entries fit in a section; eight show five plus "3 more..." holding the last three.
// Up-to-date and non-Git repositories all sit in their header's submenu. Names sort without regard
// to case, as Alpha, alpha2, beta.
const LayoutCase kLayouts[] = {
    {"EmptyRegistryAddsNothing", {}, {}},
    {"SevenAreAllListed",
     {{names("w", 7), S::working}},
     QStringList{"# Working On, Just Modified"} + entries(names("w", 7)) + QStringList{"---"}},
    {"EightShowFiveAndAnOverflowOfThree",
     {{names("c", 8), S::toCommit}},
     QStringList{"# Changes to be Committed"} + entries(names("c", 5)) +
         QStringList{"3 more... > c6 [main], c7 [main], c8 [main]", "---"}},
    {"UpToDateAreAllInTheHeadersSubmenu",
     {{names("o", 9), S::ok}},
     {"Up-to-date, Nothing to Commit > " + entries(names("o", 9)).join(", "), "---"}},
    {"SectionsInOrderWithNotGitLast",
     {{{"u"}, S::unavailable},
      {{"n"}, S::notGit},
      {{"o"}, S::ok},
      {{"p"}, S::toPush},
      {{"c"}, S::toCommit},
      {{"w"}, S::working}},
     {"# Working On, Just Modified", "w [main]", "---", "# Changes to be Committed", "c [main]", "---",
      "# Local Commits to Push", "p [main]", "---", "Up-to-date, Nothing to Commit > o [main]", "---",
      "# Working Tree Unavailable", "u []", "---", "Not a Git Repository > n []", "---"}},
    {"NotGitAreAllInTheHeadersSubmenu",
     {{{"n1", "n2"}, S::notGit}},
     {"Not a Git Repository > n1 [], n2 []", "---"}},
    {"NamesInOrderWithoutRegardToCase",
     {{{"beta", "Alpha", "alpha2"}, S::toPush}},
     {"# Local Commits to Push", "Alpha [main]", "alpha2 [main]", "beta [main]", "---"}},
};

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Layouts, MenuLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(MenuBuilderTest, RebuildingLeavesOneCopyAndStopsEveryOldTimer) {
    add(names("w", 3), S::working);
    add(names("p", 8), S::toPush); // 3 in an overflow submenu
    add(names("o", 4), S::ok);     // all 4 in the header's submenu
    build();
    const QStringList first = outline(*m_menu);
    const QList<QPointer<RepositoryMenuItem>> old = repositoryEntries();
    // 3 working, 5 to push plus 3 in the overflow, and 4 up-to-date make 15.
    ASSERT_EQ(old.size(), 15);
    // Entries run their timers while their submenus are open.
    EXPECT_EQ(m_repos.manualClock().pendingTimers(), 0);
    for (const auto& item : old) {
        // Opening each submenu should start one timer per entry on the manual clock.
        emit item->menu()->aboutToShow();
        EXPECT_TRUE(item->hasTimer());
    }
    EXPECT_EQ(m_repos.manualClock().pendingTimers(), 15);

    build();
    EXPECT_EQ(outline(*m_menu), first);
    for (const auto& item : old) {
        ASSERT_TRUE(item); // deleted later, as it may be the sender of the action that rebuilds
        EXPECT_FALSE(item->hasTimer()) << item->text().toStdString();
        EXPECT_FALSE(m_menu->actions().contains(item.data()));
        // An old entry's submenu opened again (still on screen as the rebuild happens) stays still.
        emit item->menu()->aboutToShow();
        EXPECT_FALSE(item->hasTimer());
    }
    EXPECT_EQ(m_repos.manualClock().pendingTimers(), 0);
    // Each repository reports to its newest entry.
    for (const auto& item : repositoryEntries()) {
        // After the rebuild, the delegate of each repository must be the new entry, not an old
        // one.
        const auto repo = m_repos.registry().repository(*RepositoryMenuItem::representedObject(item));
        EXPECT_EQ(repo->delegate(), item.data());
    }

    // Only now are the old entries freed; the fixed actions and the outline are unchanged.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& item : old)
        EXPECT_FALSE(item);
    EXPECT_TRUE(m_fixedAdd);
    EXPECT_TRUE(m_fixedQuit);
    EXPECT_EQ(outline(*m_menu), first);
}

TEST_F(MenuBuilderTest, RemovedRepositoryLeavesItsSectionAtTheNextBuild) {
    m_repos.add(QStringLiteral("api"), S::toCommit);
    m_repos.add(QStringLiteral("web"), S::toPush);
    build();
    m_repos.registry().deleteWithName(QStringLiteral("api"));
    build();
    // The whole "Changes to be Committed" section goes, header and separator included.
    EXPECT_EQ(outline(*m_menu), QStringList({"# Local Commits to Push", "web [main]", "---"}) + m_fixed);
}

TEST_F(MenuBuilderTest, RebuildFromAnActionOfTheMenuItselfIsSafe) {
    m_repos.add(QStringLiteral("api"), S::toCommit);
    QMenu* menu = m_menu.get();
    RepositoriesController* registry = &m_repos.registry();
    // As the controller does on "Remove reference": remove, then rebuild while the sender still emits.
    build();
    // Index 1, because index 0 is the section's disabled header.
    auto* item = qobject_cast<RepositoryMenuItem*>(menu->actions().at(1));
    ASSERT_TRUE(item);
    QAction* remove = item->filledSubmenu()->actions().last();
    QObject::connect(remove, &QAction::triggered, [menu, registry, this] {
        registry->deleteWithName(QStringLiteral("api"));
        MenuBuilder(menu, registry, &m_target).build();
    });
    // Trigger runs the handlers synchronously: the builder's own handler, connected during build,
    // reports the removal to the target, and then the lambda rebuilds while the signal is still
    // being emitted.
    remove->trigger();
    EXPECT_EQ(m_target.removed, QStringList{"api"});
    EXPECT_EQ(outline(*m_menu), m_fixed);
    // Freeing the deferred deletions afterwards leaves the menu as it was.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(outline(*m_menu), m_fixed);
}

} // namespace
