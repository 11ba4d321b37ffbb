#pragma once

#include "app/RepositoryServices.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/FakeFileEvents.h"
#include "support/FakeGitAccess.h"
#include "support/FixedAppearance.h"
#include "support/InlineWorkRunner.h"
#include "support/ManualClock.h"
#include "support/ManualSleepNotice.h"
#include "support/RecordingUserNotifications.h"
#include "support/RecordingWorkspace.h"
#include "support/ScriptedAlerts.h"

#include <QTemporaryDir>

// Every service as a double, for tests of the logic above them: virtual time, scripted git answers,
// hand-fed file events, git work done inline, a private notification centre, a workspace that records,
// scripted alerts, a notification list, sleep notices the test sends, user defaults in a file of their
// own, and a desktop appearance the test sets. A test swaps in a real implementation where it wants
// one by changing the pointer in what services() returns.
struct FakeServices {
    ManualClock clock;
    FakeGitAccess git;
    FakeFileEvents events;
    InlineWorkRunner worker;
    NotificationCenter center;
    RecordingWorkspace workspace;
    ScriptedAlerts alerts;
    RecordingUserNotifications userNotifications;
    ManualSleepNotice sleep;
    QTemporaryDir defaultsDirectory;
    UserDefaults defaults{defaultsDirectory.filePath(QStringLiteral("defaults.json"))};
    FixedAppearance appearance;

    RepositoryServices services() {
        RepositoryServices services;
        services.clock = &clock;
        services.git = &git;
        services.fileEvents = &events;
        services.worker = &worker;
        services.center = &center;
        services.workspace = &workspace;
        services.alerts = &alerts;
        services.userNotifications = &userNotifications;
        services.sleep = &sleep;
        services.defaults = &defaults;
        services.appearance = &appearance;
        return services;
    }
};
