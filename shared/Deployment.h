#pragma once

#include <QString>

// Values fixed per build, shared by both programs so they agree on where they meet.
namespace Deployment {
inline const QString bundleIdentifier = QStringLiteral("app.trelling.Trelling");
inline const QString teamIdentifier = QStringLiteral("TRLLNG0000");
// The settings suite both programs read and write: team, ".group.", bundle, fixed suffix.
inline const QString groupSuite = teamIdentifier + QStringLiteral(".group.") + bundleIdentifier +
                                  QStringLiteral(".TodayExtensionSharingDefaults");
inline const QString loginHelperIdentifier = QStringLiteral("app.trelling.Trelling-helper");
inline const QString supportAddress = QStringLiteral("support@trelling.example");
inline const QString website = QStringLiteral("https://trelling.example");
inline const QString crashReportingIdentifier = QStringLiteral("7f3c2a9e5b1d4c6f8a0e2b4d6f8a1c3e");
} // namespace Deployment
