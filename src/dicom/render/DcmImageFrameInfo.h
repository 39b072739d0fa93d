#pragma once

#include <QtGlobal>

#include <array>

// Image facts that may differ from frame to frame; the base of the whole-object facts.
struct DcmImageFrameInfo {
    virtual ~DcmImageFrameInfo() = default;

    float sliceThickness = 0.0f;
    std::array<double, 3> imagePosition{};
    // Row direction cosines, then column direction cosines.
    std::array<double, 6> imageOrientation{};
    // Window and rescale as written, fractions included.
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    qint32 smallestPixelValue = 0;
    qint32 largestPixelValue = 0;
    double rescaleIntercept = 0.0;
    double rescaleSlope = 0.0;
    // Spacing between rows, then between columns.
    std::array<double, 2> pixelSpacing{};
};
