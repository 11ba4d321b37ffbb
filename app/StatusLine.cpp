#include "app/StatusLine.h"

#include "app/RepositoriesController.h"
#include "platform/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool needsAttention(RepositoryStatus status) {
    return status == RepositoryStatus::toCommit || status == RepositoryStatus::toPush;
}

QString describe(RepositoryStatus status) {
    return status == RepositoryStatus::toCommit ? u"to commit"_s : u"to push"_s;
}

// Waybar reads text and tooltip as Pango markup: a name with '&' or '<' would otherwise be
// refused or shown as markup.
QString markupEscaped(const QString& text) {
    QString escaped = text;
    escaped.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
    return escaped;
}

} // namespace

std::optional<StatusLine::Format> StatusLine::format(const QString& name) {
    if (name == u"waybar"_s)
        return Format::waybar;
    if (name == u"line"_s)
        return Format::line;
    return std::nullopt;
}

StatusLine::StatusLine(RepositoryStatus aggregate, QList<Entry> attention, int total)
    : m_running(true), m_aggregate(aggregate), m_attention(std::move(attention)), m_total(total) {
    m_attention.removeIf([](const Entry& entry) { return !needsAttention(entry.status); });
    std::sort(m_attention.begin(), m_attention.end(), [](const Entry& a, const Entry& b) {
        if (a.status != b.status)
            return a.status > b.status;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
}

StatusLine StatusLine::of(const RepositoriesController& registry) {
    const RepositoriesController::RepositoryMap repositories = registry.repos();
    QList<Entry> attention;
    for (const auto& repository : repositories)
        if (needsAttention(repository->status()))
            attention.append({repository->name(), repository->status()});
    return {registry.overallStatus(), std::move(attention), int(repositories.size())};
}

QString StatusLine::className() const {
    return m_running ? toString(m_aggregate) : u"stopped"_s;
}

QString StatusLine::text(Format format) const {
    return format == Format::waybar ? waybar() : line();
}

QString StatusLine::waybar() const {
    QStringList tooltip;
    if (!m_running)
        tooltip << u"Trelling is not running"_s;
    else if (m_attention.isEmpty())
        tooltip << u"Nothing to commit or push"_s;
    for (const Entry& entry : m_attention)
        tooltip << markupEscaped(entry.name) + u": "_s + describe(entry.status);
    // The share of the repositories that need attention, so that format-icons can grade an icon by
    // how much of the work is at risk; the count alone has no scale.
    const int percentage =
        m_total > 0 ? int(std::lround(100.0 * double(m_attention.size()) / double(m_total))) : 0;
    const QJsonObject object{
        {u"text"_s, m_running ? QString::number(m_attention.size()) : u"-"_s},
        {u"alt"_s, className()},
        {u"tooltip"_s, tooltip.join(u'\n')},
        {u"class"_s, className()},
        {u"percentage"_s, percentage},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString StatusLine::line() const {
    if (!m_running)
        return className();
    QString text = className() + u' ' + QString::number(m_attention.size());
    QStringList names;
    // A control character in a name must not split the line or pass for a field.
    for (const Entry& entry : m_attention)
        names << Log::escaped(entry.name, true);
    if (!names.isEmpty())
        text += u": "_s + names.join(u", "_s);
    return text;
}
