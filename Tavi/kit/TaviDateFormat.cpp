#include "Tavi/kit/TaviDateFormat.hpp"

#include <QRegularExpression>

namespace tavi::TaviDateFormat {

namespace {

// Removes what `fieldPattern` matches from a Qt format.
QString withoutField(const QString& format, const QString& fieldPattern, const QString& keep) {
    QString out = format;
    out.replace(QRegularExpression(fieldPattern), keep);
    return out.trimmed();
}

}  // namespace

QDateTime local(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

QString abbreviatedDateShortTime(const QDateTime& time, const QLocale& locale) {
    QString date = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes, with the comma or space that joined it.
    date = withoutField(date, QStringLiteral("^dddd[,.]?\\s*|\\s*[,.]?\\s*dddd$"), {});
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Seconds go from the short time, with the colon before them.
    const QString clock = withoutField(locale.timeFormat(QLocale::ShortFormat), QStringLiteral("[:.]ss"), {});
    return locale.toString(time.date(), date) + QStringLiteral(", ") + locale.toString(time.time(), clock);
}

QString standardTime(const QDateTime& time, const QLocale& locale) {
    QString clock = withoutField(locale.timeFormat(QLocale::LongFormat), QStringLiteral("\\s*\\(?t+\\)?"), {});
    if (!clock.contains(QStringLiteral("ss"))) clock = QStringLiteral("HH:mm:ss");
    return locale.toString(time.time(), clock);
}

}  // namespace tavi::TaviDateFormat
