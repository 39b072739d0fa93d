#pragma once

#include <QFileInfoList>
#include <QString>

// The names of the log's files, from a path pattern whose "%1" stands for the day: a day's first
// file puts the day there ("dicom_server_2026-12-15.log"), the files that follow it the same day
// add a sequence number from 2 ("dicom_server_2026-12-15_2.log"). Every such name matches the
// pattern with "*" for "%1".
class LogFileNames {
public:
    explicit LogFileNames(const QString& pattern = QString());

    const QString& pattern() const { return m_pattern; }
    QString path(const QString& day, int sequence) const;
    // The plain files of the pattern's folder named so, oldest first: by day, then by sequence.
    QFileInfoList existing() const;
    // The highest sequence number among the existing files of the day; 0 when it has none.
    int lastSequence(const QString& day) const;

private:
    QString m_pattern;
};
