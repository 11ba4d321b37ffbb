/*
 * Answers alert questions at once and panel requests later from queues the test fills, recording
 * every question, title and category in call order. Panel answers are delivered through the event
 * loop by answerLater, so nothing reaches a callback until the test processes events.
 */
#include "support/ScriptedAlerts.h"

template <typename Answer, typename Callback>
void ScriptedAlerts::answerLater(QObject* context, Callback done, Answer answer) {
    // A queued call on this object runs the callback on a later event loop pass, after the caller
    // has returned.
    QMetaObject::invokeMethod(
        this,
        [guard = QPointer<QObject>(context), hasContext = context != nullptr, done = std::move(done),
         answer = std::move(answer)] {
            if (!hasContext || guard)
                done(answer);
        },
        Qt::QueuedConnection);
}

int ScriptedAlerts::runAlert(const Question& question) {
    m_alerts << question;
    // Answered at once; with nothing scripted the question gets its cancelIndex().
    return m_alertAnswers.isEmpty() ? question.cancelIndex() : m_alertAnswers.dequeue();
}

void ScriptedAlerts::chooseApplication(const QString& title, const QString& category, QObject* context,
                                       ApplicationChosen done) {
    m_applicationPanels << title;
    m_applicationCategories << category;
    // The answer is taken from the queue now, at request time, not when it is delivered; an empty
    // queue gives std::nullopt.
    answerLater(context, std::move(done),
                m_applicationAnswers.isEmpty() ? std::nullopt : m_applicationAnswers.dequeue());
}

void ScriptedAlerts::chooseDirectories(const QString& title, QObject* context, DirectoriesChosen done) {
    m_directoriesPanels << title;
    answerLater(context, std::move(done),
                m_directoriesAnswers.isEmpty() ? std::nullopt : m_directoriesAnswers.dequeue());
}
