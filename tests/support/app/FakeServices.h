#pragma once

#include "app/RepositoryServices.h"
#include "platform/NotificationCenter.h"
#include "support/FakeFileEvents.h"
#include "support/FakeGitAccess.h"
#include "support/InlineWorkRunner.h"
#include "support/ManualClock.h"

// What a repository needs, for tests of the logic above it: virtual time, scripted git answers,
// hand-fed file events, git work done inline, and a private notification centre.
struct FakeServices {
    ManualClock clock;
    FakeGitAccess git;
    FakeFileEvents events;
    InlineWorkRunner worker;
    NotificationCenter center;

    RepositoryServices services() {
        RepositoryServices services;
        services.clock = &clock;
        services.git = &git;
        services.fileEvents = &events;
        services.worker = &worker;
        services.center = &center;
        return services;
    }
};
