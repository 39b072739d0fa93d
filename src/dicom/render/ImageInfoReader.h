#pragma once

#include "dicom/render/DcmImageInfo.h"

#include <functional>
#include <optional>

class DcmItem;

// How many objects the index holds for a series row id; nothing when it can't tell.
using SeriesObjectCount = std::function<std::optional<int>(int seriesId)>;

// Reads the image facts a viewer needs (geometry, windowing, rescale, MONOCHROME1) from a
// dataset's top level.
class ImageInfoReader {
public:
    // Fills `info`; false (with a log line) when a required attribute can't be read, leaving what
    // was read so far. Without Number of Series Related Instances the count comes from
    // `seriesCount` for `seriesId`, when both are given.
    static bool read(DcmItem& dataset, DcmImageInfo& info, std::optional<int> seriesId,
                     const SeriesObjectCount& seriesCount);

    // The first Window Center and Width, fractions included; false, writing nothing, unless both
    // are present.
    static bool readWindow(DcmItem& item, double& center, double& width);
    // A window for images that bring none: from the first frame's window, else the stored range
    // rescaled; widened by one stored step (one modality unit at most).
    static void defaultWindow(const DcmImageInfo& info, double& center, double& width);
    // The facts of the first item of the Per-frame Functional Groups Sequence, when there is one.
    static void readFirstFrameInfo(DcmImageInfo& info, DcmItem& dataset);
};
