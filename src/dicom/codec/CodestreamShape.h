#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

// The picture a compressed frame's own header names, read from its bytes without decoding them.
struct CodestreamShape {
    quint32 rows = 0;
    quint32 columns = 0;
    quint32 samples = 0;

    bool operator==(const CodestreamShape& other) const
    {
        return rows == other.rows && columns == other.columns && samples == other.samples;
    }

    // Every frame header of the JPEG or JPEG-LS codestreams the bytes hold one after another (a
    // progressive or hierarchical one names its picture once per frame header), scans and marker
    // segments skipped as a decoder skips them; empty without one.
    static std::vector<CodestreamShape> jpegFrames(const QByteArray& codestream);
    // The SIZ segment of a JPEG 2000 codestream, bare or inside a JP2 file's boxes: the image area
    // without its offsets, and the components; nothing without one.
    static std::optional<CodestreamShape> jpeg2000(const QByteArray& codestream);
};
