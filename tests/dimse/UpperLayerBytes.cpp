/*
 * Assembles DICOM upper-layer PDUs and data elements as raw bytes. PDU, item and PDV lengths are
 * written big endian, element tags and lengths little endian. The element functions make values
 * that command() and data() wrap through pdu(). The overloads with a length write it as given, so
 * it may disagree with the value.
 */
#include "UpperLayerBytes.h"

#include "dcmtk/dcmdata/dcvr.h"

#include <string>

namespace UpperLayerBytes {

QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    // Starts at the highest byte kept: 0x0102 in 2 bytes takes shift 8, then 0, giving 01 02.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
    return out;
}

QByteArray little(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

namespace {

QByteArray item(char type, const QByteArray& content)
{
    return QByteArray(1, type) + QByteArray(1, '\0') + bigEndian(quint32(content.size()), 2) + content;
}

}  // namespace

QByteArray associateAccept(const char* transferSyntax)
{
    const QByteArray context = QByteArray("\x01\x00\x00\x00", 4) + item('\x40', transferSyntax);
    const QByteArray body = bigEndian(1, 2) + QByteArray(2, '\0') + QByteArray(64, ' ')
        + item('\x10', "1.2.840.10008.3.1.1.1") + item('\x21', context);
    return QByteArray("\x02\x00", 2) + bigEndian(quint32(body.size()), 4) + body;
}

QByteArray pdu(char control, const QByteArray& value)
{
    // The PDV length counts the context ID and the control header too: a 10-byte value gives 12,
    // and a PDU length of 16.
    const QByteArray pdv
        = bigEndian(quint32(value.size() + 2), 4) + QByteArray(1, '\x01') + QByteArray(1, control) + value;
    return QByteArray("\x04\x00", 2) + bigEndian(quint32(pdv.size()), 4) + pdv;
}

QByteArray command(const QByteArray& value, bool last)
{
    // Bit 0 of the control header marks a command, bit 1 the last fragment.
    return pdu(last ? '\x03' : '\x01', value);
}

QByteArray data(const QByteArray& value, bool last)
{
    return pdu(last ? '\x02' : '\x00', value);
}

QByteArray implicitElement(quint16 group, quint16 element, const QByteArray& value, quint32 length)
{
    return little(group, 2) + little(element, 2) + little(length, 4) + value;
}

QByteArray implicitElement(quint16 group, quint16 element, const QByteArray& value)
{
    return implicitElement(group, element, value, quint32(value.size()));
}

QByteArray explicitElement(quint16 group, quint16 element, const char* vr, const QByteArray& value, quint32 length)
{
    const QByteArray head = little(group, 2) + little(element, 2) + QByteArray(vr, 2);
    // These VRs carry two reserved bytes before a 4-byte length; for the others only the length's
    // low 16 bits are written.
    if (DcmVR(vr).usesExtendedLengthEncoding())
        return head + QByteArray(2, '\0') + little(length, 4) + value;
    return head + little(length, 2) + value;
}

QByteArray explicitElement(quint16 group, quint16 element, const char* vr, const QByteArray& value)
{
    return explicitElement(group, element, vr, value, quint32(value.size()));
}

QByteArray commandSet(quint16 field)
{
    return implicitElement(0x0000, 0x0002, "1.2.840.10008.5.1.4.1.2.2.1")
        + implicitElement(0x0000, 0x0100, little(field, 2)) + implicitElement(0x0000, 0x0800, little(0x0000, 2));
}

}
