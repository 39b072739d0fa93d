#include "dicom/render/ImageOverlays.h"
#include "support/LogCapture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A loaded axial CT slice of 512 x 512 pixels of 0.5 mm, known by row id 42.
std::unique_ptr<DicomObject> axialSlice()
{
    auto study = std::make_unique<Study>();
    auto series = std::make_unique<Series>(study.release());
    series->modality = QStringLiteral("CT");
    auto object = std::make_unique<DicomObject>(series.release());
    object->id = 42;
    DcmImageInfo& info = object->imageInfo;
    info.rows = 512;
    info.columns = 512;
    info.pixelSpacing = {0.5, 0.5};
    info.imageOrientation = {1, 0, 0, 0, 1, 0};
    info.hasPositionAndOrientation = true;
    object->imageInfoLoaded = true;
    return object;
}

QImage blackImage(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

bool isWhite(const QImage& image, int x, int y)
{
    return image.pixel(x, y) == qRgb(255, 255, 255);
}

// The runs of white pixels down one column between two rows.
int whiteRuns(const QImage& image, int x, int fromY, int toY)
{
    int runs = 0;
    bool inRun = false;
    for (int y = fromY; y <= toY; ++y) {
        const bool white = isWhite(image, x, y);
        runs += white && !inRun ? 1 : 0;
        inRun = white;
    }
    return runs;
}

// Whether any pixel of the rows (inclusive) in the left half is not black.
bool drawnIn(const QImage& image, int fromRow, int toRow)
{
    for (int y = fromRow; y <= toRow; ++y)
        for (int x = 0; x < image.width() / 2; ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0))
                return true;
    return false;
}

}  // namespace

TEST(ImageOverlaysTest, DescriptionsShowTheLinesTheObjectHas)
{
    // Lines stand 25 pixels apart: the top ones on rows 25, 50 and 75, the bottom ones on rows
    // h - 10, h - 35, ... upwards (each the baseline of its text).
    const auto band = [](int baseline) { return std::make_pair(baseline - 16, baseline - 2); };
    const struct {
        const char* what;
        const char* modality;  // none: no series
        bool position;
        std::vector<int> drawn;
        std::vector<int> empty;
    } cases[] = {
        // CT: description, "Image No."; "Image size", "FOV", "Location".
        {"CT", "CT", true, {25, 50, 246, 221, 196}, {75, 171}},
        // MR: "TE/TR" first, then description and "Image No.".
        {"MR", "MR", true, {25, 50, 75, 246, 221, 196}, {100, 171}},
        // Ultrasound: no "Image No." and no "FOV".
        {"US", "US", false, {25, 246}, {50, 221}},
        // Without a series only the bottom lines.
        {"no series", nullptr, false, {246}, {25, 50, 221}},
    };
    for (const auto& row : cases) {
        auto object = axialSlice();
        if (row.modality) {
            object->series->modality = QString::fromLatin1(row.modality);
            object->series->seriesDescription = QStringLiteral("Axial");
        } else {
            object->series.reset();
        }
        object->imageInfo.hasPositionAndOrientation = row.position;
        QImage image = blackImage(256);
        ImageOverlays().drawDescriptions(object.get(), image);
        for (int baseline : row.drawn) {
            const auto rows = band(baseline);
            EXPECT_TRUE(drawnIn(image, rows.first, rows.second)) << row.what << " line at " << baseline;
        }
        for (int baseline : row.empty) {
            const auto rows = band(baseline);
            EXPECT_FALSE(drawnIn(image, rows.first, rows.second)) << row.what << " no line at " << baseline;
        }
    }
}

TEST(ImageOverlaysTest, RulerSpansTenCentimetresOfTheDisplayedScale)
{
    // 512 rows of 0.5 mm shown 256 pixels high: 10 mm are 10 pixels, the ruler 100 pixels.
    const auto object = axialSlice();
    QImage image = blackImage(256);
    ImageOverlays().drawRightRuler(object.get(), QSize(256, 256), image);
    const int x = int(256 - 25 * 1.2);
    const int top = 128 - 50;
    // The "10cm" label's outline may cover the ruler's last pixels.
    for (int y = top; y <= top + 95; ++y)
        EXPECT_TRUE(isWhite(image, x, y)) << y;
    EXPECT_FALSE(isWhite(image, x, top - 3));
    // Below the ruler stands its "10cm" label.
    EXPECT_EQ(whiteRuns(image, x - 3, top - 3, top + 101), 11);
    EXPECT_TRUE(isWhite(image, x - 3, top + 50));
    EXPECT_FALSE(isWhite(image, x - 3, top + 55));
    // The black outline keeps the ruler readable on white.
    EXPECT_EQ(image.pixel(x + 2, top + 50), qRgb(0, 0, 0));

    // The same object shown at its own size: a 200 pixel ruler.
    QImage large = blackImage(512);
    ImageOverlays().drawRightRuler(object.get(), QSize(512, 512), large);
    EXPECT_EQ(whiteRuns(large, int(512 - 25 * 1.2) - 3, 256 - 103, 256 + 101), 11);
    EXPECT_TRUE(isWhite(large, int(512 - 25 * 1.2), 256 - 100));
    EXPECT_TRUE(isWhite(large, int(512 - 25 * 1.2), 256 + 95));
}

TEST(ImageOverlaysTest, AnObjectWithoutPixelSpacingGetsNoRulerAndAWarning)
{
    auto object = axialSlice();
    object->imageInfo.pixelSpacing = {0.0, 0.0};
    LogCapture log;
    QImage image = blackImage(256);
    ImageOverlays().drawRightRuler(object.get(), QSize(256, 256), image);
    EXPECT_EQ(image, blackImage(256));
    EXPECT_TRUE(log.contains(QStringLiteral("drawRightRuler: cannot draw ruler for dicomObject with id 42")));
}

TEST(ImageOverlaysTest, EveryOverlayRefusesAMissingOrUnloadedObject)
{
    auto unloaded = axialSlice();
    unloaded->imageInfoLoaded = false;
    const struct {
        const char* text;
        std::function<void(ImageOverlays&, const DicomObject*, QImage&)> draw;
    } overlays[] = {
        {"drawDescriptions: dicomObject is null or not loaded. Descriptions will not be drawn",
         [](ImageOverlays& o, const DicomObject* object, QImage& image) { o.drawDescriptions(object, image); }},
        {"drawCube: dicomObject is null or not loaded. Cube will not be drawn",
         [](ImageOverlays& o, const DicomObject* object, QImage& image) { o.drawCube(object, image); }},
        {"drawLetters: dicomObject is null or not loaded. Cube will not be drawn",
         [](ImageOverlays& o, const DicomObject* object, QImage& image) { o.drawLetters(object, image); }},
        {"drawRightRuler: dicomObject is null or not loaded. Ruler will not be drawn",
         [](ImageOverlays& o, const DicomObject* object, QImage& image) {
             o.drawRightRuler(object, image.size(), image);
         }},
    };
    const std::vector<const DicomObject*> refused{nullptr, unloaded.get()};
    for (const auto& overlay : overlays) {
        for (const DicomObject* object : refused) {
            LogCapture log;
            ImageOverlays overlays;
            QImage image = blackImage(256);
            overlay.draw(overlays, object, image);
            EXPECT_EQ(image, blackImage(256)) << overlay.text;
            EXPECT_EQ(log.count(QString::fromLatin1(overlay.text)), 1) << overlay.text;
            EXPECT_FALSE(overlays.lettersComputed);
        }
    }
}

TEST(ImageOverlaysTest, LettersAreWorkedOutOnceForTheCubeAndTheEdges)
{
    auto object = axialSlice();
    ImageOverlays overlays;
    QImage image = blackImage(256);
    overlays.drawCube(object.get(), image);
    ASSERT_TRUE(overlays.lettersComputed);
    EXPECT_EQ(overlays.letters.rowPair, QStringLiteral("LR"));
    EXPECT_EQ(overlays.letters.columnPair, QStringLiteral("PA"));
    EXPECT_EQ(overlays.letters.normalPair, QStringLiteral("FH"));
    // The cube's white square from (w - 155, h - 155) to (w - 41, h - 41).
    EXPECT_TRUE(isWhite(image, 256 - 155, 256 - 100));
    EXPECT_TRUE(isWhite(image, 256 - 100, 256 - 41));
    EXPECT_FALSE(isWhite(image, 256 - 56, 256 - 136));

    // A sagittal orientation now would give other letters: the record keeps the first ones.
    object->imageInfo.imageOrientation = {0, 1, 0, 0, 0, -1};
    overlays.drawLetters(object.get(), image);
    EXPECT_EQ(overlays.letters.rowPair, QStringLiteral("LR"));
    ImageOverlays fresh;
    ASSERT_TRUE(fresh.computeOverlayLetters(*object));
    EXPECT_EQ(fresh.letters.rowPair, QStringLiteral("PA"));
}

TEST(ImageOverlaysTest, AnObjectWithoutOrientationGetsNoCubeSilently)
{
    auto object = axialSlice();
    object->imageInfo.hasPositionAndOrientation = false;
    LogCapture log;
    ImageOverlays overlays;
    QImage image = blackImage(256);
    overlays.drawCube(object.get(), image);
    overlays.drawLetters(object.get(), image);
    EXPECT_EQ(image, blackImage(256));
    EXPECT_FALSE(overlays.lettersComputed);
    EXPECT_FALSE(log.contains(QStringLiteral("drawCube")));
    EXPECT_FALSE(log.contains(QStringLiteral("drawLetters")));
}
