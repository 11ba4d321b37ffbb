#pragma once

#include "platform/desktop/InstalledApplications.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;

// Lists the installed applications of one category (RevisionControl, TerminalEmulator) with their
// icons, with a switch to show every application and a way out to any file ("Other..."). Accepted,
// the chosen entry's file is selectedPath(); "Other..." ends the dialog with the result kOther.
class ApplicationChooser : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOther = 2;

    ApplicationChooser(const QString& title, const QString& category, QWidget* parent = nullptr);

    // Ids of the rows shown, in their order.
    QStringList shownIds() const;
    void setShowAll(bool all);
    // Selects the row of an id; false when it is not shown.
    bool selectId(const QString& id);
    QString selectedPath() const;

private:
    void fill();

    QString m_category;
    QList<InstalledApplications::Application> m_applications;
    QListWidget* m_list;
    QCheckBox* m_showAll;
    QPushButton* m_choose;
};
