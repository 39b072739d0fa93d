#include "support/StructureCases.h"

#include "dimse/UpperLayerBytes.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

namespace StructureCases {
namespace {

using namespace UpperLayerBytes;

// After the pixel data (7FE0,0010): a private group, its block 0x10 named by a creator.
constexpr quint16 caseGroup = 0x7FE1;
constexpr quint16 caseFirstElement = 0x1000;
constexpr quint32 undefinedLength = 0xFFFFFFFF;
constexpr int deepLevels = 10000;
constexpr int realLevels = 40;
// 20,000 of 256 bytes parsed: past the 4 MiB bound.
constexpr int emptyElements = 20000;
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

// Shapes DCMTK reads otherwise than a reader of its own would, each hiding 10,000 levels behind the
// spot: pixel data's fragments under the internal VR "px"; a private element that the private
// dictionary lists as pixel data, as OB.
QByteArray behindFragments(const QByteArray& pixelData)
{
    const QByteArray fragment
        = implicitElement(0xFFFE, 0xE000, QByteArray(4, 'f')) + implicitElement(0xFFFE, 0xE0DD, {});
    return pixelData + fragment + nested(deepLevels);
}

QByteArray privatePixelData()
{
    return explicitElement(caseGroup, 0x0010, "LO", "GEMS_Ultrasound_MovieGroup_001")
        + explicitElement(caseGroup, 0x1060, "OB", {}, undefinedLength);
}

// `creators` private creators, then `elements` private elements of a block none names: DCMTK
// searches all the creators for each.
QByteArray creatorsThenStrangers(int creators, int elements)
{
    QByteArray bytes;
    for (int i = 0; i < creators; ++i)
        bytes += explicitElement(quint16(caseGroup + 2 + 2 * (i / 240)), quint16(0x0010 + i % 240), "LO", "ACME");
    // Past the creators' groups (0x7FE3 to 0x8007).
    for (int i = 0; i < elements; ++i)
        bytes += explicitElement(0x8101, quint16(0x1000 + i), "LO", {});
    return bytes;
}

// A file of a meta header naming the transfer syntax (under the VR given), and the data set.
QByteArray fileOf(const QString& sopInstanceUid, const QByteArray& transferSyntax, const QByteArray& dataSet,
                  const char* syntaxVr = "UI")
{
    const QByteArray instance = sopInstanceUid.toLatin1() + QByteArray(sopInstanceUid.size() % 2, '\0');
    const QByteArray meta = explicitElement(0x0002, 0x0001, "OB", QByteArray("\0\1", 2))
        + explicitElement(0x0002, 0x0002, "UI", QByteArray("1.2.840.10008.5.1.4.1.1.2", 26))
        + explicitElement(0x0002, 0x0003, "UI", instance) + explicitElement(0x0002, 0x0010, syntaxVr, transferSyntax);
    return QByteArray(128, '\0') + "DICM" + explicitElement(0x0002, 0x0000, "UL", little(quint32(meta.size()), 4))
        + meta + dataSet;
}

// Sequences nested 10,000 levels deep in implicit VR, after the SOP Instance UID.
QByteArray implicitDeepDataSet(const QString& sopInstanceUid)
{
    const QByteArray open
        = implicitElement(0x0040, 0xA730, {}, undefinedLength) + implicitElement(0xFFFE, 0xE000, {}, undefinedLength);
    const QByteArray close = implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
    return implicitElement(0x0008, 0x0018, sopInstanceUid.toLatin1() + QByteArray(sopInstanceUid.size() % 2, '\0'))
        + open.repeated(deepLevels) + close.repeated(deepLevels);
}

QByteArray withoutMetaHeader(const QString& sopInstanceUid)
{
    return implicitDeepDataSet(sopInstanceUid);
}

QByteArray ofAnUnknownTransferSyntax(const QString& sopInstanceUid)
{
    return fileOf(sopInstanceUid, "1.2.3.4.5.6", implicitDeepDataSet(sopInstanceUid));
}

QByteArray explicitInstanceUid(const QString& sopInstanceUid)
{
    return explicitElement(0x0008, 0x0018, "UI",
                           sopInstanceUid.toLatin1() + QByteArray(sopInstanceUid.size() % 2, '\0'));
}

// A meta header's transfer syntax that DCMTK's file reader does not take (it reads the whole value,
// only under VR UI), so that it guesses the data set's encoding, over a data set nested 10,000
// levels deep as it guesses it: read under the syntax's first value, the levels stay unseen.
QByteArray twoSyntaxesOverExplicit(const QString& sopInstanceUid)
{
    return fileOf(sopInstanceUid, QByteArray("1.2.840.10008.1.2\\1.2.840.10008.1.2.1", 38),
                  explicitInstanceUid(sopInstanceUid) + nested(deepLevels));
}

QByteArray twoSyntaxesOverImplicit(const QString& sopInstanceUid)
{
    return fileOf(sopInstanceUid, "1.2.840.10008.1.2.1\\1.2.3 ", implicitDeepDataSet(sopInstanceUid));
}

QByteArray longStringSyntaxOverImplicit(const QString& sopInstanceUid)
{
    return fileOf(sopInstanceUid, "1.2.840.10008.1.2.1 ", implicitDeepDataSet(sopInstanceUid), "LO");
}

// (0040,A730) under the unknown explicit VR "QQ" (a value), then a UN of undefined length whose
// items, in implicit VR, hold (0040,A730) of defined length: the dictionary's sequence, its items
// nested 10,000 levels deep.
QByteArray unknownVrThenImplicitSequence()
{
    const QByteArray open
        = implicitElement(0x0040, 0xA730, {}, undefinedLength) + implicitElement(0xFFFE, 0xE000, {}, undefinedLength);
    const QByteArray close = implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
    const QByteArray items = implicitElement(0xFFFE, 0xE000, {}, undefinedLength) + open.repeated(deepLevels)
        + close.repeated(deepLevels) + implicitElement(0xFFFE, 0xE00D, {});
    return explicitElement(0x0040, 0xA730, "QQ", {}) + creator()
        + explicitElement(caseGroup, caseFirstElement, "UN", {}, undefinedLength)
        + implicitElement(0xFFFE, 0xE000, {}, undefinedLength) + implicitElement(0x0040, 0xA730, items)
        + implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
}

// A creator as the largest tag, then empty private elements below it, of blocks none names: after
// each, DCMTK enters the creator, its list's last element, again, and searches all its entries for
// the next.
QByteArray creatorThenElementsBelow(int elements)
{
    QByteArray bytes = explicitElement(quint16(caseGroup + 2), 0x0010, "LO", "ACME");
    for (int i = 0; i < elements; ++i)
        bytes += explicitElement(caseGroup, quint16(caseFirstElement + i), "LO", {});
    return bytes;
}

// A private creator whose value DCMTK loads whole, from a file too, and copies into its creators.
QByteArray longCreator(int bytes)
{
    return explicitElement(caseGroup, 0x0010, "UT", QByteArray(bytes, 'A'));
}

QByteArray deflatedAsJpip(const QString& sopInstanceUid)
{
    return fileOf(sopInstanceUid, "1.2.840.10008.1.2.4.95",
                  deflated(explicitInstanceUid(sopInstanceUid) + nested(deepLevels)));
}

// 8 MiB of zeros, deflated to some kilobytes: DCMTK loads every value of a deflated data set.
QByteArray deflatedZeros(const QString& sopInstanceUid)
{
    const QByteArray zeros = explicitElement(caseGroup, caseFirstElement, "OB", QByteArray(8 * 1024 * 1024, '\0'));
    return fileOf(sopInstanceUid, "1.2.840.10008.1.2.1.99",
                  deflated(explicitInstanceUid(sopInstanceUid) + creator() + zeros));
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
        {"pixel data's fragments under the VR \"px\", then 10,000 levels",
         behindFragments(explicitElement(caseGroup, caseFirstElement, "px", {}, undefinedLength)),
         QStringLiteral("the data set holds sequences nested deeper than 128 levels")},
        {"private pixel data as OB, then 10,000 levels", behindFragments(privatePixelData()),
         QStringLiteral("the data set holds sequences nested deeper than 128 levels")},
        {"private elements of no creator after 4,500 creators", creatorsThenStrangers(4500, 4500),
         QStringLiteral("the data set holds elements too costly to look up")},
        {"an implicit VR data set without a meta header, 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         withoutMetaHeader,
         false},
        {"a meta header naming an unknown transfer syntax, 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         ofAnUnknownTransferSyntax},
        {"a data set deflated as JPIP referenced deflate, 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         deflatedAsJpip},
        {"(0002,0010) of two values, the first implicit VR's, over an explicit VR data set 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         twoSyntaxesOverExplicit},
        {"(0002,0010) of two values, the first explicit VR's, over an implicit VR data set 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         twoSyntaxesOverImplicit},
        {"(0002,0010) under VR LO naming explicit VR, over an implicit VR data set 10,000 levels deep",
         {},
         QStringLiteral("the data set holds sequences nested deeper than 128 levels"),
         false,
         longStringSyntaxOverImplicit},
        {"(0040,A730) under the VR \"QQ\", then a UN's implicit VR items holding it 10,000 levels deep",
         unknownVrThenImplicitSequence(), QStringLiteral("the data set holds sequences nested deeper than 128 levels")},
        {"a creator as the largest tag, then 8,000 empty private elements below it", creatorThenElementsBelow(8000),
         QStringLiteral("the data set holds elements too costly to look up")},
        {"a private creator of 3 MiB, loaded whole and copied", longCreator(3 * 1024 * 1024),
         QStringLiteral("the data set would take more than %1 bytes parsed").arg(parsedLimitKiB * 1024), true},
        {"a deflated data set of 8 MiB of zeros",
         {},
         QStringLiteral("the data set would take more than %1 bytes parsed").arg(parsedLimitKiB * 1024),
         true,
         deflatedZeros},
    };
}

QByteArray file(const Case& structureCase, const QString& sopInstanceUid)
{
    if (structureCase.whole)
        return structureCase.whole(sopInstanceUid);
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ct->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.toLatin1().constData());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("case.dcm"));
    QFile saved(path);
    if (!TestDatasets::save(*ct, path) || !saved.open(QIODevice::ReadOnly))
        return QByteArray();
    return saved.readAll() + structureCase.appended;
}

QByteArray deflated(const QByteArray& bytes)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray packed(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    deflate(&stream, Z_FINISH);
    packed.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return packed;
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
