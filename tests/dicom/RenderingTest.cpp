#include "dicom/render/FrameImage.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/render/ImageInfoReader.h"
#include "dicom/render/OrientationLetters.h"
#include "dicom/render/Palette.h"
#include "support/PixelImages.h"

#include <QColor>
#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The palette's colours of the whole values from -32768 to 32767, value v at entry v + 32768.
std::vector<quint32> wholeValueTable(const Palette& palette, const RenderWindow& window)
{
    std::vector<double> values;
    for (int v = -32768; v < 32768; ++v)
        values.push_back(v);
    return palette.opaqueColours(values, window);
}

quint32 entry(const std::vector<quint32>& table, int sample)
{
    return table.at(size_t(sample + 32768));
}

FrameImage::ValueColours coloursOf(const Palette& palette, const RenderWindow& window)
{
    return [palette, window](const std::vector<double>& values) { return palette.opaqueColours(values, window); };
}

DcmImageInfo greyInfo(quint16 bitsAllocated, quint16 bitsStored, int pixelRepresentation)
{
    DcmImageInfo info;
    info.rows = 1;
    info.columns = 4;
    info.samplesPerPixel = 1;
    info.bitsAllocated = bitsAllocated;
    info.bitsStored = bitsStored;
    info.pixelRepresentation = pixelRepresentation;
    return info;
}

DcmImageInfo rescaled(DcmImageInfo info, double slope, double intercept)
{
    info.rescaleSlope = slope;
    info.rescaleIntercept = intercept;
    return info;
}

QByteArray words(const std::vector<quint16>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), int(values.size() * 2));
}

}  // namespace

TEST(PaletteTest, GreyLevelRampsFromBlackToWhiteAcrossTheWindow)
{
    const std::vector<quint32> table = wholeValueTable(Palette::greyLevel(), RenderWindow::of(40, 400));
    ASSERT_EQ(table.size(), size_t(65536));
    EXPECT_EQ(entry(table, -32768), 0xFF000000u);
    EXPECT_EQ(entry(table, -160), 0xFF000000u);
    EXPECT_EQ(entry(table, 40), 0xFF7F7F7Fu);
    EXPECT_EQ(entry(table, 240), 0xFFFFFFFFu);
    EXPECT_EQ(entry(table, 32767), 0xFFFFFFFFu);
    for (int v = -160; v < 240; ++v)
        EXPECT_LE(entry(table, v) & 0xFF, entry(table, v + 1) & 0xFF) << v;
}

TEST(PaletteTest, SigmoidIsSteepestAtTheCentreAndPalettesWithoutPointsAreBlack)
{
    const std::vector<quint32> sigmoid = wholeValueTable(Palette::greySigmoid(), RenderWindow::of(0, 1000));
    const auto grey = [&sigmoid](int v) { return int(entry(sigmoid, v) & 0xFF); };
    EXPECT_NEAR(grey(0), 127, 1);
    EXPECT_LT(grey(-400), 10);
    EXPECT_GT(grey(400), 245);
    EXPECT_GT(grey(50) - grey(0), grey(450) - grey(400));
    const std::vector<quint32> empty = wholeValueTable(Palette(), RenderWindow::of(0, 1000));
    EXPECT_TRUE(std::all_of(empty.cbegin(), empty.cend(), [](quint32 e) { return e == 0xFF000000u; }));
}

TEST(RenderWindowTest, OnlyAPositiveFiniteWidthIsAWindow)
{
    EXPECT_TRUE(RenderWindow::of(0, 400).isSet());
    EXPECT_TRUE(RenderWindow::of(-600, 1500.0004).isSet());
    EXPECT_FALSE(RenderWindow::of(40, 0).isSet());
    EXPECT_FALSE(RenderWindow::of(40, -1).isSet());
    EXPECT_FALSE(RenderWindow::of(40, 0.0004).isSet());
    EXPECT_DOUBLE_EQ(RenderWindow::of(1.23456, 10).center, 1.234);
}

TEST(FrameImageTest, StoredWordsBecomeModalityValuesBeforeTheTable)
{
    // Colours whose blue channel tells values in halves apart: value v shows 2v + 128 in blue.
    const auto blue = [](double v) { return quint32(std::lround(v * 2.0) + 128) & 0xFFu; };
    const FrameImage::ValueColours table = [&blue](const std::vector<double>& values) {
        std::vector<quint32> colours;
        for (double v : values)
            colours.push_back(0xFF000000u | blue(v));
        return colours;
    };
    struct Case {
        const char* name;
        DcmImageInfo info;
        QByteArray pixels;  // four samples
        std::vector<double> values;
    };
    const std::vector<Case> cases{
        {"unsigned 12 bits", greyInfo(16, 12, 0), words({0, 100, 0xF064, 4095}), {0, 100, 100, 4095}},
        {"signed 12 bits", greyInfo(16, 12, 1), words({0, 0x0FFF, 0x0800, 0x07FF}), {0, -1, -2048, 2047}},
        {"signed 16 bits", greyInfo(16, 16, 1), words({0xFC18, 1000, 0x8000, 0x7FFF}), {-1000, 1000, -32768, 32767}},
        {"rescaled 16 bits", rescaled(greyInfo(16, 12, 0), 2, -100), words({0, 50, 100, 150}), {-100, 0, 100, 200}},
        {"8 bits", greyInfo(8, 8, 0), QByteArray::fromHex("00287fff"), {0, 40, 127, 255}},
        {"8 bits, slope 1", rescaled(greyInfo(8, 8, 0), 1, 0), QByteArray::fromHex("00287fff"), {0, 40, 127, 255}},
        {"rescaled 8 bits",
         rescaled(greyInfo(8, 8, 0), 2, -100),
         QByteArray::fromHex("289600ff"),
         {-20, 200, -100, 410}},
        {"rescaled 7 of 8 bits",
         rescaled(greyInfo(8, 7, 0), 0.5, 3),
         QByteArray::fromHex("0a8b00ff"),
         {8, 8.5, 3, 66.5}},
        {"signed rescaled 8 bits",
         rescaled(greyInfo(8, 8, 1), 2, 10),
         QByteArray::fromHex("f0807f00"),
         {-22, -246, 264, 10}},
    };
    for (const Case& c : cases) {
        const QImage image = FrameImage::draw(c.pixels, c.info, table);
        ASSERT_EQ(image.size(), QSize(4, 1)) << c.name;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(quint32(qBlue(image.pixel(x, 0))), blue(c.values[size_t(x)])) << c.name << " " << x;
    }
    DcmImageInfo colour = greyInfo(16, 16, 0);
    colour.samplesPerPixel = 3;
    EXPECT_TRUE(FrameImage::draw(QByteArray(24, '\0'), colour, table).isNull());
    EXPECT_TRUE(FrameImage::draw(QByteArray(6, '\0'), greyInfo(16, 16, 0), table).isNull());
    const std::optional<RenderWindow> range
        = FrameImage::valueRange(QByteArray::fromHex("18fce8030000e803"), greyInfo(16, 16, 1));  // -1000, 1000, 0, 1000
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->center, 0.0);
    EXPECT_DOUBLE_EQ(range->width, 2000.0);
}

// An 8-bit frame is windowed on its rescaled values, as a 16-bit one: through the window asked for
// and through the default one of an object without its own. Drawn one after the other, so that a
// kept table that missed the rescale would show.
TEST(FrameImageTest, EightBitSamplesAreWindowedOnTheirRescaledValues)
{
    const QByteArray pixels = QByteArray::fromHex("28964b64");  // 40, 150, 75, 100
    const DcmImageInfo plain = rescaled(greyInfo(8, 8, 0), 1, 0);
    const DcmImageInfo scaled = rescaled(plain, 2, -100);  // -20, 200, 50, 100
    DcmImageInfo scaledWithDefault = scaled;
    ImageInfoReader::defaultWindow(scaled, scaledWithDefault.windowCenter, scaledWithDefault.windowWidth);
    struct Case {
        const char* name;
        DcmImageInfo info;
        RenderWindow window;  // the object's own when not set
        std::vector<int> greys;  // give or take one
    };
    const std::vector<Case> cases{
        {"rescaled, window 100/200", scaled, RenderWindow::of(100, 200), {0, 255, 63, 127}},
        {"not rescaled, the same window", plain, RenderWindow::of(100, 200), {51, 191, 95, 127}},
        {"rescaled again", scaled, RenderWindow::of(100, 200), {0, 255, 63, 127}},
        // The whole 8-bit range, rescaled to -100..410, so the stored bytes show as themselves.
        {"rescaled, the default window", scaledWithDefault, RenderWindow(), {40, 150, 75, 100}},
        {"not rescaled, a window over the bytes", plain, RenderWindow::of(127.5, 256), {40, 150, 75, 100}},
    };
    for (const Case& c : cases) {
        const RenderWindow window = c.window.isSet() ? c.window : FrameImage::ownWindow(pixels, c.info);
        const QImage image = FrameImage::draw(pixels, c.info, Palette::greyLevel(), window);
        ASSERT_EQ(image.size(), QSize(4, 1)) << c.name;
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(qGray(image.pixel(x, 0)), c.greys[size_t(x)], 1) << c.name << " " << x;
    }
    // Without a window at all, the range of the rescaled values.
    const std::optional<RenderWindow> range = FrameImage::valueRange(pixels, scaled);
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->center, 90.0);
    EXPECT_DOUBLE_EQ(range->width, 220.0);
}

TEST(FrameImageTest, DrawingThroughAPaletteFollowsEveryChangeAndKeepsEarlierPictures)
{
    // Signed 16-bit words spread over the whole range, so that every table entry can show.
    QByteArray pixels(64 * 64 * 2, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint16*>(pixels.data());
    for (int i = 0; i < 64 * 64; ++i)
        words[i] = quint16(i * 16 + i / 64);
    DcmImageInfo info = greyInfo(16, 16, 1);
    info.rows = 64;
    info.columns = 64;
    struct Step {
        const char* name;
        Palette palette;
        RenderWindow window;
        DcmImageInfo info;
    };
    // Each step changes one thing of the step before it, so that a kept table missing it shows.
    std::vector<Step> steps{{"first", Palette::greyLevel(), RenderWindow::of(40, 400), info}};
    const auto changed = [&steps](const char* name, const auto& change) {
        Step step = steps.back();
        change(step);
        step.name = name;
        steps.push_back(step);
    };
    changed("window centre", [](Step& s) { s.window = RenderWindow::of(-600, 400); });
    changed("window width", [](Step& s) { s.window = RenderWindow::of(-600, 1500); });
    changed("palette", [](Step& s) { s.palette = Palette::greySigmoid(); });
    changed("rescale slope", [](Step& s) { s.info.rescaleSlope = 2.0f; });
    changed("rescale intercept", [](Step& s) { s.info.rescaleIntercept = -1024.0f; });
    changed("bits stored", [](Step& s) { s.info.bitsStored = 12; });
    changed("unsigned", [](Step& s) { s.info.pixelRepresentation = 0; });
    changed("MONOCHROME1", [](Step& s) { s.info.monochrome1 = true; });
    changed("first again", [&steps](Step& s) { s = steps.front(); });

    std::vector<QImage> drawn;
    for (const Step& step : steps) {
        drawn.push_back(FrameImage::draw(pixels, step.info, step.palette, step.window));
        EXPECT_EQ(drawn.back(), FrameImage::draw(pixels, step.info, coloursOf(step.palette, step.window))) << step.name;
        if (drawn.size() > 1) {
            EXPECT_NE(drawn.back(), drawn[drawn.size() - 2]) << step.name;
        }
    }
    // Pictures still held are not drawn over by the ones after them.
    EXPECT_EQ(drawn.front(), drawn.back());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(drawn[i], FrameImage::draw(pixels, steps[i].info, coloursOf(steps[i].palette, steps[i].window)))
            << steps[i].name;
}

// A MONOCHROME1 frame is the negative of the same samples as MONOCHROME2, taken after the window:
// values below the window white, above it black.
TEST(FrameImageTest, Monochrome1IsDrawnAsTheNegativeAfterTheWindow)
{
    struct Case {
        const char* name;
        DcmImageInfo info;
        QByteArray pixels;  // four samples
        RenderWindow window;
        std::vector<int> greys;  // what MONOCHROME1 shows, give or take one
    };
    const std::vector<Case> cases{
        {"8 bits, the whole range",
         greyInfo(8, 8, 0),
         QByteArray::fromHex("0040c0ff"),
         RenderWindow::of(127.5, 256),
         {255, 191, 63, 0}},
        {"12 of 16 bits, a window from 512 to 1536",
         greyInfo(16, 12, 0),
         words({0, 1024, 2048, 4095}),
         RenderWindow::of(1024, 1024),
         {255, 128, 0, 0}},
        {"1 bit", greyInfo(1, 1, 0), QByteArray::fromHex("0a"), RenderWindow::of(0, 1000), {255, 0, 255, 0}},
    };
    for (const Case& c : cases) {
        DcmImageInfo info = c.info;
        for (const Palette& palette : {Palette::greyLevel(), Palette::greySigmoid()}) {
            info.monochrome1 = false;
            const QImage positive = FrameImage::draw(c.pixels, info, palette, c.window);
            info.monochrome1 = true;
            const QImage negative = FrameImage::draw(c.pixels, info, palette, c.window);
            ASSERT_EQ(negative.size(), QSize(4, 1)) << c.name;
            ASSERT_EQ(positive.size(), QSize(4, 1)) << c.name;
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(negative.pixel(x, 0), positive.pixel(x, 0) ^ 0x00FFFFFFu) << c.name << " " << x;
        }
        const QImage negative = FrameImage::draw(c.pixels, info, Palette::greyLevel(), c.window);
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(qGray(negative.pixel(x, 0)), c.greys[size_t(x)], 1) << c.name << " " << x;
    }
}

TEST(FrameImageTest, SingleBitSamplesAreBlackOrWhiteWhateverThePaletteAndWindow)
{
    const PixelImages::BitPattern pattern = [](int, int row, int column) { return (row + 2 * column) % 5 < 2; };
    DcmImageInfo info = greyInfo(1, 1, 0);
    info.rows = 5;
    info.columns = 7;  // 35 bits in 5 bytes
    const QByteArray pixels = PixelImages::singleBitFrame(5, 7, 0, pattern);
    for (const RenderWindow& window : {RenderWindow(), RenderWindow::of(40, 400), RenderWindow::of(0.5, 1)}) {
        for (const Palette& palette : {Palette::greyLevel(), Palette::greySigmoid()}) {
            const QImage image = FrameImage::draw(pixels, info, palette, window);
            ASSERT_EQ(image.size(), QSize(7, 5));
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 7; ++column)
                    EXPECT_EQ(image.pixel(column, row), pattern(0, row, column) ? qRgb(255, 255, 255) : qRgb(0, 0, 0))
                        << row << "," << column;
            }
        }
    }
    EXPECT_TRUE(FrameImage::draw(pixels.left(4), info, Palette::greyLevel(), RenderWindow()).isNull());
}

TEST(OrientationLettersTest, LettersFollowTheDominantAxisOfEachDirection)
{
    struct Case {
        std::array<double, 6> cosines;
        const char* row;
        const char* column;
        const char* normal;
    };
    const std::vector<Case> cases{
        {{1, 0, 0, 0, 1, 0}, "LR", "PA", "FH"},  // axial
        {{0, 1, 0, 0, 0, -1}, "PA", "FH", "LR"},  // sagittal
        {{1, 0, 0, 0, 0, -1}, "LR", "FH", "AP"},  // coronal
        {{-0.8, 0.6, 0, 0, 0, -1}, "RL", "FH", "PA"},
    };
    for (const Case& c : cases) {
        DcmImageInfo info;
        info.hasPositionAndOrientation = true;
        info.imageOrientation = c.cosines;
        const std::optional<OrientationLetters> letters = OrientationLetters::of(info);
        ASSERT_TRUE(letters);
        EXPECT_EQ(letters->rowPair, QLatin1String(c.row));
        EXPECT_EQ(letters->columnPair, QLatin1String(c.column));
        EXPECT_EQ(letters->normalPair, QLatin1String(c.normal));
    }
    EXPECT_FALSE(OrientationLetters::of(DcmImageInfo()));
}

TEST(FrameRendererTest, CropScaleAndCentreKeepTheAspectRatio)
{
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QImage cropped = FrameRenderer::cropToRegion(image, QRectF(QPointF(0.25, 0.25), QPointF(0.75, 0.75)));
    EXPECT_EQ(cropped.size(), QSize(201, 201));  // from 100 to 300, both included
    const QImage scaled = FrameRenderer::scaledOnBlack(image, QSize(150, 100));
    ASSERT_EQ(scaled.size(), QSize(100, 100));
    const QImage canvas = FrameRenderer::centeredOnCanvas(scaled, QSize(150, 100), QColor(Qt::black));
    ASSERT_EQ(canvas.size(), QSize(150, 100));
    EXPECT_EQ(canvas.pixel(10, 50), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(140, 50), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(75, 50), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(25, 50), qRgb(255, 255, 255));
}

// PNG pictures are compressed (so below the size of their raw pixels) and written with one grey
// sample a pixel when every pixel is grey; both ways they hold exactly the drawn frame.
TEST(FrameRendererTest, PngPicturesAreCompressedAndGreyOnesWrittenGrey)
{
    const auto pngColourType = [](const QByteArray& png) { return png.size() > 25 ? int(png.at(25)) : -1; };
    struct Case {
        const char* name;
        quint16 samples;
        int colourType;  // 0 grey, 2 RGB
    };
    for (const Case& c : {Case{"grey", 1, 0}, Case{"colour", 3, 2}}) {
        DicomObject object(nullptr);
        object.imageInfo = greyInfo(8, 8, 0);
        object.imageInfo.rows = 128;
        object.imageInfo.columns = 256;
        object.imageInfo.samplesPerPixel = c.samples;
        // Smooth ramps, in colour a different one per channel.
        QByteArray pixels(128 * 256 * c.samples, Qt::Uninitialized);
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = char(c.samples == 1 ? i % 256 : (i % 3 == 0 ? (i / 3) % 256 : i % 3 == 1 ? i / 768 : 200));
        object.frames.append(QSharedPointer<DcmImageFrame>::create(DcmImageFrame{0, pixels, &object.imageInfo}));
        RenderRequest request;
        request.window = RenderWindow::of(127.5, 256);
        request.format = "png";
        const QImage drawn = FrameImage::draw(pixels, object.imageInfo, request.palette, request.window);
        for (const QSize& size : {QSize(0, 0), QSize(150, 150)}) {
            request.size = size;
            const RenderedImage rendered = FrameRenderer::renderFrame(object, 0, request);
            ASSERT_EQ(rendered.outcome, RenderedImage::Outcome::Rendered) << c.name;
            const QImage decoded = QImage::fromData(rendered.bytes, "png");
            ASSERT_FALSE(decoded.isNull()) << c.name;
            EXPECT_EQ(pngColourType(rendered.bytes), c.colourType) << c.name;
            EXPECT_LT(rendered.bytes.size(), decoded.width() * decoded.height()) << c.name << " " << size.width();
            if (size.isNull()) {
                EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), drawn) << c.name;
            }
        }
    }
}

namespace {

// A frame of 64 × 48 stored words from `low` to `high`, spread so that neighbouring pixels are far
// apart and most words between the two appear.
QByteArray spreadWords(const DcmImageInfo& info, int low, int high)
{
    const int count = info.rows * info.columns;
    const qint64 span = qint64(high) - low + 1;
    QByteArray pixels(count * (info.bitsAllocated / 8), Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const quint32 word = quint32(low + (qint64(i) * 7919 + qint64(i / info.columns) * 131) % span);
        if (info.bitsAllocated == 8)
            pixels[i] = char(word);
        else
            reinterpret_cast<quint16*>(pixels.data())[i] = quint16(word);
    }
    return pixels;
}

// The hash of a decoded picture's pixels, as 0xAARRGGBB words row by row: what the picture shows,
// whatever bytes an encoder library made of it.
std::string pixelHash(const QImage& picture)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int y = 0; y < pixels.height(); ++y)
        hash.addData(reinterpret_cast<const char*>(pixels.constScanLine(y)), pixels.width() * 4);
    return hash.result().toHex().toStdString();
}

// The largest difference of one colour channel between two pictures of one size.
int largestChannelDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb l = left.pixel(x, y);
            const QRgb r = right.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(l) - qRed(r)), std::abs(qGreen(l) - qGreen(r)), std::abs(qBlue(l) - qBlue(r))});
        }
    }
    return largest;
}

// JPEG is lossy and its decoded pixels differ between builds of the library; at the renderer's
// quality of 100 they stay this close to the lossless picture of the same size.
constexpr int jpegChannelTolerance = 4;

}  // namespace

// Images with whole-number rescales, stored values within the signed 16-bit range and whole-number
// windows are drawn pixel for pixel as before modality values became fractional and the stored
// range whole: the hashes of their decoded PNG pixels at their own size and at the thumbnail size
// were taken from those drawings (PNG is lossless, so any zlib or libpng gives the same pixels);
// the JPEG thumbnail decodes close to the PNG one.
TEST(FrameRendererTest, WholeNumberImagesDrawAsTheyAlwaysDid)
{
    struct Case {
        const char* name;
        DcmImageInfo info;
        int low;  // stored words, as unsigned
        int high;
        RenderWindow window;  // the image's own when not set
        Palette palette;
        const char* png;  // decoded pixels at the image's own size
        const char* thumbnail;  // decoded pixels at 150 × 150
    };
    const auto image = [](quint16 bitsAllocated, quint16 bitsStored, int pixelRepresentation, double slope,
                          double intercept, double center = 0.0, double width = 0.0, bool monochrome1 = false) {
        DcmImageInfo info = rescaled(greyInfo(bitsAllocated, bitsStored, pixelRepresentation), slope, intercept);
        info.rows = 48;
        info.columns = 64;
        info.windowCenter = center;
        info.windowWidth = width;
        info.monochrome1 = monochrome1;
        return info;
    };
    const auto withDefaultWindow = [](DcmImageInfo info) {
        ImageInfoReader::defaultWindow(info, info.windowCenter, info.windowWidth);
        return info;
    };
    const Palette grey = Palette::greyLevel();
    const Palette sigmoid = Palette::greySigmoid();
    const std::vector<Case> cases{
        {"8 bits, default window", withDefaultWindow(image(8, 8, 0, 1, 0)), 0, 255, RenderWindow(), grey,
         "770644a7272d4f06756271e64067ee83", "c19d354a37a22b823eefe5b43e9b8e92"},
        {"8 bits rescaled, window asked", image(8, 8, 0, 2, -100), 0, 255, RenderWindow::of(100, 200), grey,
         "2758c5d8fa8cfe4994cbd8030966aa0a", "bfcf610750139e8ed7c2d235c33c7556"},
        {"8 bits signed, own window", image(8, 8, 1, 1, 0, 0, 200), 0, 255, RenderWindow(), grey,
         "8b2805d0ca9cfa2ad51d4a62c2227ee9", "77fcddbc4a0b29e2d60035c4b70cd974"},
        {"12 of 16 bits, default window", withDefaultWindow(image(16, 12, 0, 1, 0)), 0, 4095, RenderWindow(), grey,
         "a9330ad642ab9f3ef5434f724618fa86", "b8add62fec7b94a3605541ba0ee384e6"},
        {"12 of 16 bits, MONOCHROME1", image(16, 12, 0, 1, 0, 1024, 1024, true), 0, 4095, RenderWindow(), grey,
         "055a59c709934dcb8ce89d234fc343bc", "52d29b30b0b9544882c97e8b43780469"},
        {"CT, own window", image(16, 16, 1, 1, -1024, 40, 400), 0, 4095, RenderWindow(), grey,
         "07c30f74470fdca9cf3f39c5d72a2ea4", "0c1624c8f177cb7bd08a3bbe6585db9e"},
        {"CT, sigmoid", image(16, 16, 1, 1, -1024, 40, 400), 0, 4095, RenderWindow::of(-600, 1500), sigmoid,
         "356fd25bd675fd335701b2a0f652b157", "239241a55657004f3dfcc2287cccdc09"},
        {"signed 16 bits, value range", image(16, 16, 1, 1, 0), 0, 65535, RenderWindow(), grey,
         "7fd46c9030d430c95803c4dc49086718", "7f9593be407f6b60a3de760a53c34072"},
        {"15 of 16 bits, window asked", image(16, 15, 0, 3, -20000), 0, 32767, RenderWindow::of(16000, 20000), grey,
         "616b9d0595bdb299d2839efdfdb77e56", "64fc955f14a92c160d0b8f5ca24bb822"},
        {"16 bits below 32768, default window", withDefaultWindow(image(16, 16, 0, 1, 0)), 0, 32767, RenderWindow(),
         grey, "10fa559f0ca99b202a229059069017a2", "a82fdda2595b703a0e5071eb0165629c"},
    };
    for (const Case& c : cases) {
        DicomObject object(nullptr);
        object.imageInfo = c.info;
        const QByteArray pixels = spreadWords(c.info, c.low, c.high);
        object.frames.append(QSharedPointer<DcmImageFrame>::create(DcmImageFrame{0, pixels, &object.imageInfo}));
        RenderRequest request;
        request.window = c.window;
        request.palette = c.palette;
        const auto decoded = [&](const QByteArray& format, QSize size) {
            request.format = format;
            request.size = size;
            const RenderedImage rendered = FrameRenderer::renderFrame(object, 0, request);
            EXPECT_EQ(rendered.outcome, RenderedImage::Outcome::Rendered) << c.name;
            return QImage::fromData(rendered.bytes, format.constData());
        };
        const QImage png = decoded("png", QSize());
        const QImage thumbnail = decoded("png", QSize(150, 150));
        const QImage jpeg = decoded("jpeg", QSize(150, 150));
        EXPECT_EQ(png.size(), QSize(64, 48)) << c.name;
        EXPECT_EQ(pixelHash(png), c.png) << c.name;
        EXPECT_EQ(pixelHash(thumbnail), c.thumbnail) << c.name;
        ASSERT_EQ(jpeg.size(), QSize(150, 150)) << c.name;
        EXPECT_LE(largestChannelDifference(jpeg, thumbnail), jpegChannelTolerance) << c.name;
    }
}

namespace {

// The grey of a modality value through the linear window from centre - width / 2 (black) to
// centre + width / 2 (white), computed apart from the renderer.
int windowedGrey(double value, double center, double width)
{
    const double share = (value - (center - width / 2.0)) / width;
    return int(std::clamp(std::floor(share * 255.0), 0.0, 255.0));
}

}  // namespace

// Grey frames of every depth are drawn from their modality values whole: every stored value
// (unsigned 16-bit ones above 32,767 too), the fractions of the rescale and of the window, through
// the window asked for or the default one over the stored range. Each frame holds every stored
// value, or every 16th of a 16-bit range and its last one, and is checked against the value
// rescaled and windowed here.
TEST(FrameImageTest, FramesAreDrawnFromTheirWholeModalityValues)
{
    struct Case {
        const char* name;
        quint16 bitsAllocated;
        quint16 bitsStored;
        int pixelRepresentation;
        double slope;
        double intercept;
        std::optional<std::pair<double, double>> window;  // the default one over the stored range without
        bool monochrome1 = false;
    };
    const std::vector<Case> cases{
        {"16 bits, full range, no window", 16, 16, 0, 1, 0, std::nullopt},
        {"16 bits, full range, window over the upper half", 16, 16, 0, 1, 0, std::pair{49152.0, 32768.0}},
        {"16 bits, full range, MONOCHROME1", 16, 16, 0, 1, 0, std::pair{40000.0, 40000.0}, true},
        {"16 bits, slope 0.01", 16, 16, 0, 0.01, 0, std::pair{327.68, 655.36}},
        {"16 bits, fractional rescale, no window", 16, 16, 0, 0.01, -100.5, std::nullopt},
        {"16 bits signed, fractional rescale and window", 16, 16, 1, 1.5, -0.5, std::pair{-100.25, 30000.5}},
        {"16 bits signed, no window", 16, 16, 1, 0.25, 3.75, std::nullopt},
        {"12 bits, fractional rescale and window", 16, 12, 0, 0.1, -3.7, std::pair{100.125, 250.5}},
        {"12 bits signed, no window", 16, 12, 1, 0.5, 0.25, std::nullopt},
        {"8 bits, slope 0.05, window 6.4/12.8", 8, 8, 0, 0.05, 0, std::pair{6.4, 12.8}},
        {"8 bits, slope 0.05, no window", 8, 8, 0, 0.05, 0, std::nullopt},
        {"8 bits signed, fractional rescale and window", 8, 8, 1, 0.25, 10, std::pair{10.0, 20.5}},
    };
    for (const Case& c : cases) {
        DcmImageInfo info
            = rescaled(greyInfo(c.bitsAllocated, c.bitsStored, c.pixelRepresentation), c.slope, c.intercept);
        info.monochrome1 = c.monochrome1;
        const int range = 1 << c.bitsStored;
        const int step = c.bitsStored == 16 ? 16 : 1;
        std::vector<quint16> stored;
        for (int word = 0; word < range; word += step)
            stored.push_back(quint16(word));
        stored.push_back(quint16(range - 1));
        info.columns = quint16(stored.size());
        QByteArray pixels;
        for (quint16 word : stored)
            pixels.append(c.bitsAllocated == 8 ? QByteArray(1, char(word)) : words({word}));
        const auto modalityValue = [&c, range](quint16 word) {
            const int sample = c.pixelRepresentation != 0 && word >= range / 2 ? int(word) - range : int(word);
            return sample * c.slope + c.intercept;
        };
        // Without a window, the stored range rescaled, one stored step wider.
        const double lowest = modalityValue(c.pixelRepresentation != 0 ? quint16(range / 2) : 0);
        const double highest = modalityValue(quint16(c.pixelRepresentation != 0 ? range / 2 - 1 : range - 1));
        const double center = c.window ? c.window->first : (lowest + highest) / 2.0;
        const double width = c.window ? c.window->second : highest - lowest + std::min(1.0, c.slope);
        if (!c.window)
            ImageInfoReader::defaultWindow(info, info.windowCenter, info.windowWidth);
        const RenderWindow window
            = c.window ? RenderWindow::of(c.window->first, c.window->second) : FrameImage::ownWindow(pixels, info);
        const QImage image = FrameImage::draw(pixels, info, Palette::greyLevel(), window);
        ASSERT_EQ(image.size(), QSize(info.columns, 1)) << c.name;
        for (int x = 0; x < info.columns; ++x) {
            const int expected = windowedGrey(modalityValue(stored[size_t(x)]), center, width);
            const int drawn = c.monochrome1 ? 255 - qGray(image.pixel(x, 0)) : qGray(image.pixel(x, 0));
            if (std::abs(drawn - expected) > 1) {
                ADD_FAILURE() << c.name << ": stored " << stored[size_t(x)] << " drawn " << drawn << ", not "
                              << expected;
                break;
            }
        }
    }
}
