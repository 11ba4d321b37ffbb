// Renders the application icon from the style kit at the fixed sizes desktops look for, so the
// installed PNGs are the same drawing as the tray icon.
#include "shared/RepositoryStatus.h"
#include "shared/StatusImages.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trelling-make-icons OUTPUT_DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2").arg(output).arg(size);
        QDir().mkpath(dir);
        const QPixmap pixmap = StatusImages::forStatus(RepositoryStatus::ok, false).pixmap(size, size);
        if (!pixmap.save(dir + QStringLiteral("/trelling.png"))) {
            std::fprintf(stderr, "cannot write %s/trelling.png\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
