/*
 * Checks the form of UIDs and makes new ones with DCMTK's generator, under a given root or DCMTK's
 * site roots.
 */
#include "dicom/records/DicomUid.h"

#include <QRegularExpression>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace DicomUid {

namespace {

constexpr int maxLength = 64;

}  // namespace

bool isValid(const QString& uid)
{
    // \z, not $: a final line break would pass before $.
    static const QRegularExpression digitGroups(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    // The length test spares the match for long texts; an empty text fails because one digit is
    // required.
    return uid.size() <= maxLength && digitGroups.match(uid).hasMatch();
}

QString generate(const QString& root)
{
    // Room for 64 characters and the closing zero byte.
    char uid[maxLength + 1];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, root.toLatin1().constData()));
}

}

QString DicomUid::generateStudyUid()
{
    return generate(QStringLiteral(SITE_STUDY_UID_ROOT));
}

QString DicomUid::generateInstanceUid()
{
    return generate(QStringLiteral(SITE_INSTANCE_UID_ROOT));
}
