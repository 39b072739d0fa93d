/*
 * Draws overlays onto a picture or paint device: description lines at the left, the orientation
 * compass, edge letters and a ruler at the right. Each public drawing step first checks that the
 * object is there with its image facts loaded, then opens its own painter, so the steps don't
 * depend on one another's order. Outlined text and the layout of compass and letters come from
 * ImageAnnotation. The compass and the edge letters share one set of orientation letters, computed
 * at first need and kept in the instance.
 */
#include "dicom/render/ImageOverlays.h"

#include "core/logging/LogStream.h"
#include "dicom/render/ImageAnnotation.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

constexpr int imageOverlaysLineStep = 25;
constexpr int imageOverlaysMargin = 10;
constexpr int rulerFontSize = 20;
constexpr int rulerSteps = 10;

// Callers put this first in their conditions, so the object is dereferenced only after the null
// check.
bool isLoaded(const DicomObject* object, const char* what)
{
    if (object && object->imageInfoLoaded)
        return true;
    logError(LogModuleTag::Main) << what;
    return false;
}

bool hasModality(const DicomObject& object, const char* modality)
{
    return object.series && object.series->modality == QLatin1String(modality);
}

// False without a series, so the lines it guards need both a series and a modality other than US.
bool showsSeriesFacts(const DicomObject& object)
{
    return object.series && !hasModality(object, "US");
}

QStringList topLines(const DicomObject& object)
{
    const DcmImageInfo& info = object.imageInfo;
    QStringList lines;
    if (hasModality(object, "MR"))
        lines << QStringLiteral("TE: ") + QString::number(info.echoTime, 'g', 6) + QStringLiteral("  ")
                + QStringLiteral("TR: ") + QString::number(info.repetitionTime, 'g', 6);
    // An empty description still takes up a line: nothing is drawn for it, but the image number
    // stays one step lower.
    if (object.series)
        lines << object.series->seriesDescription;
    if (showsSeriesFacts(object))
        lines << ImageAnnotation::imageNumberLine(object);
    return lines;
}

// The first line lands lowest, because drawDescriptions places these upwards. The image size is
// added without a condition, so it is there for any object and stands on top.
QStringList bottomLines(const DicomObject& object)
{
    const DcmImageInfo& info = object.imageInfo;
    QStringList lines;
    if (std::fabs(info.sliceThickness) > 0.00001f)
        lines << QStringLiteral("Thickness: ") + QString::number(double(info.sliceThickness), 'f', 2)
                + QStringLiteral(" mm");
    if (info.hasSliceLocation)
        lines << QStringLiteral("Location: ") + QString::number(double(info.sliceLocation), 'f', 2)
                + QStringLiteral(" mm");
    else if (info.hasPositionAndOrientation)
        lines << QStringLiteral("Location: ") + QString::number(info.slicePosition, 'f', 2) + QStringLiteral(" mm");
    const bool hasSpacing = info.pixelSpacing[0] != 0.0 || info.pixelSpacing[1] != 0.0;
    if (showsSeriesFacts(object) && hasSpacing)
        lines << QStringLiteral("FOV: ") + QString::number(info.columns * info.pixelSpacing[0], 'f', 1)
                + QStringLiteral("x") + QString::number(info.rows * info.pixelSpacing[1], 'f', 1)
                + QStringLiteral(" mm");
    lines << QStringLiteral("Image size: %1x%2").arg(info.columns).arg(info.rows);
    return lines;
}

// Lines from `start`, each `step` pixels further (negative: upwards).
void drawLines(QPainter& painter, const QStringList& lines, int start, int step)
{
    int y = start;
    for (const QString& line : lines) {
        ImageAnnotation::drawOutlinedText(line, QPoint(imageOverlaysMargin, y), painter);
        y += step;
    }
}

QPen rulerPen(const QColor& colour, qreal width)
{
    return QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Pixel measures of a ruler: x and y are the top of the main line, step is the distance between
// ticks, and length is the height of the line. Step and length stay fractional, so that
// whole-pixel rounding doesn't add up from tick to tick.
struct RulerShape {
    int x;
    int y;
    float step;
    float length;
    int tickLength;
    int tickWidth;
};

// The main line with the current pen, then the ticks in the same colour with their own width.
void drawRulerShape(QPainter& painter, const RulerShape& shape)
{
    painter.drawLine(shape.x, shape.y, shape.x, shape.y + int(shape.length));
    // The painter is left with the tick pen, so the caller has to set the main line's pen again
    // before the next shape.
    painter.setPen(rulerPen(painter.pen().color(), shape.tickWidth));
    float position = float(shape.y);
    // The ratio is the number of steps: for 10 steps i runs from 0 to 10, eleven ticks with both
    // ends.
    for (int i = 0; shape.length / shape.step >= float(i); ++i) {
        painter.drawLine(shape.x, int(position), shape.x - shape.tickLength, int(position));
        position += shape.step;
    }
}

}  // namespace

void ImageOverlays::drawDescriptions(const DicomObject* object, QPaintDevice& device) const
{
    if (!isLoaded(object, "drawDescriptions: dicomObject is null or not loaded. Descriptions will not be drawn"))
        return;
    // There is nothing but text to draw here, so no painter is opened without fonts.
    if (!ImageAnnotation::canDrawText())
        return;
    QPainter painter(&device);
    painter.setFont(QFont(fontFamily, descriptionFontSize));
    // Top baselines go down from 25; bottom ones go up from 10 pixels above the lower edge.
    drawLines(painter, topLines(*object), imageOverlaysLineStep, imageOverlaysLineStep);
    drawLines(painter, bottomLines(*object), device.height() - imageOverlaysMargin, -imageOverlaysLineStep);
}

void ImageOverlays::drawCube(const DicomObject* object, QImage& image)
{
    if (!isLoaded(object, "drawCube: dicomObject is null or not loaded. Cube will not be drawn")
        || !ensureLetters(*object))
        return;
    QPainter painter(&image);
    // Without fonts only the font is skipped, since drawCompass still draws its square.
    if (ImageAnnotation::canDrawText())
        painter.setFont(QFont(fontFamily, letterFontSize));
    ImageAnnotation::drawCompass(painter, image.size(), letters);
}

void ImageOverlays::drawLetters(const DicomObject* object, QPaintDevice& device)
{
    if (!isLoaded(object, "drawLetters: dicomObject is null or not loaded. Cube will not be drawn")
        || !ensureLetters(*object) || !ImageAnnotation::canDrawText())
        return;
    QPainter painter(&device);
    painter.setFont(QFont(fontFamily, letterFontSize));
    ImageAnnotation::drawEdgeLetters(painter, QSize(device.width(), device.height()), letters);
}

void ImageOverlays::drawRightRuler(const DicomObject* object, const QSize& displayedSize, QImage& image) const
{
    if (!isLoaded(object, "drawRightRuler: dicomObject is null or not loaded. Ruler will not be drawn"))
        return;
    const DcmImageInfo& info = object->imageInfo;
    const double spacing = info.pixelSpacing[1];
    // Displayed pixels per image row. Zero rows give 0, which the next check turns into a warning
    // instead of a division by zero.
    const double scale = info.rows > 0 ? double(displayedSize.height()) / info.rows : 0.0;
    if (std::fabs(spacing) <= 1e-12 || scale <= 0.0) {
        logWarn(LogModuleTag::Main) << "drawRightRuler: cannot draw ruler for dicomObject with id " << object->id;
        return;
    }
    // The inner quotient is the millimetres one displayed pixel covers. With 0.5 mm spacing and
    // 512 rows shown 1024 high, the scale is 2 and a pixel covers 0.25 mm, so a tick step of 10 mm
    // would be 40 pixels and the ruler 400.
    const float step = float(tickStepMm / (spacing / scale));
    const float length = step * rulerSteps;
    const int x = int(image.width() - rulerMargin * 1.2);
    // Centred in the image's own height, not the displayed one: a length of 400 in an image 1000
    // high starts at 300.
    const int y = int(image.height() / 2 - length * 0.5);
    QPainter painter(&image);
    for (const QPoint& shift : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
        // Set anew for each copy, because drawRulerShape leaves the thinner or wider tick pen
        // behind and takes its tick colour from the current pen.
        painter.setPen(rulerPen(Qt::black, rulerLineWidth));
        drawRulerShape(painter, {x + shift.x(), y + shift.y(), step, length, tickLength, int(tickLineWidth)});
    }
    painter.setPen(rulerPen(Qt::white, rulerLineWidth));
    drawRulerShape(painter, {x, y, step, length, tickLength, int(tickLineWidth)});
    if (!ImageAnnotation::canDrawText())
        return;
    painter.setFont(QFont(fontFamily, rulerFontSize));
    // The label is fixed text, so it holds only while tickStepMm times rulerSteps makes 100 mm.
    ImageAnnotation::drawOutlinedText(QStringLiteral("10cm"), QPoint(x - 24, y + int(length) + 22), painter);
}

bool ImageOverlays::computeOverlayLetters(const DicomObject& object)
{
    // When no letters are found, neither the stored letters nor the flag change, so ensureLetters
    // tries again after a failed first attempt.
    const std::optional<OrientationLetters> found = OrientationLetters::of(object.imageInfo);
    if (!found)
        return false;
    letters = *found;
    lettersComputed = true;
    return true;
}

bool ImageOverlays::ensureLetters(const DicomObject& object)
{
    // Once computed, the letters are reused whatever object is passed; computeOverlayLetters is
    // the step that replaces them.
    return lettersComputed || computeOverlayLetters(object);
}
