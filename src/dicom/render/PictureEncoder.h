#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// Encodes pictures with Qt's image writers, through which (libpng, libjpeg, Qt's GUI module) a
// refused allocation can't unwind: the most a writer allocates, its output at the worst and its
// own state, must fit the allocation budget open on the thread before it starts, which takes more
// from its grant if it must (AllocationBudget::fits); it then writes into an output allocated
// beforehand, which fails a write past it instead of growing (FixedOutputBuffer), its other
// allocations never refused (AllocationBudget::Unrefused). A JPEG output first takes what the
// budget has left, and the picture is written again at the writer's worst when that was too small.
// Without a budget open, the output is allocated at its worst.
class PictureEncoder {
public:
    // The image in the Qt image format `format`, at `quality` as QImageWriter takes it (-1 leaves
    // it to the writer), written with one grey sample a pixel when `greyWhenGrey` and every pixel
    // is grey. Nothing, with the reason in `error`, when it can't be encoded or doesn't fit.
    static std::optional<QByteArray> encode(const QImage& image, const QByteArray& format, int quality,
                                            bool greyWhenGrey, QString& error);
};
