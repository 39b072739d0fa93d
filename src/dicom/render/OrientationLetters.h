#pragma once

#include "dicom/render/DcmImageInfo.h"

#include <QString>

#include <optional>

// The patient directions of an image's rows, columns and normal, two letters each: the first for
// the positive direction, the second for the negative one. A direction whose dominant component
// is 0 has no letters.
struct OrientationLetters {
    QString rowPair;
    QString columnPair;
    QString normalPair;

    // Nothing when the image has no position and orientation.
    static std::optional<OrientationLetters> of(const DcmImageInfo& info);
};
