#pragma once

#include <QIODevice>
#include <QSharedPointer>
#include <QString>

// A new QFile for the path, not opened, owned by the shared pointer.
QSharedPointer<QIODevice> makeSharedFile(const QString& path);
