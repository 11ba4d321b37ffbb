#pragma once

#include "platform/instance/InstanceReply.h"

#include <QObject>
#include <QString>

#include <functional>

// How a request that takes a while is answered: progress lines while the work goes on, then the reply,
// once. Every call does nothing once the client is gone. Main thread only.
struct InstanceResponder {
    // One line for the client to show; dropped when the client did not ask for progress.
    std::function<void(const QString& line)> progress;
    std::function<void(const InstanceReply& reply)> reply;
    // Runs `closed` when the connection ends (the client went away, or took its reply), unless
    // `context` is gone by then: how the work learns to stop.
    std::function<void(QObject* context, std::function<void()> closed)> whenClosed;
};
