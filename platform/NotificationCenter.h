#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// A notification center: post a name, and every observer of that name is called
// synchronously on the posting thread, in the order they were added.
class NotificationCenter {
public:
    using Token = quint64;

    // The observer is dropped automatically once `context` is destroyed.
    Token addObserver(const QString& name, QObject* context, std::function<void()> callback);
    void removeObserver(Token token);

    void post(const QString& name);

private:
    struct Observer {
        Token token;
        QString name;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::mutex m_mutex;
    std::vector<Observer> m_observers;
    Token m_nextToken = 1;
};
