/*
 * Keeps a mutex-guarded list of observers keyed by notification name, each with a token, a guarded
 * context and a callback. post() removes observers whose context is gone, copies the matching
 * callbacks, then calls each one without the lock.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context,
                                                          std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    const Token token = m_nextToken++;
    m_observers.push_back({token, name, QPointer<QObject>(context), std::move(callback)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_mutex);
    // An unknown or already removed token matches nothing and changes nothing.
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name) {
    // Observers are called outside the lock, so one may add or remove observers while it runs.
    std::vector<std::pair<Token, std::function<void()>>> targets;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [](const Observer& o) { return o.context.isNull(); });
        for (const Observer& o : m_observers)
            if (o.name == name)
                targets.emplace_back(o.token, o.callback);
    }
    // Before each call, the token is checked again under the lock. An observer removed, or whose
    // context died, during an earlier callback of the same post is then skipped.
    for (auto& [token, callback] : targets) {
        bool stillObserving = false;
        {
            std::lock_guard lock(m_mutex);
            stillObserving =
                std::any_of(m_observers.begin(), m_observers.end(),
                            [id = token](const Observer& o) { return o.token == id && !o.context.isNull(); });
        }
        if (stillObserving)
            callback();
    }
}
