#pragma once

#include <QByteArray>

// The bytes of upper-layer PDUs and of the elements in them, written by hand for tests that send
// (or inspect) what no DICOM toolkit would send. Every PDV goes on presentation context 1.
namespace UpperLayerBytes {

QByteArray bigEndian(quint32 value, int bytes);
QByteArray little(quint32 value, int bytes);

// An A-ASSOCIATE-AC accepting context 1 with the transfer syntax.
QByteArray associateAccept(const char* transferSyntax);

// A data PDU of one PDV item; `control` is its message control header.
QByteArray pdu(char control, const QByteArray& value);
// A command fragment, and a data set fragment.
QByteArray command(const QByteArray& value, bool last = true);
QByteArray data(const QByteArray& value, bool last = true);

// An implicit VR little endian element; its length the value's unless given.
QByteArray implicitElement(quint16 group, quint16 element, const QByteArray& value, quint32 length);
QByteArray implicitElement(quint16 group, quint16 element, const QByteArray& value);
// An explicit VR little endian element with a 2-byte length, or a 4-byte one where DCMTK reads one.
QByteArray explicitElement(quint16 group, quint16 element, const char* vr, const QByteArray& value, quint32 length);
QByteArray explicitElement(quint16 group, quint16 element, const char* vr, const QByteArray& value);

// A Study Root C-FIND-like command set with the command field given and a data set announced.
QByteArray commandSet(quint16 field);

}
