/*
 * Looks through the two instance UID elements of a received command for a NUL inside the value and
 * turns the first hit into a refusal text, which goes both to the error log and back to the
 * caller.
 */
#include "dimse/CommandInstanceUid.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/ElementValues.h"
#include "dimse/UpsRequestTexts.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

QString nulRefusal(DcmDataset& command)
{
    for (const DcmTagKey& tag : {DCM_AffectedSOPInstanceUID, DCM_RequestedSOPInstanceUID}) {
        DcmElement* element = nullptr;
        // An attribute the command does not carry is passed over, not refused.
        if (command.findAndGetElement(tag, element).good() && element && holdsNulInside(*element))
            return UpsRequestTexts::nulRefusal(tag);
    }
    return QString();
}

}  // namespace

QString CommandInstanceUid::refusal(const Dicom::AssociationContext& context, const char* command,
                                    const QString& moduleTag)
{
    // Without a command the result is empty, just as for a command that passes.
    if (!context.command)
        return QString();
    const QString refusal = nulRefusal(*context.command);
    if (!refusal.isEmpty())
        LogStream(LogLevel::Error, context.connectionNumber, moduleTag) << command << ": " << refusal;
    return refusal;
}
