/*
 * Builds log file names from a pattern and reads sequence numbers back from the names on disk.
 * path() puts a day and number into the pattern, existing() lists the matching files in order, and
 * lastSequence() searches that list for one day's highest number.
 */
#include "core/logging/LogFileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString dayPlaceholder = QStringLiteral("%1");

// Runs of digits padded to one width, so that names compare as their numbers do ("_10" after "_9");
// '.' sorts before '_', so a day's first file comes before the files that follow it.
QString sortKey(const QString& name)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QString key;
    int from = 0;
    for (auto runs = digits.globalMatch(name); runs.hasNext();) {
        const QRegularExpressionMatch run = runs.next();
        // The text before each run is kept and the run padded to 20 digits, so "_9" and "_10"
        // differ first at the tens digit, where 0 sorts before 1.
        key += name.mid(from, run.capturedStart() - from) + run.captured().rightJustified(20, QLatin1Char('0'));
        from = run.capturedEnd();
    }
    return key + name.mid(from);
}

}  // namespace

LogFileNames::LogFileNames(const QString& pattern) : m_pattern(pattern)
{
}

QString LogFileNames::path(const QString& day, int sequence) const
{
    // The number appears only from 2 on; sequence 1 is the bare day.
    const QString stamp = sequence > 1 ? QStringLiteral("%1_%2").arg(day).arg(sequence) : day;
    return QString(m_pattern).replace(dayPlaceholder, stamp);
}

QFileInfoList LogFileNames::existing() const
{
    const QFileInfo patternInfo(m_pattern);
    QString filter = patternInfo.fileName();
    // The wildcard also lets in names whose middle part is no day, so callers must not assume that
    // each file has one.
    filter.replace(dayPlaceholder, QLatin1String("*"));
    QFileInfoList files = patternInfo.dir().entryInfoList({filter}, QDir::Files);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return sortKey(a.fileName()) < sortKey(b.fileName()); });
    return files;
}

int LogFileNames::lastSequence(const QString& day) const
{
    const QString firstName = QFileInfo(path(day, 1)).fileName();
    // For "log_%1.log" and day "2026-01-05" the stamp begins at 4, a follower's name starts with
    // "log_2026-01-05_" and the suffix is ".log". "log_2026-01-05_12.log" then leaves "12", which
    // is read as 12.
    const int stampAt = QFileInfo(m_pattern).fileName().indexOf(dayPlaceholder);
    const QString followerStart = firstName.left(stampAt + day.size()) + QLatin1Char('_');
    const QString suffix = firstName.mid(stampAt + day.size());
    int last = 0;
    for (const QFileInfo& file : existing()) {
        const QString name = file.fileName();
        // The first file carries no number, so it is matched by its whole name and counts as 1.
        if (name == firstName) {
            last = std::max(last, 1);
            continue;
        }
        if (!name.startsWith(followerStart) || !name.endsWith(suffix))
            continue;
        bool isNumber = false;
        const int sequence
            = name.mid(followerStart.size(), name.size() - followerStart.size() - suffix.size()).toInt(&isNumber);
        // Names with other text in the number's place, such as "_old", are passed over.
        if (isNumber)
            last = std::max(last, sequence);
    }
    return last;
}
