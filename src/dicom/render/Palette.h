#pragma once

#include "dicom/render/RenderWindow.h"

#include <QVector>
#include <QtGlobal>

#include <vector>

// One control point of a palette: a sample value (or a percentage of the window), an opacity from
// 0 to 1 and a colour from 0 to 255 per channel.
struct PaletteControlPoint {
    double position = 0.0;
    double opacity = 1.0;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    bool operator==(const PaletteControlPoint& other) const
    {
        return position == other.position && opacity == other.opacity && red == other.red && green == other.green
            && blue == other.blue;
    }
};

// A piecewise-linear transfer from sample value to colour and opacity.
class Palette {
public:
    // Black at centre - width / 2 to white at centre + width / 2, linear.
    static Palette greyLevel();
    // The same ends along a logistic curve.
    static Palette greySigmoid();

    // A point's position as a sample value: relative positions are percentages of the window.
    double pointPosition(const PaletteControlPoint& point, const RenderWindow& window) const;

    // One opaque 0xFFRRGGBB colour per value, in their order: the palette's colour at the value
    // premultiplied by its opacity, which is that colour drawn on black. Opaque black without
    // points; a value that is not a number takes the first point's colour.
    std::vector<quint32> opaqueColours(const std::vector<double>& values, const RenderWindow& window) const;

    bool operator==(const Palette& other) const
    {
        return relativePositions == other.relativePositions && points == other.points;
    }

    bool relativePositions = false;
    QVector<PaletteControlPoint> points;  // in ascending position
};
