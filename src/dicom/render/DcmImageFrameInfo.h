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
    float windowCenter = 0.0f;
    float windowWidth = 0.0f;
    qint32 smallestPixelValue = 0;
    qint32 largestPixelValue = 0;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 0.0f;
    // Spacing between rows, then between columns.
    std::array<double, 2> pixelSpacing{};
};
