#pragma once

#include "dimse/AssociationContext.h"

#include <QString>

// The SOP Instance UID an N-request's command names, read whole from the command as received:
// DCMTK's parsed message keeps it only up to a NUL byte inside, so that two UIDs that differ after
// one would name one instance, and a UID no instance has would name another.
class CommandInstanceUid {
public:
    // Why the command's Affected or Requested SOP Instance UID names no instance (a NUL byte inside
    // it; NUL bytes that pad its end count not), naming the attribute; empty when it names one. A
    // refusal is logged as an error, "<command>: <refusal>", under the module tag.
    static QString refusal(const Dicom::AssociationContext& context, const char* command, const QString& moduleTag);
};
