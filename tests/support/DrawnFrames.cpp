/*
 * Recomputes where a frame should lie in a drawn picture and compares the picture's greys with
 * those the caller's function gives. The bands around the frame are checked first, then the frame
 * itself, by sample or by pixel depending on the scale. Both passes feed one pair of counters,
 * which the expectations at the end judge, so a bad picture yields one message instead of
 * thousands.
 */
#include "support/DrawnFrames.h"

#include <QColor>
#include <QRect>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace DrawnFrames {
namespace {

// Whether the samples within `margin` samples of (x, y) all show the same grey.
bool alikeAround(QSize frame, const GreyAt& grey, double x, double y, double margin)
{
    // Positions outside the frame take the nearest edge sample: with a width of 4, -0.3 gives 0
    // and 4.2 gives 3.
    const auto clamped = [](double v, int size) { return qBound(0, int(std::floor(v)), size - 1); };
    const int first = grey(clamped(y, frame.height()), clamped(x, frame.width()));
    for (int row = clamped(y - margin, frame.height()); row <= clamped(y + margin, frame.height()); ++row) {
        for (int column = clamped(x - margin, frame.width()); column <= clamped(x + margin, frame.width()); ++column) {
            if (grey(row, column) != first)
                return false;
        }
    }
    return true;
}

}  // namespace

void expectFrame(const QImage& picture, QSize frame, const GreyAt& grey, int tolerance, const std::string& label)
{
    // A fatal assertion leaves only this function; the calling test runs on.
    ASSERT_FALSE(picture.isNull()) << label;
    const QSize drawn = frame.scaled(picture.size(), Qt::KeepAspectRatio);
    // A 100 x 50 frame in a 200 x 200 picture is drawn 200 x 100 from (0, 50), leaving bands in
    // rows 0 to 49 and 150 to 199.
    const QRect area(QPoint(picture.width() / 2 - drawn.width() / 2, picture.height() / 2 - drawn.height() / 2), drawn);
    const double scaleX = double(frame.width()) / drawn.width();  // samples a pixel
    const double scaleY = double(frame.height()) / drawn.height();
    int checked = 0;
    int wrong = 0;
    std::string firstWrong;
    const auto check = [&](int x, int y, int expected) {
        ++checked;
        const int shown = qGray(picture.pixel(x, y));
        if (std::abs(shown - expected) <= tolerance)
            return;
        if (wrong++ == 0)
            firstWrong = "; first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(shown)
                + " for " + std::to_string(expected);
    };
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (!area.contains(x, y))
                check(x, y, 0);
        }
    }
    // Kept apart so that black bands can't make up for frame pixels that went unchecked.
    const int bandPixels = checked;
    if (scaleX <= 1.0) {
        // At a scale of 0.5, column 3 is drawn on pixels 6 and 7, and 3.5 / 0.5 picks pixel 7.
        for (int row = 0; row < frame.height(); ++row) {
            for (int column = 0; column < frame.width(); ++column)
                check(area.left() + int((column + 0.5) / scaleX), area.top() + int((row + 0.5) / scaleY),
                      grey(row, column));
        }
    } else {
        // One and a half picture pixels, in samples, plus half a sample: 3.5 samples when the
        // frame is halved.
        const double margin = 0.5 + 1.5 * std::max(scaleX, scaleY);
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const double sampleX = (x + 0.5) * scaleX;
                const double sampleY = (y + 0.5) * scaleY;
                if (alikeAround(frame, grey, sampleX, sampleY, margin))
                    check(area.left() + x, area.top() + y, grey(int(sampleY), int(sampleX)));
            }
        }
    }
    EXPECT_EQ(wrong, 0) << label << firstWrong;
    // Reduced, at most the pixels near an edge between greys are left out.
    EXPECT_GE(checked - bandPixels, std::min(frame.width() * frame.height(), drawn.width() * drawn.height() / 2))
        << label;
}

}
