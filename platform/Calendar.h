#pragma once

#include <QDateTime>

#include <optional>

// Calendar arithmetic in the user's local time zone (TZ is honoured), so "tomorrow at 08:00" is the
// user's morning across daylight-saving changes.
class Calendar {
public:
    // Whole minutes from `from` to `to`, truncated toward zero; nothing when either date is invalid.
    static std::optional<qint64> minutesBetween(const QDateTime& from, const QDateTime& to);

    // `date` plus the given number of hours; nothing when the result is not a valid date.
    static std::optional<QDateTime> addHours(const QDateTime& date, int hours);

    // `date` plus the given number of calendar days, keeping the local time of day where it exists.
    static std::optional<QDateTime> addDays(const QDateTime& date, int days);

    // `date` with its local time of day set to hour:minute:00.000; nothing when that time does not
    // exist on that day.
    static std::optional<QDateTime> settingTime(const QDateTime& date, int hour, int minute);
};
