/*
 * Builds a peer record either from a title alone, leaving the other fields at their defaults, or
 * from a full set of values, where the text "As it is" becomes a null transfer syntax.
 */
#include "dicom/records/AETitle.h"

AETitle::AETitle(const QString& title) : title(title)
{
}

AETitle::AETitle(int id, const QString& title, const QString& address, int port, bool useTlsPort, int rights, int type,
                 const QString& preferredTransferSyntax, const QString& description, const QString& certFile)
    : title(title),
      description(description),
      preferredTransferSyntax(preferredTransferSyntax == asItIsTransferSyntax ? QString() : preferredTransferSyntax),
      address(address),
      certFile(certFile),
      port(port),
      id(id),
      rights(rights),
      useTlsPort(useTlsPort),
      type(type)
{
}
