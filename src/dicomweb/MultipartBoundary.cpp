#include "dicomweb/MultipartBoundary.h"

#include <QRandomGenerator>
#include <QStringList>

QString MultipartBoundary::make()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString boundary;
    boundary.reserve(length);
    for (int i = 0; i < length; ++i)
        boundary += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    return boundary;
}

QString MultipartBoundary::contentType(const QString& partType, const QString& boundary)
{
    QStringList items{QStringLiteral("multipart/related"), QStringLiteral("type=") + partType};
    if (!boundary.isEmpty())
        items << QStringLiteral("boundary=") + boundary;
    return items.join(QStringLiteral("; "));
}
