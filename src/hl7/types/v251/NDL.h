#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"
#include "hl7/types/HD.h"

#include <QDateTime>
#include <QStringList>

class QTextCodec;

namespace hl7::v251::types {

// Name with date and location, the 2.5.1 technician of OBR-34.
struct NDL {
    // ID number, family name, given name, second given names, suffix, prefix, degree, source
    // table, assigning authority namespace id, universal id and universal id type.
    QStringList name = QVector<QString>(nameParts).toList();
    QDateTime start;
    QDateTime end;
    QString pointOfCare;
    QString room;
    QString bed;
    hl7::types::HD facility;
    QString locationStatus;
    QString personLocationType;
    QString building;
    QString floor;

    static constexpr int nameParts = 11;

    // Stops at the first missing component; a facility of four or more parts is refused.
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
    bool isEmpty() const;
    // family^given^second^prefix^suffix; empty for an empty value.
    QString dicomName() const;
};

}
