#pragma once

#include "dicom/render/DcmImageFrameInfo.h"

#include <optional>

// Image facts of a stored object as a whole; the base part describes the object, firstFrameInfo
// the first item of its per-frame functional groups.
struct DcmImageInfo : DcmImageFrameInfo {
    // Bytes of one uncompressed frame plus a reserve of 1 GiB fit into what the system still has
    // (available physical memory and free swap); false when the system does not tell.
    bool hasMemoryForFrame() const;
    bool hasMemoryForFrame(std::optional<quint64> availableBytes) const;

    qint32 numberOfFrames = 0;
    quint16 bitsAllocated = 0;
    quint16 bitsStored = 0;
    quint16 samplesPerPixel = 0;
    qint32 pixelRepresentation = 0;
    // Photometric Interpretation MONOCHROME1: the lowest value is meant white, so grey pictures are
    // drawn as the negative of what the window gives.
    bool monochrome1 = false;
    float sliceLocation = 0.0f;
    // Distance of the image from the origin along its normal.
    double slicePosition = 0.0;
    bool hasSliceLocation = false;
    // Position and orientation were both read, so slicePosition is valid.
    bool hasPositionAndOrientation = false;
    DcmImageFrameInfo firstFrameInfo;
    double repetitionTime = 0.0;
    double echoTime = 0.0;
    qint32 seriesInstanceCount = 0;
    quint16 columns = 0;
    quint16 rows = 0;
};
