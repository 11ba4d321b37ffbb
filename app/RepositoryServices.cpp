/*
 * Builds the service set the running program uses, each member pointing at its platform's shared
 * instance; remind and storeFailed are left unset, so nobody is reminded.
 */
#include "app/RepositoryServices.h"

#include "platform/Clock.h"
#include "platform/FileEvents.h"
#include "platform/GitAccess.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkRunner.h"

RepositoryServices RepositoryServices::system() {
    RepositoryServices services;
    services.clock = &Clock::system();
    services.git = &GitAccess::system();
    services.fileEvents = &FileEvents::system();
    services.worker = &WorkRunner::system();
    services.center = &NotificationCenter::defaultCenter();
    return services;
}
