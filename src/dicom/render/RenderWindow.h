#pragma once

#include <cmath>

// A window (centre and width in modality values) that a client asks for, kept to thousandths.
struct RenderWindow {
    double center = 0.0;
    double width = -1.0;

    // Set only with a finite width of at least one thousandth; otherwise the object's own window applies.
    bool isSet() const { return std::isfinite(center) && std::isfinite(width) && width >= 0.001; }

    bool operator==(const RenderWindow& other) const { return center == other.center && width == other.width; }

    static RenderWindow of(double center, double width)
    {
        return {std::trunc(center * 1000.0) / 1000.0, std::trunc(width * 1000.0) / 1000.0};
    }
};
