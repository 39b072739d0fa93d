#include "hl7/net/Hl7EventWriters.h"

// No order is ever received while the server has no HL7 order tables, so there is nothing to move
// yet; the HL7 interface fills these in with its tables.

void createHl7EventsForStoredObject(const QString&, QSharedPointer<SqlConnection>)
{
}

void touchHl7EventsOfStudy(const QString&, QSharedPointer<SqlConnection>)
{
}

void createHl7Event(qint64, const QString&, const QString&, QSharedPointer<SqlConnection>)
{
}
