#include "app/AddCommand.h"

#include "app/RepositoriesController.h"
#include "platform/Alerts.h"
#include "platform/Bookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

void AddCommand::run(RepositoriesController* repos, std::function<void()> completion) {
    QPointer<RepositoriesController> registry(repos);
    m_services.alerts->chooseDirectories(
        QStringLiteral("Choose the repositories to watch"), repos,
        [registry, completion = std::move(completion)](std::optional<QStringList> chosen) {
            if (!chosen || !registry)
                return;
            for (const QString& directory : *chosen) {
                const QString name = QFileInfo(QDir::cleanPath(directory)).fileName();
                // Any folder is taken, git or not: its status then says what it is.
                if (const auto bookmark = Bookmark::create(directory))
                    registry->addRepositoryWithName(name, *bookmark);
            }
            if (completion)
                completion();
        });
}
