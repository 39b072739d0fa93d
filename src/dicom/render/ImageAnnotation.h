#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/render/OrientationLetters.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>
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
    // The compass square with five letters at the bottom right of a picture of the size, and the
    // letters at its four edges, in the painter's font.
    static void drawCompass(QPainter& painter, const QSize& size, const OrientationLetters& letters);
    static void drawEdgeLetters(QPainter& painter, const QSize& size, const OrientationLetters& letters);
    // "Image No.: n/m", both 1 when the instance number is above the series' count.
    static QString imageNumberLine(const DicomObject& object);
    static bool canDrawText();
    static QFont font(int pointSize);
};
