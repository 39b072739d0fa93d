/*
 * Turns a failed seek or write of a Qt device into a DCMTK condition.
 */
#include "dicom/io/DcmQIODeviceErrors.h"

#include "dcmtk/dcmdata/dcerror.h"

#include <QIODevice>

namespace DcmQIODeviceErrors {

namespace {

constexpr unsigned short deviceErrorCode = 18;

}

OFCondition seekFailed()
{
    return makeOFCondition(OFM_dcmdata, deviceErrorCode, OF_error, "(QIODevice seek() error)");
}

OFCondition writeFailed(const QIODevice& device)
{
    // errorString() tells the device's last error, so call this before another operation replaces
    // it.
    const QByteArray text = "(QIODevice write() error: " + device.errorString().toLocal8Bit() + ")";
    return makeOFCondition(OFM_dcmdata, deviceErrorCode, OF_error, text.constData());
}

}
