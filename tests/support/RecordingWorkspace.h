/*
 * Records each open request, directories and URLs in separate lists in call order, and answers
 * every one with the same Launch, chosen by m_result; applicationName hands the identifier back
 * unchanged.
 */
#pragma once

#include "platform/Workspace.h"

#include <QList>

// A workspace that only records what it was asked to open, answering `result` each time.
class RecordingWorkspace : public Workspace {
public:
    struct Opened {
        QString directory;
        QString application;
        bool operator==(const Opened&) const = default;
    };

    Launch openDirectory(const QString& directory, const QString& application) override {
        // Both open calls are recorded whether the answer is success or refusal.
        m_opened.append({directory, application});
        return answer();
    }
    Launch openUrl(const QUrl& url) override {
        m_urls.append(url);
        return answer();
    }
    // Echoing the identifier lets tests expect the same string that was passed in.
    QString applicationName(const QString& application) const override { return application; }

    void setResult(bool result) { m_result = result; }
    QList<Opened> opened() const { return m_opened; }
    QList<QUrl> urls() const { return m_urls; }

private:
    // A default Launch while m_result is true, otherwise one made from the text "refused"; the
    // answer stays the same until setResult changes it.
    Launch answer() const { return m_result ? Launch{} : Launch{QStringLiteral("refused")}; }

    bool m_result = true;
    QList<Opened> m_opened;
    QList<QUrl> m_urls;
};
