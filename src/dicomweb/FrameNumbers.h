#pragma once

#include <QString>
#include <QVector>

#include <optional>

// The frame list of a "frames/{frames}" path, frames counted from 1.
class FrameNumbers {
public:
    // The comma-separated decimal integers in their order, other entries dropped; repeats are
    // kept. Nothing when no number is left, a number is below 1 or smaller than the one before.
    static std::optional<QVector<int>> parse(const QString& text);
};
