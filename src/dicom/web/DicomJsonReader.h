#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A data set from its DICOM JSON form (one object, or an array whose first object is taken). Texts
// are stored in UTF-8 under "ISO_IR 192"; inline binary values of OB, OD, OF, OL, OV, OW and UN are kept, bulk
// data URIs are left empty (nothing is fetched). An attribute gets its dictionary VR, one the
// dictionary has no VR for (a private one) the VR it was sent with; items sent for an attribute
// that is no sequence, or values other than items for a sequence, are refused naming it. A text
// keeps the text it was sent with whatever VR the body names ("00100010" sent as AT stays
// "00100010"); a tag ("ggggeeee") becomes the tag for an AT attribute, and a tag sent for a
// number, or a number for a tag, is refused naming the attribute. Numbers are read from their own
// text, exactly: one out of its VR's range or a fraction for an integer VR is refused, as are a
// number no double holds and an IS beyond 32 bits, which could not be written back as JSON numbers.
// An IS or DS keeps a number's own text where its VR holds it; its strings must be numbers as the VR
// writes them. A value of a JSON kind the VR can't hold (a boolean, an array, an object for
// anything but a name) is refused naming the attribute, never kept empty.
class DicomJsonReader {
public:
    // Null, with the reason in `error`, when the text is not a DICOM JSON data set.
    static std::unique_ptr<DcmDataset> read(const QByteArray& json, QString& error);
};
