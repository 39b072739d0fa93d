#pragma once

#include "settings/Hl7HostSettings.h"

#include <QJsonObject>
#include <QString>

// One HL7 host as the administration front-end reads and sends it. Bytes go out as signed 8-bit
// numbers and come back as any number whose low eight bits are the byte, so a host read and sent
// back unchanged is stored unchanged.
class Hl7HostJson {
public:
    // The texts of two refusals, which differ between adding and changing a host.
    struct Refusals {
        QString endBlockElement;
        QString connectionType;
    };

    static QJsonObject toJson(const Hl7HostSettings& host);
    // Reads every member but "id" into the host, in a fixed order; the first member that is
    // missing or wrong, or then longer than the database keeps, gives the refusal text (empty when
    // all were read). Direction flags that "incoming" or "outgoing" leave out keep the host's values.
    static QString read(const QJsonObject& body, const Refusals& refusals, Hl7HostSettings& host);
};
