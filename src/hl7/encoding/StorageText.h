#pragma once

#include "hl7/encoding/Field.h"

#include <QString>

#include <memory>

namespace hl7 {

class Message;

// The database form of messages: UTF-8 text without separators or escapes, each field,
// repetition, component and subcomponent opened by U+0002 and closed by U+0003, segments parted
// by U+0004.
QString fieldsToDbText(const FieldList& fields);
FieldList fieldsFromDbText(const QByteArray& bytes);
// Empty when the message cannot be written.
QString messageToDbText(const std::shared_ptr<Message>& message);

// The control characters of the format; a value holding one would not read back.
constexpr char dbOpen = '\x02';
constexpr char dbClose = '\x03';
constexpr char dbSegmentSeparator = '\x04';

}
