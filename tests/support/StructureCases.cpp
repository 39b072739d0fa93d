#include "support/StructureCases.h"

#include "dimse/UpperLayerBytes.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QFile>
#include <QTemporaryDir>

namespace StructureCases {
namespace {

using namespace UpperLayerBytes;

// After the pixel data (7FE0,0010): a private group, its block 0x10 named by a creator.
constexpr quint16 caseGroup = 0x7FE1;
constexpr quint16 caseFirstElement = 0x1000;
constexpr quint32 undefinedLength = 0xFFFFFFFF;
constexpr int deepLevels = 10000;
constexpr int realLevels = 40;
// 10,000 of 256 bytes parsed: past the 2 MiB bound.
constexpr int emptyElements = 10000;
// Each goes before all the others: 21 M steps of DCMTK's insertion, past the 16 M allowed, while
// they take 1.7 MB parsed, below the bound.
constexpr int descendingElements = 6500;

QByteArray creator()
{
    return explicitElement(caseGroup, 0x0010, "LO", "MARVESSA CASES");
}

// Sequences of undefined length, each in the one item of the one above.
QByteArray nested(int levels)
{
    // Item headers have a 4-byte length in every encoding, as implicit VR elements do.
    const QByteArray open = explicitElement(caseGroup, caseFirstElement, "SQ", {}, undefinedLength)
        + implicitElement(0xFFFE, 0xE000, {}, undefinedLength);
    const QByteArray close = implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
    return creator() + open.repeated(levels) + close.repeated(levels);
}

// Empty Long Strings, their tags going up, or down.
QByteArray empties(int count, bool descending)
{
    QByteArray elements = creator();
    for (int i = 0; i < count; ++i)
        elements += explicitElement(caseGroup, quint16(caseFirstElement + (descending ? count - 1 - i : i)), "LO", {});
    return elements;
}

}  // namespace

std::vector<Case> table()
{
    return {
        {"sequences nested 10,000 levels deep", nested(deepLevels),
         QStringLiteral("the data set holds sequences nested deeper than 128 levels")},
        {"sequences nested 40 levels deep, as in a real structured report", nested(realLevels), QString()},
        {"empty elements past the parsed bound", empties(emptyElements, false),
         QStringLiteral("the data set would take more than %1 bytes parsed").arg(parsedLimitKiB * 1024), true},
        {"empty elements whose tags go backwards", empties(descendingElements, true),
         QStringLiteral("the data set holds elements too far out of order to parse fast")},
    };
}

QByteArray file(const Case& structureCase, const QString& sopInstanceUid)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ct->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.toLatin1().constData());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("case.dcm"));
    QFile saved(path);
    if (!TestDatasets::save(*ct, path) || !saved.open(QIODevice::ReadOnly))
        return QByteArray();
    return saved.readAll() + structureCase.appended;
}

QByteArray dataSetOf(const QByteArray& file)
{
    // Preamble, "DICM", then the meta header, its length the value of its first element.
    constexpr int metaStart = 132;
    constexpr int groupLengthValue = metaStart + 8;
    if (file.size() < groupLengthValue + 4)
        return QByteArray();
    const quint32 metaLength = quint32(quint8(file[groupLengthValue]))
        | quint32(quint8(file[groupLengthValue + 1])) << 8 | quint32(quint8(file[groupLengthValue + 2])) << 16
        | quint32(quint8(file[groupLengthValue + 3])) << 24;
    return file.mid(groupLengthValue + 4 + int(metaLength));
}

}
