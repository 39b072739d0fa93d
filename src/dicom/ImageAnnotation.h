#pragma once

#include "dicom/DicomObject.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

// The texts a rendered picture may carry: patient data, or the acquisition technique with the
// orientation letters at the edges and an orientation compass at the bottom right.
class ImageAnnotation {
public:
    enum class Kind { None, Patient, Technique };

    // Draws into the picture; an object without loaded image facts, or a technique annotation of
    // an object without position and orientation, is logged and leaves the picture as it is.
    // Texts need a GUI application (fonts); without one only the compass square is drawn.
    static void draw(QImage& image, const DicomObject& object, Kind kind);

    // White text with a black outline, the point being the start of its baseline.
    static void drawOutlinedText(const QString& text, const QPoint& point, QPainter& painter);
    // A white square with a black outline of width 3.
    static void drawOutlinedSquare(const QRect& rectangle, QPainter& painter);
    // "Image No.: n/m", both 1 when the instance number is above the series' count.
    static QString imageNumberLine(const DicomObject& object);
    static bool canDrawText();
    static QFont font(int pointSize);
};
