/*
 * Paints text lines, a compass square and orientation letters straight into a QImage, from facts
 * already read into a DicomObject. The draw method makes the checks that can turn a picture away
 * before it opens a painter, sets the font, then hands the painter to one block of text per kind.
 * The blocks collect their lines first and place them afterwards, so a line left out leaves no
 * hole. Text goes through drawOutlinedText, which does nothing without a GUI application, while
 * the compass square is drawn either way. Compass and edge letters depend only on the painter, a
 * size and the letters, so other code can use them.
 */
#include "dicom/render/ImageAnnotation.h"

#include "core/logging/LogStream.h"
#include "dicom/render/OrientationLetters.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cmath>

namespace {

constexpr int fontSize = 24;
constexpr int imageAnnotationLineStep = 25;
constexpr int imageAnnotationMargin = 10;

const Study* studyOf(const DicomObject& object)
{
    // Null when the object has no series or the series no study, so callers have to check it.
    return object.series ? object.series->study.get() : nullptr;
}

bool isUltrasound(const DicomObject& object)
{
    // An object without a series counts as not ultrasound, so callers that need series facts test
    // the series as well.
    return object.series && object.series->modality == QLatin1String("US");
}

QString imageSizeLine(const DicomObject& object)
{
    return QStringLiteral("Image Size: %1x%2").arg(object.imageInfo.columns).arg(object.imageInfo.rows);
}

// Lines from the bottom left corner upwards.
void drawBottomLines(QPainter& painter, const QImage& image, const QStringList& lines)
{
    // The first line of the list ends up lowest: in a picture 512 high the baselines are at 502,
    // 477, 452 and so on.
    int y = image.height() - imageAnnotationMargin;
    for (const QString& line : lines) {
        ImageAnnotation::drawOutlinedText(line, QPoint(imageAnnotationMargin, y), painter);
        y -= imageAnnotationLineStep;
    }
}

// Without a study nothing is drawn, not even the image size. Empty patient fields are skipped, and
// the lines above them move down one step.
void drawPatientBlock(QPainter& painter, const QImage& image, const DicomObject& object)
{
    const Study* study = studyOf(object);
    if (!study)
        return;
    QStringList lines;
    if (!study->patientName.isEmpty())
        lines << QStringLiteral("Patient Name: %1").arg(study->patientName);
    if (!study->patientSex.isEmpty())
        lines << QStringLiteral("Patient Sex: %1").arg(study->patientSex);
    if (!study->patientBirthDate.isEmpty())
        lines << QStringLiteral("Patient Birthday: %1").arg(study->patientBirthDate);
    lines << imageSizeLine(object);
    if (!isUltrasound(object))
        lines << ImageAnnotation::imageNumberLine(object);
    drawBottomLines(painter, image, lines);
}

// Fills the top left corner downwards and the bottom left corner upwards. An object without a
// series still gets its thickness and location, but none of the other lines.
void drawTechniqueBlock(QPainter& painter, const QImage& image, const DicomObject& object)
{
    const DcmImageInfo& info = object.imageInfo;
    QStringList top;
    if (object.series && object.series->modality == QLatin1String("MR"))
        top << QStringLiteral("TE: %1 TR: %2")
                   .arg(QString::number(info.echoTime, 'g', 6), QString::number(info.repetitionTime, 'g', 6));
    if (object.series)
        top << object.series->seriesDescription;
    int y = imageAnnotationLineStep;
    for (const QString& line : top) {
        ImageAnnotation::drawOutlinedText(line, QPoint(imageAnnotationMargin, y), painter);
        y += imageAnnotationLineStep;
    }
    QStringList bottom;
    if (std::fabs(info.sliceThickness) > 0.00001f)
        bottom << QStringLiteral("Thickness: %1 mm").arg(double(info.sliceThickness), 0, 'f', 2);
    // The stored slice location wins; the position computed along the slice normal stands in only
    // when there is none.
    if (info.hasSliceLocation)
        bottom << QStringLiteral("Location: %1 mm").arg(double(info.sliceLocation), 0, 'f', 2);
    else if (info.hasPositionAndOrientation)
        bottom << QStringLiteral("Location: %1 mm").arg(info.slicePosition, 0, 'f', 2);
    const bool hasSpacing = info.pixelSpacing[0] != 0.0 || info.pixelSpacing[1] != 0.0;
    if (object.series && !isUltrasound(object) && hasSpacing)
        bottom << QStringLiteral("FOV: %1x%2 mm")
                      .arg(double(float(info.columns * info.pixelSpacing[0])), 0, 'f', 1)
                      .arg(double(float(info.rows * info.pixelSpacing[1])), 0, 'f', 1);
    if (object.series) {
        bottom << imageSizeLine(object);
        if (!isUltrasound(object))
            bottom << ImageAnnotation::imageNumberLine(object);
    }
    drawBottomLines(painter, image, bottom);
}

// One letter of a pair, by index 0 or 1. A pair that isn't two characters long gives an empty
// string, which drawOutlinedText skips.
QString letter(const QString& pair, int index)
{
    return pair.size() == 2 ? QString(pair.at(index)) : QString();
}

}  // namespace

void ImageAnnotation::draw(QImage& image, const DicomObject& object, Kind kind)
{
    if (kind == Kind::None)
        return;
    if (!object.imageInfoLoaded) {
        logError(LogModuleTag::Wado) << "drawAnnotation: error loading Object with UID: " << object.sopInstanceUid;
        return;
    }
    std::optional<OrientationLetters> letters;
    // Computed before the painter opens, so a failure leaves the picture untouched. The patient
    // kind leaves the letters unset and returns before they are dereferenced.
    if (kind == Kind::Technique && !(letters = OrientationLetters::of(object.imageInfo))) {
        logError(LogModuleTag::Wado) << "drawAnnotation: error with orientation letters calculation";
        return;
    }
    QPainter painter(&image);
    // The font has to be set before the edge letters are drawn, because they measure the painter's
    // font.
    if (canDrawText())
        painter.setFont(font(fontSize));
    if (kind == Kind::Patient) {
        drawPatientBlock(painter, image, object);
        return;
    }
    drawTechniqueBlock(painter, image, object);
    drawCompass(painter, image.size(), *letters);
    drawEdgeLetters(painter, image.size(), *letters);
}

void ImageAnnotation::drawOutlinedText(const QString& text, const QPoint& point, QPainter& painter)
{
    if (text.isEmpty() || !canDrawText())
        return;
    // Four black copies, each one pixel off, form the outline under the white text. The painter's
    // pen is left white.
    painter.setPen(Qt::black);
    for (const QPoint& shift : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
        painter.drawText(point + shift, text);
    painter.setPen(Qt::white);
    painter.drawText(point, text);
}

void ImageAnnotation::drawOutlinedSquare(const QRect& rectangle, QPainter& painter)
{
    // With a pen 3 wide and copies one pixel off, a one-pixel black rim shows on both sides of the
    // white line. No brush is set, so with a fresh painter the inside stays unfilled.
    QPen pen(QBrush(Qt::black, Qt::SolidPattern), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    for (const QPoint& shift : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
        painter.drawRect(rectangle.translated(shift));
    pen.setColor(Qt::white);
    painter.setPen(pen);
    painter.drawRect(rectangle);
}

QString ImageAnnotation::imageNumberLine(const DicomObject& object)
{
    // Text that is no number reads as 0. Number 7 in a series counted as 5 gives 1/1, while 3 of 5
    // stays 3/5.
    int number = object.instanceNumber.toInt();
    int count = object.imageInfo.seriesInstanceCount;
    if (number > count)
        number = count = 1;
    return QStringLiteral("Image No.: %1/%2").arg(number).arg(count);
}

bool ImageAnnotation::canDrawText()
{
    // The cast gives null both for a plain QCoreApplication and when no application object exists.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QFont ImageAnnotation::font(int pointSize)
{
    return QFont(QStringLiteral("Arial"), pointSize);
}

void ImageAnnotation::drawCompass(QPainter& painter, const QSize& size, const OrientationLetters& letters)
{
    const int w = size.width();
    const int h = size.height();
    // Both corners are included, so the square is 115 pixels wide: in a picture 512 wide it runs
    // from 357 to 471. The offsets are fixed, so a picture smaller than 155 pixels cuts it off.
    drawOutlinedSquare(QRect(QPoint(w - 155, h - 155), QPoint(w - 41, h - 41)), painter);
    drawOutlinedText(letter(letters.normalPair, 0), QPoint(w - 106, h - 86), painter);
    drawOutlinedText(letter(letters.columnPair, 0), QPoint(w - 106, h - 8), painter);
    drawOutlinedText(letter(letters.columnPair, 1), QPoint(w - 106, h - 163), painter);
    drawOutlinedText(letter(letters.rowPair, 0), QPoint(w - 32, h - 86), painter);
    drawOutlinedText(letter(letters.rowPair, 1), QPoint(w - 180, h - 86), painter);
}

void ImageAnnotation::drawEdgeLetters(QPainter& painter, const QSize& size, const OrientationLetters& letters)
{
    if (!canDrawText())
        return;
    const QFontMetrics metrics(painter.font());
    // The mean width of six letters places the right-hand letter, so that it ends about 6 pixels
    // from the edge whichever it is.
    int average = 0;
    for (const char* text : {"A", "P", "H", "F", "L", "R"})
        average += metrics.horizontalAdvance(QLatin1String(text));
    average /= 6;
    const int w = size.width();
    const int h = size.height();
    drawOutlinedText(letter(letters.rowPair, 1), QPoint(6, h / 2), painter);
    drawOutlinedText(letter(letters.rowPair, 0), QPoint(w - average - 6, h / 2), painter);
    drawOutlinedText(letter(letters.columnPair, 1), QPoint(w / 2, 22), painter);
    drawOutlinedText(letter(letters.columnPair, 0), QPoint(w / 2, h - 6), painter);
}
