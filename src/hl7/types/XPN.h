#pragma once

#include "hl7/encoding/Repetition.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Extended person name. The base holds components 2 to 8; each version adds its family name.
class XPN {
public:
    virtual ~XPN() = default;

    // Never fails.
    virtual bool parse(const Repetition& repetition, QTextCodec* codec) = 0;
    virtual Repetition serialise(QTextCodec* codec) const = 0;
    virtual bool isEmpty() const = 0;
    // The family part of a DICOM person name: the family name led by its prefix.
    QString dicomFamilyPart() const;

    QString givenName;
    // Middle initial or name (2.3.1), second and further given names (2.5.1).
    QString middleName;
    QString suffix;
    QString prefix;
    QString degree;
    QString nameTypeCode;
    QString nameRepresentationCode;

protected:
    virtual QString familyText() const = 0;
    virtual QString familyPrefixText() const = 0;
    void parseBaseParts(const QList<Component>& parts, QTextCodec* codec);
    // Components 2 to 8 behind the given family name component.
    QList<Component> components(const Component& familyName, QTextCodec* codec) const;
    bool baseIsEmpty() const;

private:
    QStringList baseParts() const;
};

}
