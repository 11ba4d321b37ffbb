#include "platform/desktop/MoveOffer.h"

#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool isInside(const QString& path, const QString& folder) {
    const QFileInfo info(folder);
    const QString resolved = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(folder);
    return path.startsWith(resolved + u'/');
}

// Runnable by whoever may read it, as the downloaded image was meant to be.
bool makeExecutable(const QString& path) {
    QFile::Permissions permissions = QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup)
        permissions |= QFile::ExeGroup;
    if (permissions & QFile::ReadOther)
        permissions |= QFile::ExeOther;
    return QFile::setPermissions(path, permissions);
}

QString errorText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Moves `from` onto `to`, replacing an older copy there. Across file systems the copy is made beside
// the destination and put in place at once, so a failed copy never leaves half an image behind.
bool moveFile(const QString& from, const QString& to, QString* error) {
    if (!QDir().mkpath(QFileInfo(to).path())) {
        *error = QStringLiteral("cannot create %1").arg(QFileInfo(to).path());
        return false;
    }
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        // A renamed file keeps its mode; this only matters for an image started some other way.
        makeExecutable(to);
        return true;
    }
    if (errno != EXDEV) {
        *error = errorText();
        return false;
    }
    const QString part =
        QFileInfo(to).path() + QStringLiteral("/.") + QFileInfo(to).fileName() + QStringLiteral(".part");
    QFile::remove(part);
    QFile source(from);
    if (!source.copy(part)) {
        *error = source.errorString();
        QFile::remove(part);
        return false;
    }
    if (!makeExecutable(part)) {
        *error = QStringLiteral("cannot make the copy executable");
        QFile::remove(part);
        return false;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = errorText();
        QFile::remove(part);
        return false;
    }
    // The copy is in place either way; a leftover original only takes room.
    if (!source.remove())
        Log::line(QStringLiteral("Could not remove %1 after copying it: %2").arg(from, source.errorString()));
    return true;
}

} // namespace

MoveOffer::Outcome MoveOffer::moveToApplicationsFolderIfNecessary(Alerts& alerts, UserDefaults& defaults) {
    const QString image = qEnvironmentVariable("APPIMAGE");
    const QFileInfo imageInfo(image);
    if (image.isEmpty() || !imageInfo.isFile())
        return Outcome::notAnAppImage;
    const QString folder = applicationsFolder();
    if (isInside(imageInfo.canonicalFilePath(), folder))
        return Outcome::alreadyThere;
    if (defaults.boolean(declinedKey))
        return Outcome::declinedBefore;

    Alerts::Question question;
    question.message = QStringLiteral("Move to Applications folder?");
    question.informativeText =
        QStringLiteral("Trelling can move itself to the Applications folder in your home, where "
                       "launchers and AppImage tools find it.");
    question.buttons = {QStringLiteral("Move to Applications Folder"), QStringLiteral("Do Not Move")};
    question.cancelButton = 1;
    if (alerts.runAlert(question) != 0) {
        defaults.set(declinedKey, true);
        return Outcome::declined;
    }

    const QString destination = folder + u'/' + imageInfo.fileName();
    QString error;
    if (!moveFile(imageInfo.absoluteFilePath(), destination, &error)) {
        Log::line(QStringLiteral("Could not move %1 to %2: %3").arg(image, folder, error));
        return Outcome::failed;
    }
    qputenv("APPIMAGE", QFile::encodeName(destination));
    Log::line(QStringLiteral("Moved to %1; the next start runs from there").arg(destination));
    return Outcome::moved;
}

QString MoveOffer::applicationsFolder() {
    return QDir::homePath() + QStringLiteral("/Applications");
}
