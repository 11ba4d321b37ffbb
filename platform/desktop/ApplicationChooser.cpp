/*
 * Builds a dialog that lists the desktop applications scanned once at construction, filtered by
 * category unless "Show all" is checked. Each row carries the entry's file path and id in item
 * data roles. fill rebuilds the rows on each toggle and keeps the previous selection when its id
 * is still shown. Choose stays disabled while no row is current, and the Other... button ends the
 * dialog with kOther, a result code separate from accept and reject.
 */
#include "platform/desktop/ApplicationChooser.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Item data roles: selectedPath returns the path role, while selection and shownIds compare the id
// role.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;

// An empty name gets the generic executable icon, an absolute path loads that image file, and any
// other name is looked up in the icon theme with the same fallback.
QIcon iconFor(const QString& icon) {
    if (icon.isEmpty())
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (icon.startsWith(u'/'))
        return QIcon(icon);
    return QIcon::fromTheme(icon, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}
} // namespace

ApplicationChooser::ApplicationChooser(const QString& title, const QString& category, QWidget* parent)
    : QDialog(parent), m_category(category), m_applications(InstalledApplications::scan()),
      m_list(new QListWidget(this)), m_showAll(new QCheckBox(QStringLiteral("Show all applications"), this)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(title, this));
    m_list->setIconSize(QSize(24, 24));
    m_list->setMinimumSize(360, 300);
    layout->addWidget(m_list);
    layout->addWidget(m_showAll);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* other = buttons->addButton(QStringLiteral("Other..."), QDialogButtonBox::ResetRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_choose = buttons->addButton(QStringLiteral("Choose"), QDialogButtonBox::AcceptRole);
    m_choose->setDefault(true);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // exec then returns 2, which is neither QDialog::Accepted (1) nor QDialog::Rejected (0).
    connect(other, &QPushButton::clicked, this, [this] { done(kOther); });
    connect(m_showAll, &QCheckBox::toggled, this, &ApplicationChooser::fill);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current) { m_choose->setEnabled(current != nullptr); });
    // Must run after m_choose is assigned, since fill enables or disables that button.
    fill();
}

void ApplicationChooser::fill() {
    const QString selected =
        m_list->currentItem() ? m_list->currentItem()->data(kIdRole).toString() : QString();
    m_list->clear();
    for (const auto& application : m_applications) {
        if (!m_showAll->isChecked() && !application.categories.contains(m_category))
            continue;
        auto* item = new QListWidgetItem(iconFor(application.icon), application.name, m_list);
        item->setData(kPathRole, application.filePath);
        item->setData(kIdRole, application.id);
        item->setToolTip(application.filePath);
    }
    // A selection whose row is now filtered out is dropped, which leaves Choose disabled.
    if (selected.isEmpty() || !selectId(selected))
        m_list->setCurrentItem(nullptr);
    m_choose->setEnabled(m_list->currentItem() != nullptr);
}

QStringList ApplicationChooser::shownIds() const {
    QStringList ids;
    for (int row = 0; row < m_list->count(); ++row)
        ids << m_list->item(row)->data(kIdRole).toString();
    return ids;
}

void ApplicationChooser::setShowAll(bool all) {
    m_showAll->setChecked(all);
}

bool ApplicationChooser::selectId(const QString& id) {
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(kIdRole).toString() == id) {
            m_list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

QString ApplicationChooser::selectedPath() const {
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(kPathRole).toString() : QString();
}
