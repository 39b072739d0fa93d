/*
 * Lists what lies below a folder by walking it recursively.
 */
#include "support/TestFiles.h"

#include <QDirIterator>

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Hidden entries count here, unlike in filesUnder. Sorting makes two listings comparable, as the
// iteration order is not defined.
QStringList entriesUnder(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}
