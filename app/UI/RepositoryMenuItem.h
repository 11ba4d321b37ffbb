#pragma once

#include "app/RepositoryDelegate.h"
#include "shared/RepositoryStatus.h"

#include <QAction>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Clock;
class OneShotTimer;
class QMenu;
class Repository;

// The menu entry of one repository: its status image and "name [branch]", with a submenu to open it,
// see when it last changed and remove it. It stays current as its repository's delegate, and while its
// submenu is open a 30-second timer moves the relative time on (the texts are brought up to date as it
// opens): hundreds of entries sitting in a closed menu cost nothing.
//
// Menu entries carry two properties the application reads back from a sender: the tag (kTag on every
// top-level entry a menu build inserts) and the represented object (the repository's name). tag() and
// representedObject() read them from any QAction.
//
// Main thread only, like every menu.
class RepositoryMenuItem : public QAction, public RepositoryDelegate {
    Q_OBJECT

public:
    static constexpr int kTag = 101;
    static constexpr std::chrono::milliseconds kRefreshInterval{30 * 1000};

    // `action` and `deleteAction` are slots of `target` as SLOT() spells them, taking no argument or
    // the triggered(bool) flag. The entry and its "Open in <client>..." entry trigger `action`,
    // "Remove reference" triggers `deleteAction`; each sender's represented object is the name.
    // The entry's timer runs on the repository's clock.
    RepositoryMenuItem(const std::shared_ptr<Repository>& repo, QObject* target, const char* action,
                       const char* deleteAction, QObject* parent = nullptr);
    ~RepositoryMenuItem() override;

    void didUpdateRepository(Repository* repository) override;
    // Image, title, date and relative time from the repository; the submenu's entries stay as built.
    // The image is set again only when the status or the glyph colour changes.
    void updateMenu(const Repository& repo);
    // The glyph colour is the one that reads on the menu the entry is in (its palette's background),
    // which need not follow the desktop's light or dark preference: to be called when that palette
    // changes.
    void refreshImage();
    // The submenu with its entries, made now if it never opened yet.
    QMenu* filledSubmenu();
    // Cancels the pending refresh, now and whenever the submenu opens again; the entry then refreshes
    // only through its repository's reports.
    void stopTimer();
    bool hasTimer() const { return m_timer != nullptr; }

    // "3 hours ago" and the like: the largest whole calendar unit from `from` to `to`.
    static QString agoText(const QDateTime& from, const QDateTime& to);
    // The locale's short date and medium time (the time with seconds, without zone).
    static QString dateText(const QDateTime& date);

    static int tag(const QObject* entry);
    static void setTag(QAction* entry, int tag);
    // The name an entry stands for; nothing when `sender` is not a menu entry or carries no string.
    static std::optional<QString> representedObject(const QObject* sender);
    static void setRepresentedObject(QAction* entry, const QString& name);

public slots:
    void onTimer();
    void didOpenInFinder();
    void didOpenInTerminal();

private:
    void buildSubmenu(const Repository& repo);
    void scheduleTimer();
    // The submenu opens: dates up to now, and the timer runs until it closes.
    void submenuShown();
    void showImage(RepositoryStatus status);
    // The date and relative time: again when the date changed, or when `timeMoved` (the timer).
    void showDates(const QDateTime& modified, bool timeMoved);

    std::unique_ptr<OneShotTimer> m_timer;
    std::weak_ptr<Repository> m_repo;
    // Owned by the submenu.
    QPointer<QAction> m_dateItem;
    QPointer<QAction> m_agoItem;
    Clock* m_clock;
    // What the image shows, so unchanged reports draw nothing.
    std::optional<std::pair<RepositoryStatus, bool>> m_imageShows;
    std::optional<QDateTime> m_datesShow;
    // A QAction does not own its menu; this entry does.
    std::unique_ptr<QMenu> m_submenu;
    bool m_filled = false;
    // Where the submenu's actions go, kept until it is filled.
    QPointer<QObject> m_target;
    const char* m_action = nullptr;
    const char* m_deleteAction = nullptr;
    bool m_stopped = false;
};
