#include "dicom/DicomUid.h"

#include <QRegularExpression>

namespace DicomUid {

namespace {

constexpr int maxLength = 64;

}  // namespace

bool isValid(const QString& uid)
{
    // \z, not $: a final line break would pass before $.
    static const QRegularExpression digitGroups(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    return uid.size() <= maxLength && digitGroups.match(uid).hasMatch();
}

}
