#pragma once

#include "hl7/encoding/Field.h"

#include <QByteArray>
#include <QList>

// Order messages shaped like those hospital systems send, and the pieces the tests take from them.
struct SampleMessage {
    const char* name;
    QByteArray text;  // segments separated by carriage returns
};

QList<SampleMessage> sampleMessages();

// The segments of a message text.
QList<QByteArray> segmentLines(const QByteArray& message);
// A segment line's fields as the reader splits them: an MSH body starts at its field separator
// after MSH-2, so index 0 is the MSH-2 placeholder.
hl7::FieldList fieldsOfLine(const QByteArray& line);
// The line again from its fields, the inverse of fieldsOfLine.
QByteArray lineOfFields(const QByteArray& line, const hl7::FieldList& fields);
