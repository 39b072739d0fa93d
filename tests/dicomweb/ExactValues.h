#pragma once

#include "support/FloatingEdgeValues.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <QByteArray>
#include <QJsonObject>

class DcmItem;

// Private attributes of floating values at the edges of their types (FD and FL, see
// FloatingEdgeValues), binary values of every VR of words (OW, OF, OD, OL, OV) and DS and IS values
// of every form (trailing and leading points, signs, leading zeros, exponents), and what the
// DICOM JSON and XML answers of a data set holding them must show: each value exactly, bodies that
// parse, the XML's inline binary as the JSON's.
namespace ExactValues {

// Which of the floating edge values a data set holds.
using Chosen = bool (*)(const FloatingEdgeValues::Case& c);
bool every(const FloatingEdgeValues::Case& c);

// Puts the attributes into the item, FD and FL with the chosen values.
void put(DcmItem& item, Chosen chosen = every);
// The attributes in one JSON object of an answer.
void expectJson(const QJsonObject& dataset, Chosen chosen = every);
// The negative zeros among the values in a JSON answer's text, as "-0.0": JSON readers take "-0"
// for the integer 0 (Qt's reader loses the sign of either, so the text is checked).
void expectJsonNegativeZeros(const QByteArray& body, Chosen chosen = every);
// DS and IS values of every form as JSON numbers in an answer that a strict JSON reader takes
// (see StrictJson), or as strings where no number carries them.
void expectDecimalForms(const QByteArray& body);
// The attributes in one Native DICOM Model document, inline binary as in the JSON of the same data.
void expectXml(const QByteArray& document, const QJsonObject& json, Chosen chosen = every);

}
