/*
 * Reduces an image's direction cosines to letter pairs. Each direction is judged by its largest
 * component alone, whose axis picks the pair and whose sign sets the order of its letters. The
 * normal is the cross product of row and column.
 */
#include "dicom/render/OrientationLetters.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace {

// Letters of +x, +y, +z for the row and column directions; the normal uses the opposite ones.
QString pairOf(const QVector3D& direction, bool normal)
{
    const float x = std::fabs(direction.x());
    const float y = std::fabs(direction.y());
    const float z = std::fabs(direction.z());
    QString pair;
    float dominant = 0.0f;
    // z wins only when strictly largest, and a tie of x and y goes to x: (0.7, 0.7, 0) gives LR.
    if (z > std::max(x, y)) {
        pair = QStringLiteral("HF");
        dominant = direction.z();
    } else if (y > x) {
        pair = QStringLiteral("PA");
        dominant = direction.y();
    } else {
        pair = QStringLiteral("LR");
        dominant = direction.x();
    }
    if (dominant == 0.0f)
        return QString();
    // A row of (-1, 0, 0) gives RL; a normal of (0, 0, 1) gives FH.
    if ((dominant < 0.0f) != normal)
        std::reverse(pair.begin(), pair.end());
    return pair;
}

}  // namespace

std::optional<OrientationLetters> OrientationLetters::of(const DcmImageInfo& info)
{
    if (!info.hasPositionAndOrientation)
        return std::nullopt;
    const auto& cosines = info.imageOrientation;
    const QVector3D row{float(cosines[0]), float(cosines[1]), float(cosines[2])};
    const QVector3D column{float(cosines[3]), float(cosines[4]), float(cosines[5])};
    return OrientationLetters{pairOf(row, false), pairOf(column, false),
                              pairOf(QVector3D::crossProduct(row, column), true)};
}
