#pragma once

#include "app/UI/RepositoryMenuItem.h"

#include <QObject>
#include <QStringList>

// Stands in for the application controller as the target of repository entries: records the name
// each action was sent with, as the controller reads it from the sender.
class RecordingTarget : public QObject {
    Q_OBJECT

public:
    QStringList opened;
    QStringList removed;

public slots:
    void didPressRepo() {
        opened << RepositoryMenuItem::representedObject(sender()).value_or(QStringLiteral("?"));
    }
    void didPressEliminaRepo() {
        removed << RepositoryMenuItem::representedObject(sender()).value_or(QStringLiteral("?"));
    }
};
