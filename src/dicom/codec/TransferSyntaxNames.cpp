/*
 * Decides which transfer syntaxes can be offered and translates between their UIDs and DCMTK's
 * names. Both lookups check against the one list, so a syntax that DCMTK knows but the list lacks
 * is treated like unknown text.
 */
#include "dicom/codec/TransferSyntaxNames.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace TransferSyntaxNames {

const QStringList& supportedTransferSyntaxes()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList uids{
        QStringLiteral(UID_LittleEndianImplicitTransferSyntax),
        QStringLiteral(UID_LittleEndianExplicitTransferSyntax),
        QStringLiteral(UID_BigEndianExplicitTransferSyntax),
        QStringLiteral(UID_DeflatedExplicitVRLittleEndianTransferSyntax),
        QStringLiteral(UID_JPEGProcess1TransferSyntax),
        QStringLiteral(UID_JPEGProcess14SV1TransferSyntax),
        QStringLiteral(UID_JPEGLSLosslessTransferSyntax),
        QStringLiteral(UID_JPEGLSLossyTransferSyntax),
        QStringLiteral(UID_JPEG2000LosslessOnlyTransferSyntax),
        QStringLiteral(UID_JPEG2000TransferSyntax),
        QStringLiteral(UID_RLELosslessTransferSyntax),
    };
    return uids;
}

QString transferSyntaxName(const QString& uid)
{
    if (!supportedTransferSyntaxes().contains(uid))
        return asItIsTransferSyntax;
    return QString::fromLatin1(DcmXfer(uid.toLatin1().constData()).getXferName());
}

QString supportedUid(const QString& nameOrUid)
{
    if (nameOrUid.isEmpty())
        return QString();
    // DcmXfer accepts a UID or a name here, so both kinds of input come out as a UID before the
    // list is checked.
    const DcmXfer xfer(nameOrUid.toLatin1().constData());
    const QString uid = QString::fromLatin1(xfer.getXferID());
    return supportedTransferSyntaxes().contains(uid) ? uid : QString();
}

}
