#pragma once

#include <QString>
#include <QStringList>

// The transfer syntaxes a known peer may prefer to receive, and the names they are shown by.
namespace TransferSyntaxNames {

// The UIDs offered besides "As it is", in the order they are offered.
const QStringList& supportedTransferSyntaxes();
// DCMTK's name of a supported UID; "As it is" for any other text, the empty one included.
QString transferSyntaxName(const QString& uid);
// The supported UID a DCMTK name or a UID stands for; empty ("As it is") for anything else.
QString supportedUid(const QString& nameOrUid);

}
