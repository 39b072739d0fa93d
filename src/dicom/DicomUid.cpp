/*
 * Checks the length and shape of UIDs and has DCMTK generate new study UIDs.
 */
#include "dicom/DicomUid.h"

#include <QRegularExpression>

#include <dcmtk/dcmdata/dcuid.h>

namespace DicomUid {

namespace {

constexpr int maxLength = 64;

}  // namespace

bool isValid(const QString& uid)
{
    // \z, not $: a final line break would pass before $.
    static const QRegularExpression digitGroups(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    // "1.2.840" passes, while an empty text, "1..2" and "1.2." fail; a leading zero as in "1.02"
    // is accepted.
    return uid.size() <= maxLength && digitGroups.match(uid).hasMatch();
}

}

QString DicomUid::generateStudyUid()
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
}
