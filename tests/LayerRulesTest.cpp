#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

// The arrows between the layers, checked on every quoted include of the product's sources: a wrong
// arrow fails here with its file and line, as well as in the build wherever the include directories
// already forbid it.
namespace {

// The layer a path of the tree belongs to: "platform" for the platform top, "platform/<room>" for a
// room, else its first folder. Nothing for a path outside the layers.
std::optional<QString> layerOf(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return std::nullopt;
    const QString& top = parts[0];
    if (top == QLatin1String("platform"))
        return parts.size() == 2 ? top : top + QLatin1Char('/') + parts[1];
    if (top == QLatin1String("shared") || top == QLatin1String("app") || top == QLatin1String("today"))
        return top;
    return std::nullopt;
}

bool isRoom(const QString& layer) {
    return layer.startsWith(QLatin1String("platform/"));
}

// Whether a file of layer `from` may include a header of layer `to`.
bool mayInclude(const QString& from, const QString& to) {
    if (from == to || to == QLatin1String("platform"))
        return true;
    if (from == QLatin1String("platform") || isRoom(from))
        return false;
    if (from == QLatin1String("shared"))
        return to == QLatin1String("shared");
    if (from == QLatin1String("today"))
        return to == QLatin1String("shared") || (isRoom(to) && to != QLatin1String("platform/git"));
    if (from == QLatin1String("app"))
        return to != QLatin1String("today");
    return false;
}

// Why the include on one line of `file` breaks the rules; nothing when it keeps them.
std::optional<QString> violation(const QString& file, const QString& included) {
    const auto from = layerOf(file);
    const auto to = layerOf(included);
    if (!from)
        return std::nullopt;
    if (!to)
        return QStringLiteral("includes \"%1\", which names no layer").arg(included);
    if (!mayInclude(*from, *to))
        return QStringLiteral("%1 includes %2 (\"%3\")").arg(*from, *to, included);
    return std::nullopt;
}

} // namespace

TEST(LayerRulesTest, RulesAllowTheArrowsOfTheDesignAndNoOthers) {
    struct Case {
        const char* file;
        const char* included;
        bool allowed;
    };
    const Case cases[] = {
        {"platform/Clock.h", "platform/Calendar.h", true},
        {"platform/Clock.h", "platform/git/LibGit2Access.h", false},
        {"platform/Clock.h", "shared/TodayData.h", false},
        {"platform/Clock.h", "app/Repository.h", false},
        {"platform/git/GitIndexFile.cpp", "platform/git/GitIndexFile.h", true},
        {"platform/git/GitIndexFile.cpp", "platform/GitAccess.h", true},
        {"platform/files/InotifyReader.cpp", "platform/git/GitIgnoreRules.h", false},
        {"platform/desktop/QtAlerts.cpp", "app/AppDelegate.h", false},
        {"shared/StatusImages.cpp", "platform/Log.h", true},
        {"shared/StatusImages.cpp", "platform/desktop/DesktopAppearance.h", false},
        {"shared/TodayData.cpp", "today/TodayWindow.h", false},
        {"today/main.cpp", "platform/files/InotifyFileEvents.h", true},
        {"today/main.cpp", "platform/git/LibGit2Access.h", false},
        {"today/main.cpp", "app/Repository.h", false},
        {"app/db/DataController.cpp", "platform/git/LibGit2Access.h", true},
        {"app/UI/RepositoryMenuItem.cpp", "shared/RepositoryStatus.h", true},
        {"app/main.cpp", "today/TodayWindow.h", false},
        {"app/main.cpp", "Local.h", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!violation(QLatin1String(c.file), QLatin1String(c.included)), c.allowed)
            << c.file << " -> " << c.included;
}

TEST(LayerRulesTest, EveryIncludeOfTheSourcesKeepsTheRules) {
    const QString root = QStringLiteral(TRELLING_SOURCE_DIR);
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""));
    int files = 0;
    for (const char* layer : {"shared", "platform", "app", "today"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(layer),
                        {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            ++files;
            int number = 0;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine());
                ++number;
                const auto match = include.match(line);
                if (!match.hasMatch())
                    continue;
                if (const auto broken = violation(relative, match.captured(1)))
                    ADD_FAILURE() << relative.toStdString() << ':' << number << ": " << broken->toStdString();
            }
        }
    }
    EXPECT_GT(files, 0) << "no sources found below " << root.toStdString();
}
