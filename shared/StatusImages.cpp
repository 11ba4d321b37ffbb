#include "shared/StatusImages.h"

#include "platform/desktop/DesktopAppearance.h"
#include "shared/TrellingStyleKit.h"

#include <mutex>

namespace {
std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}
StatusImages::InterfaceStyleSource& interfaceStyleSource() {
    static StatusImages::InterfaceStyleSource source;
    return source;
}
} // namespace

QIcon StatusImages::forStatus(RepositoryStatus status) {
    return forStatus(status, isDark());
}

QIcon StatusImages::forStatus(RepositoryStatus status, bool dark) {
    return TrellingStyleKit::imageOfIcona(dark ? QColor(Qt::white) : QColor(Qt::black), ringColor(status));
}

const QColor& StatusImages::ringColor(RepositoryStatus status) {
    switch (status) {
    case RepositoryStatus::ok:
    case RepositoryStatus::working:
        return TrellingStyleKit::green();
    case RepositoryStatus::toPush:
        return TrellingStyleKit::orange();
    case RepositoryStatus::toCommit:
    case RepositoryStatus::error:
        return TrellingStyleKit::red();
    case RepositoryStatus::unavailable:
        return TrellingStyleKit::statusUnavailble();
    case RepositoryStatus::notGit:
        return TrellingStyleKit::statusNotGit();
    }
    return TrellingStyleKit::red();
}

bool StatusImages::isDark() {
    InterfaceStyleSource source;
    {
        std::lock_guard lock(sourceMutex());
        source = interfaceStyleSource();
    }
    const std::optional<QString> interfaceStyle = source ? source() : std::nullopt;
    // The desktop is only asked when the user has no value of their own.
    if (interfaceStyle)
        return TrellingStyleKit::isDark(interfaceStyle, std::nullopt);
    const DesktopAppearance* desktop = DesktopAppearance::instance();
    return TrellingStyleKit::isDark(std::nullopt, desktop ? desktop->prefersDark() : std::nullopt);
}

void StatusImages::setInterfaceStyleSource(InterfaceStyleSource source) {
    std::lock_guard lock(sourceMutex());
    interfaceStyleSource() = std::move(source);
}
