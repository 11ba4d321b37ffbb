/*
 * Builds the tray menu's repository part on each refresh: build() removes the entries of the
 * previous build through cleanAll(), collects new ones section by section into m_items with
 * addSection(), and inserts them all in one call above the first remaining entry. Headers,
 * separators and submenu entries are tagged by newEntry and newSubmenuEntry so the next build
 * finds them; untagged entries stay. Within a section repositories are ordered by a case-folded,
 * normalized key compared in code point order, and inMenuOrder() applies the same order across
 * sections so callers can list repositories as the menu does.
 */
#include "app/MenuBuilder.h"

#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "platform/MainThread.h"

#include <QMenu>

#include <algorithm>
#include <vector>

namespace {

// UTF-16 code units in the order of the code points they encode: a surrogate (a character beyond
// U+FFFF) sorts after U+E000..U+FFFF rather than before.
char16_t inCodePointOrder(char16_t unit) {
    // Shifts U+E000..U+FFFF down by 0x800 and surrogates up by 0x2000: 0xE000 becomes 0xD800 and
    // 0xFFFF becomes 0xF7FF, while 0xD800 becomes 0xF800 and 0xDFFF becomes 0xFFFF, so every
    // surrogate compares above them.
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    if (unit >= 0xD800)
        return char16_t(unit + 0x2000);
    return unit;
}

bool lessByCodePoint(const QString& a, const QString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](QChar x, QChar y) {
        return inCodePointOrder(x.unicode()) < inCodePointOrder(y.unicode());
    });
}

// Names are listed without regard to case, one spelling of a character being one place in the order.
QString sortKey(const QString& name) {
    // Lowercasing then composing makes É typed as one character, or as E followed by an accent,
    // the same key.
    return name.toLower().normalized(QString::NormalizationForm_C);
}

// An entry the builder made goes when its owner goes: a section's submenu owns the entry that opens
// it along with the repository entries in it; any other entry (a repository entry with its own
// submenu, a header, a separator) is its own owner.
QObject* ownerOf(QAction* entry) {
    QMenu* submenu = entry->menu();
    // A submenu entry whose parent is its own submenu is freed by deleting the submenu, which also
    // frees the repository entries parented to it.
    return submenu && entry->parent() == submenu ? static_cast<QObject*>(submenu) : entry;
}

// The sections, top to bottom.
constexpr RepositoryStatus kSectionOrder[] = {
    RepositoryStatus::working, RepositoryStatus::toCommit,    RepositoryStatus::toPush, RepositoryStatus::ok,
    RepositoryStatus::error,   RepositoryStatus::unavailable, RepositoryStatus::notGit};

int sectionRank(RepositoryStatus status) {
    const auto found = std::find(std::begin(kSectionOrder), std::end(kSectionOrder), status);
    // A status missing from kSectionOrder gets the array's length, 7, and so sorts after every
    // section.
    return int(found - std::begin(kSectionOrder));
}

void stopTimers(QAction* entry) {
    if (auto* item = qobject_cast<RepositoryMenuItem*>(entry))
        item->stopTimer();
    if (QMenu* submenu = entry->menu())
        for (QAction* inner : submenu->actions())
            if (auto* item = qobject_cast<RepositoryMenuItem*>(inner))
                item->stopTimer();
}

} // namespace

MenuBuilder::MenuBuilder(QMenu* theMenu, RepositoriesController* ctrl, QObject* target, const char* action,
                         const char* deleteAction)
    : m_theMenu(theMenu), m_ctrl(ctrl), m_target(target), m_action(action), m_deleteAction(deleteAction) {}

void MenuBuilder::build() {
    MainThread::assertCurrent();
    if (!m_theMenu)
        return;
    // After cleanAll the old entries are already out of the menu, so actions() at the end starts
    // at the first entry with another tag, or is empty and the new entries are appended.
    cleanAll();
    m_items.clear();
    addSection(QStringLiteral("Working On, Just Modified"), RepositoryStatus::working, false);
    addSection(QStringLiteral("Changes to be Committed"), RepositoryStatus::toCommit, false);
    addSection(QStringLiteral("Local Commits to Push"), RepositoryStatus::toPush, false);
    addSection(QStringLiteral("Up-to-date, Nothing to Commit"), RepositoryStatus::ok, true);
    addSection(QStringLiteral("Error"), RepositoryStatus::error, false);
    addSection(QStringLiteral("Working Tree Unavailable"), RepositoryStatus::unavailable, false);
    // Listed so that a folder added by mistake can be removed again.
    addSection(QStringLiteral("Not a Git Repository"), RepositoryStatus::notGit, true);
    // Above the first fixed entry, in order.
    m_theMenu->insertActions(m_theMenu->actions().value(0, nullptr), m_items);
}

QList<std::shared_ptr<Repository>>
MenuBuilder::inMenuOrder(const QList<std::shared_ptr<Repository>>& repositories) {
    struct Listed {
        int rank;
        QString key;
        std::shared_ptr<Repository> repo;
    };
    std::vector<Listed> listed;
    for (const auto& repo : repositories)
        listed.push_back({sectionRank(repo->status()), sortKey(repo->name()), repo});
    // stable_sort keeps repositories with the same section and key in the order they were given.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return a.rank != b.rank ? a.rank < b.rank : lessByCodePoint(a.key, b.key);
    });
    QList<std::shared_ptr<Repository>> ordered;
    for (const Listed& entry : listed)
        ordered.append(entry.repo);
    return ordered;
}

void MenuBuilder::cleanAll() {
    MainThread::assertCurrent();
    if (!m_theMenu)
        return;
    const QList<QAction*> entries = m_theMenu->actions();
    for (QAction* entry : entries) {
        // Only tagged top-level entries go; entries inside submenus go with their owner.
        if (RepositoryMenuItem::tag(entry) != RepositoryMenuItem::kTag)
            continue;
        stopTimers(entry);
        // removeAction takes effect at once, so a later actions() call no longer sees the entry
        // even before it is deleted.
        m_theMenu->removeAction(entry);
        ownerOf(entry)->deleteLater();
    }
}

void MenuBuilder::addSection(const QString& title, RepositoryStatus status, bool collapsed) {
    if (!m_theMenu || !m_ctrl)
        return;
    struct Listed {
        QString key;
        RepositoriesController::RepositoryPtr repo;
    };
    std::vector<Listed> listed;
    for (const RepositoriesController::RepositoryPtr& repo : m_ctrl->repos())
        if (repo->status() == status)
            listed.push_back({sortKey(repo->name()), repo});
    if (listed.empty())
        return;
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return lessByCodePoint(a.key, b.key); });

    const auto addEntries = [this, &listed](QWidget* menu, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            menu->addAction(new RepositoryMenuItem(listed[i].repo, m_target, m_action, m_deleteAction, menu));
    };

    // A collapsed section is a single submenu named by the title, with no header and no limit.
    if (collapsed) {
        QMenu* submenu = newSubmenuEntry(title);
        addEntries(submenu, 0, listed.size());
        m_items.append(submenu->menuAction());
    } else {
        QAction* header = newEntry(title);
        header->setEnabled(false);
        m_items.append(header);
        // For example, 7 repositories are all listed; 8 show 5 here and put 3 under a "3 more..."
        // submenu.
        const size_t shown =
            listed.size() <= size_t(kListedLimit) ? listed.size() : size_t(kShownBeforeOverflow);
        for (size_t i = 0; i < shown; ++i)
            m_items.append(
                new RepositoryMenuItem(listed[i].repo, m_target, m_action, m_deleteAction, m_theMenu));
        if (shown < listed.size()) {
            QMenu* overflow =
                newSubmenuEntry(QString::number(listed.size() - shown) + QStringLiteral(" more..."));
            addEntries(overflow, shown, listed.size());
            m_items.append(overflow->menuAction());
        }
    }
    // Every non-empty section ends with a separator, so the last one sits just above the fixed
    // entries.
    QAction* separator = newEntry(QString());
    separator->setSeparator(true);
    m_items.append(separator);
}

QAction* MenuBuilder::newEntry(const QString& title) {
    auto* entry = new QAction(title, m_theMenu);
    RepositoryMenuItem::setTag(entry, RepositoryMenuItem::kTag);
    return entry;
}

QMenu* MenuBuilder::newSubmenuEntry(const QString& title) {
    // The submenu's own entry opens it, and goes with it.
    auto* submenu = new QMenu(title, m_theMenu);
    RepositoryMenuItem::setTag(submenu->menuAction(), RepositoryMenuItem::kTag);
    return submenu;
}
