#pragma once

#include <QString>

class Alerts;
class UserDefaults;

// Started from an AppImage somewhere else (Downloads, say), the application offers once to move the
// image into ~/Applications, where launchers and AppImage integration tools look for it.
class MoveOffer {
public:
    enum class Outcome {
        notAnAppImage,  // APPIMAGE unset, or not a file
        alreadyThere,   // inside ~/Applications already
        declinedBefore, // the user said no at an earlier start
        declined,       // the user said no now; remembered
        moved,
        failed, // said on standard output; offered again at the next start
    };

    // Asks through `alerts` (modal) and keeps a "no" in the user's `defaults` under declinedKey. After a move
    // the image is applicationsFolder()/<its file name>, executable, and APPIMAGE names it, so what the rest
    // of this run writes down (the login item) points there; the running copy goes on, and the next start
    // uses the new place. Main thread.
    static Outcome moveToApplicationsFolderIfNecessary(Alerts& alerts, UserDefaults& defaults);

    // ~/Applications.
    static QString applicationsFolder();

    static inline const QString declinedKey = QStringLiteral("moveOfferDeclined");
};
