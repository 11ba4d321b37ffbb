#pragma once

#include "platform/Alerts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>

// Alerts that answer from a script and remember what was asked. Without a scripted answer a question
// gets its cancelling answer. Panels call back on the event loop, as real ones do, so a test runs
// QCoreApplication::processEvents() (or a QTRY_ macro) before looking at the outcome.
class ScriptedAlerts : public QObject, public Alerts {
    Q_OBJECT
public:
    void answerNextAlert(int button) { m_alertAnswers.enqueue(button); }
    void answerNextApplicationPanel(const std::optional<QString>& path) {
        m_applicationAnswers.enqueue(path);
    }
    void answerNextDirectoriesPanel(const std::optional<QStringList>& directories) {
        m_directoriesAnswers.enqueue(directories);
    }

    // As without a display: nobody can answer.
    void setCanAsk(bool canAsk) { m_canAsk = canAsk; }

    QList<Question> alerts() const { return m_alerts; }
    QStringList applicationPanels() const { return m_applicationPanels; }
    QStringList applicationCategories() const { return m_applicationCategories; }
    QStringList directoriesPanels() const { return m_directoriesPanels; }

    bool canAsk() const override { return m_canAsk; }
    int runAlert(const Question& question) override;
    void chooseApplication(const QString& title, const QString& category, QObject* context,
                           ApplicationChosen done) override;
    void chooseDirectories(const QString& title, QObject* context, DirectoriesChosen done) override;

private:
    template <typename Answer, typename Callback>
    void answerLater(QObject* context, Callback done, Answer answer);

    bool m_canAsk = true;
    QQueue<int> m_alertAnswers;
    QQueue<std::optional<QString>> m_applicationAnswers;
    QQueue<std::optional<QStringList>> m_directoriesAnswers;
    QList<Question> m_alerts;
    QStringList m_applicationPanels;
    QStringList m_applicationCategories;
    QStringList m_directoriesPanels;
};
