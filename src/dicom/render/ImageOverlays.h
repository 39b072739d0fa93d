#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/render/OrientationLetters.h"

#include <QImage>
#include <QPaintDevice>
#include <QSize>
#include <QString>

// The overlays an administrator's picture of a stored object may carry: acquisition facts in the
// left corners, an orientation cube at the bottom right, orientation letters at the edges and a
// 10 cm ruler at the right edge. One record per picture; it keeps the object's orientation letters
// once worked out. Each drawing takes an object whose image facts are loaded, and logs and draws
// nothing otherwise. Texts need a GUI application (fonts).
struct ImageOverlays {
    float rulerLineWidth = 2.0f;
    float tickLineWidth = 2.0f;
    int rulerMargin = 25;  // from the right edge, times 1.2
    int tickLength = 5;  // pixels
    int tickStepMm = 10;  // the ruler spans ten steps
    int letterFontSize = 24;
    int descriptionFontSize = 24;
    OrientationLetters letters;
    bool lettersComputed = false;
    QString fontFamily = QStringLiteral("Arial");

    void drawDescriptions(const DicomObject* object, QPaintDevice& device) const;
    void drawCube(const DicomObject* object, QImage& image);
    void drawLetters(const DicomObject* object, QPaintDevice& device);
    // `displayedSize` is the size the object's image was scaled to, which sets the ruler's scale.
    void drawRightRuler(const DicomObject* object, const QSize& displayedSize, QImage& image) const;
    // False when the object has no image position and orientation.
    bool computeOverlayLetters(const DicomObject& object);

private:
    bool ensureLetters(const DicomObject& object);
};
