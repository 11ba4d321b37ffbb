/*
 * Wraps Qt date arithmetic so each operation returns nothing, instead of an invalid date, when its
 * input or result is invalid; results are converted to local time first.
 */
#include "platform/Calendar.h"

std::optional<qint64> Calendar::minutesBetween(const QDateTime& from, const QDateTime& to) {
    if (!from.isValid() || !to.isValid())
        return std::nullopt;
    // Integer division truncates toward zero, so -90000 ms gives -1 rather than -2.
    return (to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch()) / 60000;
}

std::optional<QDateTime> Calendar::addHours(const QDateTime& date, int hours) {
    if (!date.isValid())
        return std::nullopt;
    // Hours are widened to qint64 before multiplying, so large counts do not overflow int.
    const QDateTime result = date.toLocalTime().addSecs(qint64(hours) * 3600);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QDateTime> Calendar::addDays(const QDateTime& date, int days) {
    if (!date.isValid())
        return std::nullopt;
    const QDateTime result = date.toLocalTime().addDays(days);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QDateTime> Calendar::settingTime(const QDateTime& date, int hour, int minute) {
    if (!date.isValid())
        return std::nullopt;
    QDateTime result = date.toLocalTime();
    result.setTime(QTime(hour, minute, 0, 0));
    // A time skipped by a daylight-saving change either leaves the date invalid or comes back
    // shifted, so comparing the time refuses both cases.
    if (!result.isValid() || result.time() != QTime(hour, minute, 0, 0))
        return std::nullopt;
    return result;
}
