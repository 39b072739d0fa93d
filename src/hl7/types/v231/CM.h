#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"
#include "hl7/types/HD.h"

#include <QDateTime>
#include <QStringList>

class QTextCodec;

namespace hl7::v231::types {

// The 2.3.1 technician of OBR-34: a name, a time span and a location.
class CM {
public:
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
    bool isEmpty() const;

    // Up to nine: ID number, family name, given name, middle initial or name, suffix, prefix,
    // degree, source table, assigning authority.
    QStringList name;
    QDateTime startDateTime;
    QDateTime endDateTime;
    QString pointOfCare;
    QString room;
    QString bed;
    hl7::types::HD facility;
    QString locationStatus;
    QString patientLocationType;
    QString building;
    QString floor;

    static constexpr int nameParts = 9;

private:
    bool readComponents(const QList<Component>& parts, ErrorRecord& error, QTextCodec* codec);
    QList<QString*> texts();
    QStringList textValues() const;
};

}
