#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <string>

// Pictures the server drew of one frame, checked against the greys the frame should show.
namespace DrawnFrames {

// The grey (0 black to 255 white) the picture of a frame should show at a sample, by row and column.
using GreyAt = std::function<int(int row, int column)>;

// Expects a picture of a frame of `frame` columns × rows, scaled with its aspect ratio kept and
// centred on black: black on the bands around the frame, and each pixel checked within `tolerance`
// of the grey of its sample. At its own size or enlarged, each sample is checked at its centre;
// reduced, every pixel but those where smoothing blends samples of different greys.
void expectFrame(const QImage& picture, QSize frame, const GreyAt& grey, int tolerance, const std::string& label);

}
