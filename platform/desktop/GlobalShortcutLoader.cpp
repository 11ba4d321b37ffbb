/*
 * Picks the first global-key mechanism the session offers, in a fixed order: KGlobalAccel, then
 * X11, then the portal in a Wayland session only, and otherwise a NoGlobalShortcut carrying the
 * reason there is none.
 */
#include "platform/desktop/GlobalShortcutLoader.h"

#include "platform/desktop/KGlobalAccelShortcut.h"
#include "platform/desktop/NoGlobalShortcut.h"
#include "platform/desktop/PortalGlobalShortcut.h"
#include "platform/desktop/XcbGlobalShortcut.h"

std::unique_ptr<GlobalShortcut> GlobalShortcutLoader::create() {
    // Plasma's own service first, on X11 and Wayland: it shows the shortcut in System Settings.
    if (KGlobalAccelShortcut::isAvailable())
        return std::make_unique<KGlobalAccelShortcut>();
    if (XcbGlobalShortcut::isAvailable())
        return std::make_unique<XcbGlobalShortcut>();
    // Wayland is assumed when WAYLAND_DISPLAY is set or the session type says so; the flag also
    // chooses which reason the fallback carries.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland");
    if (wayland && PortalGlobalShortcut::isAvailable())
        return std::make_unique<PortalGlobalShortcut>();
    return std::make_unique<NoGlobalShortcut>(
        wayland ? QStringLiteral("this Wayland session lets no program bind a global key")
                : QStringLiteral("there is no X server to bind a global key with"));
}
