/*
 * Picks a conversion target by table lookup. select() checks the level, classOf() reduces the
 * current UID to a column, and the cell holds either a pointer to one of the UID constants or
 * null, which returns the current UID.
 */
#include "maintenance/CompressionTransferSyntax.h"

#include <QSet>

#include <array>

namespace CompressionTransferSyntax {
namespace {

// The values index the columns of table(), so a change of order here needs the same change in each
// row. ClassCount is the row width and has to stay last.
enum Class { Uncompressed, Rle, Deflated, LosslessJpeg, LossyJpeg, Other, ClassCount };

// The table stores the addresses of these strings, so they must live as long as it does.
const QString deflated = QStringLiteral("1.2.840.10008.1.2.1.99");
const QString rle = QStringLiteral("1.2.840.10008.1.2.5");
const QString jpegProgressive = QStringLiteral("1.2.840.10008.1.2.4.55");
const QString jpegLossless = QStringLiteral("1.2.840.10008.1.2.4.57");
const QString jpegLsLossless = QStringLiteral("1.2.840.10008.1.2.4.80");
const QString jpegLsNearLossless = QStringLiteral("1.2.840.10008.1.2.4.81");
const QString j2kLossless = QStringLiteral("1.2.840.10008.1.2.4.90");
const QString j2k = QStringLiteral("1.2.840.10008.1.2.4.91");

// The suffix number of a JPEG syntax "1.2.840.10008.1.2.4.N"; 0 for any other text.
int jpegNumber(const QString& uid)
{
    static const QString prefix = QStringLiteral("1.2.840.10008.1.2.4.");
    if (!uid.startsWith(prefix))
        return 0;
    bool ok = false;
    // The whole rest must be a number: "57" gives 57, while a longer UID ending in "57.1" does not
    // parse and gives 0, which falls into no JPEG class.
    const int number = uid.mid(prefix.size()).toInt(&ok);
    return ok ? number : 0;
}

Class classOf(const QString& uid)
{
    static const QSet<QString> uncompressed{QStringLiteral("1.2.840.10008.1.2"), QStringLiteral("1.2.840.10008.1.2.1"),
                                            QStringLiteral("1.2.840.10008.1.2.2")};
    if (uncompressed.contains(uid))
        return Uncompressed;
    if (uid == rle)
        return Rle;
    if (uid == deflated)
        return Deflated;
    const int jpeg = jpegNumber(uid);
    // These single numbers are the lossless processes; the ranges below leave out 57 and 58 for
    // that reason. A UID ending in .4.70 is lossless JPEG, one ending in .4.81 matches neither
    // test and becomes Other.
    if (jpeg == 57 || jpeg == 58 || jpeg == 65 || jpeg == 66 || jpeg == 70)
        return LosslessJpeg;
    if ((jpeg >= 50 && jpeg <= 56) || (jpeg >= 59 && jpeg <= 64))
        return LossyJpeg;
    // Video (.100 to .108), JPEG-LS, JPEG 2000, JPIP, private and unknown syntaxes.
    return Other;
}

using CompressionTransferSyntaxRow = std::array<const QString*, ClassCount>;

// Per level 1 to 9 the target of each class; null keeps the object as it is.
const std::array<CompressionTransferSyntaxRow, 9>& table()
{
    // Columns follow Class: uncompressed, RLE, deflated, lossless JPEG, lossy JPEG, other. In the
    // fourth row, level 4, the first three become JPEG lossless and the rest stay. The last column
    // is null throughout, which is what keeps the Other class untouched.
    static const std::array<CompressionTransferSyntaxRow, 9> rows{{
        {&deflated, &deflated, nullptr, &jpegProgressive, nullptr, nullptr},
        {&rle, nullptr, nullptr, nullptr, nullptr, nullptr},
        {&deflated, &deflated, nullptr, nullptr, nullptr, nullptr},
        {&jpegLossless, &jpegLossless, &jpegLossless, nullptr, nullptr, nullptr},
        {&jpegProgressive, &jpegProgressive, &jpegProgressive, &jpegProgressive, nullptr, nullptr},
        {&jpegLsLossless, &jpegLsLossless, &jpegLsLossless, &jpegLsLossless, nullptr, nullptr},
        {&jpegLsNearLossless, &jpegLsNearLossless, &jpegLsNearLossless, &jpegLsNearLossless, &jpegLsNearLossless,
         nullptr},
        {&j2kLossless, &j2kLossless, &j2kLossless, &j2kLossless, nullptr, nullptr},
        {&j2k, &j2k, &j2k, &j2k, &j2k, nullptr},
    }};
    return rows;
}

}  // namespace

QString select(const QString& currentUid, int level)
{
    // Guards the index below: level 0 or 10 has no row and keeps the object as it is.
    if (level < 1 || level > static_cast<int>(table().size()))
        return currentUid;
    // With a current UID ending in .4.50, level 7 reads row 6, lossy column, and gives the
    // near-lossless JPEG-LS UID; level 6 reads null there and gives the current UID back.
    const QString* target = table()[level - 1][classOf(currentUid)];
    return target ? *target : currentUid;
}

}
