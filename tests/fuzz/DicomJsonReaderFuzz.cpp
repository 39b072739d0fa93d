#include "dicom/web/DicomJsonReader.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// One body through the DICOM JSON reader. Whatever it holds, the reader answers a data set or a
// reason; a crash or a sanitizer report is the fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString error;
    const std::unique_ptr<DcmDataset> dataset
        = DicomJsonReader::read(QByteArray(reinterpret_cast<const char*>(data), int(size)), error);
    if (!dataset && error.isEmpty())
        __builtin_trap();
    return 0;
}
