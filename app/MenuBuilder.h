#pragma once

#include "shared/RepositoryStatus.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class RepositoriesController;
class Repository;

// Fills the top of the tray menu with the repositories, grouped into sections by status, above the
// menu's fixed entries. One builder serves one refresh: each build first takes out every top-level
// entry tagged RepositoryMenuItem::kTag (so fixed entries must carry another tag), then inserts new ones.
//
// Main thread only.
class MenuBuilder {
public:
    // A listed section shows all its repositories up to this many...
    static constexpr int kListedLimit = 7;
    // ...and beyond it this many, with the rest under one overflow entry.
    static constexpr int kShownBeforeOverflow = 5;

    // `action` and `deleteAction` are the slots of `target` that the repository entries trigger
    // (see RepositoryMenuItem).
    MenuBuilder(QMenu* theMenu, RepositoriesController* ctrl, QObject* target,
                const char* action = SLOT(didPressRepo()),
                const char* deleteAction = SLOT(didPressEliminaRepo()));

    void build();
    // Removes the entries of earlier builds, stopping their timers at once; the entries themselves are
    // deleted later, since one of them may be the sender of the action that led here.
    void cleanAll();
    // Appends one section's entries to items(): header, repository entries (or, collapsed, a header
    // that opens them all), an overflow entry when needed, and a separator. Nothing for no repository.
    void addSection(const QString& title, RepositoryStatus status, bool collapsed);

    // The repositories in the order the menu lists them: by section, then by name. Repositories of no
    // section (none today) come last.
    static QList<std::shared_ptr<Repository>>
    inMenuOrder(const QList<std::shared_ptr<Repository>>& repositories);

    // The top-level entries of this build, in menu order.
    const QList<QAction*>& items() const { return m_items; }

private:
    QAction* newEntry(const QString& title);
    QMenu* newSubmenuEntry(const QString& title);

    const QPointer<QMenu> m_theMenu;
    RepositoriesController* const m_ctrl;
    const QPointer<QObject> m_target;
    const char* const m_action;
    const char* const m_deleteAction;
    QList<QAction*> m_items;
};
