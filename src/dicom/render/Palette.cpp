/*
 * Maps sample values to opaque colours by linear interpolation between control points. The grey
 * ramps use white points at even steps and vary only the opacity, so the premultiplication on
 * black makes the grey. A lookup first turns the points' positions into sample values for the
 * window, and these must ascend for its binary search to work.
 */
#include "dicom/render/Palette.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr quint32 opaqueBlack = 0xFF000000u;

quint32 premultipliedOnBlack(double opacity, double red, double green, double blue)
{
    // Truncated, not rounded: an opacity of 0.5 gives alpha 127, and white then becomes 127 in
    // each channel.
    const quint32 alpha = quint32(int(opacity * 255.0)) & 0xFFu;
    const auto channel = [alpha](double value) { return ((quint32(int(value)) & 0xFFu) * alpha) / 255u; };
    return opaqueBlack | (channel(red) << 16) | (channel(green) << 8) | channel(blue);
}

quint32 colourOf(const PaletteControlPoint& point)
{
    return premultipliedOnBlack(point.opacity, point.red, point.green, point.blue);
}

Palette greyRamp(const QVector<double>& opacities)
{
    Palette palette;
    palette.relativePositions = true;
    // Two opacities lie at 0 and 100 percent, 101 of them at whole percents; a single one would
    // divide by zero.
    const double step = opacities.size() > 1 ? 100.0 / (opacities.size() - 1) : 0.0;
    for (int i = 0; i < opacities.size(); ++i)
        palette.points.append({i * step, opacities.at(i), 255.0, 255.0, 255.0});
    return palette;
}

}  // namespace

Palette Palette::greyLevel()
{
    return greyRamp({0.0, 1.0});
}

Palette Palette::greySigmoid()
{
    QVector<double> opacities;
    // The exponent runs from -6 to 6 and the result is cut to thousandths: 0.002 at i = 0, 0.5 at
    // 50 and 0.997 at 100.
    for (int i = 0; i <= 100; ++i)
        opacities.append(std::trunc(1000.0 / (std::exp(-(12.0 * i / 100.0 - 6.0)) + 1.0)) / 1000.0);
    return greyRamp(opacities);
}

double Palette::pointPosition(const PaletteControlPoint& point, const RenderWindow& window) const
{
    if (!relativePositions || !window.isSet())
        return point.position;
    // With centre 40 and width 400, 0 percent lies at -160, 50 at 40 and 100 at 240.
    return window.width * (point.position * 0.01 - 0.5) + window.center;
}

std::vector<quint32> Palette::opaqueColours(const std::vector<double>& values, const RenderWindow& window) const
{
    std::vector<quint32> colours(values.size(), opaqueBlack);
    if (points.isEmpty())
        return colours;
    std::vector<double> positions;
    for (const PaletteControlPoint& point : points)
        positions.push_back(pointPosition(point, window));
    const quint32 below = colourOf(points.first());
    const quint32 above = colourOf(points.last());
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // Negated so that NaN, which fails every comparison, ends here and doesn't reach the
        // search.
        if (!(v >= positions.front())) {
            colours[i] = below;
            continue;
        }
        // Taking the last position here too keeps segment + 1 below in range.
        if (v >= positions.back()) {
            colours[i] = above;
            continue;
        }
        // The last point at or below the value, and the next one.
        const int segment = int(std::upper_bound(positions.cbegin(), positions.cend(), v) - positions.cbegin()) - 1;
        const PaletteControlPoint& low = points.at(segment);
        const PaletteControlPoint& high = points.at(segment + 1);
        // Points that share a position don't make this divisor zero: the search passes them all,
        // so the next one lies strictly above the value.
        const double share
            = (v - positions[size_t(segment)]) / (positions[size_t(segment) + 1] - positions[size_t(segment)]);
        const auto between = [share](double a, double b) { return a + (b - a) * share; };
        colours[i] = premultipliedOnBlack(between(low.opacity, high.opacity), between(low.red, high.red),
                                          between(low.green, high.green), between(low.blue, high.blue));
    }
    return colours;
}
