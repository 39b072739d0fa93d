/*
 * Turns the top level of a DCMTK dataset into a DcmImageInfo. The read method takes the attributes
 * in a fixed order, because later steps build on earlier ones: the frame count and first-frame
 * facts feed the fallbacks for spacing and thickness, and the rescale values and bit depth feed
 * the default window. Modality, rows, columns, bits allocated and samples per pixel must be
 * readable or the read fails; spacing and thickness may be absent but not unreadable; the rest is
 * optional. Fields are written as they are read, so a failure leaves the info partly filled.
 */
#include "dicom/render/ImageInfoReader.h"

#include "core/logging/LogStream.h"
#include "dicom/io/ConditionText.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QStringList>

#include <cmath>
#include <cstdlib>

namespace {

// Rescale values this close to zero count as not given in defaultWindow.
constexpr double zeroMagnitude = 1e-5;
// A window counts as collapsed when both its bounds are at least this many times larger than the
// distance between them.
constexpr double degenerateWindowFactor = 100000.0;

bool isZero(double value)
{
    return std::fabs(value) <= zeroMagnitude;
}

// The whole text of an element (all values, joined by backslashes).
OFCondition imageInfoReaderReadText(DcmItem& item, const DcmTagKey& tag, OFString& text)
{
    return item.findAndGetOFStringArray(tag, text);
}

// Absence is told apart from other errors, because missing spacing or thickness is tolerated while
// an unreadable one ends the read.
bool isAbsent(const OFCondition& condition)
{
    return condition == EC_TagNotFound;
}

QStringList parts(const OFString& text)
{
    // Splitting an empty text still gives one empty part, so the list has a first element in any
    // case.
    return QString::fromLatin1(text.c_str()).split(QLatin1Char('\\'));
}

template <size_t N>
void readDoubles(const QStringList& values, std::array<double, N>& target)
{
    // Fills the whole array whatever the count: two values, 10 and 20, read into three places give
    // 10, 20, 0. Extra values are dropped, and text that is no number becomes 0.
    for (size_t i = 0; i < N; ++i)
        target[i] = i < size_t(values.size()) ? values[int(i)].toDouble() : 0.0;
}

// Returns false so that a reader can log and fail in one return statement.
bool failWarn(const char* message, const OFCondition& condition)
{
    logWarn(LogModuleTag::ServerCore) << message << conditionText(condition);
    return false;
}

void logDebugStatus(const char* message, const OFCondition& condition)
{
    logDebug(LogModuleTag::ServerCore) << message << conditionText(condition);
}

bool usesImagerPixelSpacing(const OFString& modality)
{
    return modality == "CR" || modality == "DX" || modality == "XA" || modality == "XRF" || modality == "MG";
}

bool readPixelSpacing(DcmItem& dataset, const OFString& modality, DcmImageInfo& info)
{
    OFString spacing;
    OFCondition status = imageInfoReaderReadText(dataset, DCM_PixelSpacing, spacing);
    if (status.bad() && !isAbsent(status))
        return failWarn("loadObjectImageInfo: Cannot read pixel spacing. Status = ", status);
    if (usesImagerPixelSpacing(modality)) {
        OFString imagerSpacing;
        status = imageInfoReaderReadText(dataset, DCM_ImagerPixelSpacing, imagerSpacing);
        if (status.bad() && !isAbsent(status))
            return failWarn("loadObjectImageInfo: Cannot read imager pixel spacing. Status = ", status);
        info.pixelSpacing = info.numberOfFrames > 1 ? info.firstFrameInfo.pixelSpacing : std::array<double, 2>{};
        return true;
    }
    const QStringList values = parts(spacing);
    // Only an exact pair is taken. When the attribute is missing or has another count, the spacing
    // already in info stays.
    if (values.size() == 2)
        info.pixelSpacing = {values[0].toDouble(), values[1].toDouble()};
    return true;
}

bool readSliceThickness(DcmItem& dataset, DcmImageInfo& info)
{
    OFString thickness;
    const OFCondition status = imageInfoReaderReadText(dataset, DCM_SliceThickness, thickness);
    if (status.good()) {
        info.sliceThickness = QString::fromLatin1(thickness.c_str()).toFloat();
        return true;
    }
    if (!isAbsent(status))
        return failWarn("loadObjectImageInfo: Cannot read slice thickness. Status = ", status);
    // Without the attribute, an object of two or more frames takes its first frame's thickness
    // when that is above 0; otherwise the thickness is 1.
    const float firstFrame = info.firstFrameInfo.sliceThickness;
    info.sliceThickness = info.numberOfFrames >= 2 && firstFrame > 0 ? firstFrame : 1.0f;
    return true;
}

void readSliceLocation(DcmItem& dataset, DcmImageInfo& info)
{
    OFString location;
    const OFCondition status = imageInfoReaderReadText(dataset, DCM_SliceLocation, location);
    // A missing location doesn't fail the read; the flag tells whether sliceLocation was written.
    info.hasSliceLocation = status.good();
    if (status.good())
        info.sliceLocation = float(std::atof(location.c_str()));
    else
        logDebugStatus("loadObjectImageInfo: Cannot read slice location. Status = ", status);
}

void readPositionAndOrientation(DcmItem& dataset, DcmImageInfo& info)
{
    // Cleared first and set only at the end, because imagePosition is already written when the
    // orientation turns out to be missing. Users of these fields have to look at the flag.
    info.hasPositionAndOrientation = false;
    OFString text;
    OFCondition status = imageInfoReaderReadText(dataset, DCM_ImagePositionPatient, text);
    if (status.bad())
        return logDebugStatus("loadObjectImageInfo: Cannot read Image Position (Patient). Status = ", status);
    readDoubles(parts(text), info.imagePosition);
    status = imageInfoReaderReadText(dataset, DCM_ImageOrientationPatient, text);
    if (status.bad())
        return logDebugStatus("loadObjectImageInfo: Cannot read Image Orientation (Patient). Status = ", status);
    readDoubles(parts(text), info.imageOrientation);
    const auto& o = info.imageOrientation;
    // Cross product of the row and column directions. For directions (1, 0, 0) and (0, 1, 0) it is
    // (0, 0, 1), so an image position of (-100, -120, 42.5) gives a slice position of 42.5,
    // measured from the origin along the normal.
    const std::array<double, 3> normal{o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
    const auto& p = info.imagePosition;
    info.slicePosition = normal[0] * p[0] + normal[1] * p[1] + normal[2] * p[2];
    info.hasPositionAndOrientation = true;
}

bool readGeometry(DcmItem& dataset, DcmImageInfo& info)
{
    // Each entry ties a tag to a reference into info, so one loop reads them all and another
    // required 16-bit attribute needs only a new entry.
    struct Field {
        DcmTagKey tag;
        quint16& target;
        const char* failure;
    };
    const Field fields[] = {
        {DCM_Rows, info.rows, "loadObjectImageInfo: Cannot read row count. Status = "},
        {DCM_Columns, info.columns, "loadObjectImageInfo: Cannot read column count. Status = "},
        {DCM_BitsAllocated, info.bitsAllocated, "loadObjectImageInfo: Cannot read bits allocated. Status = "},
        {DCM_SamplesPerPixel, info.samplesPerPixel, "loadObjectImageInfo: Cannot read samples per pixel. Status = "},
    };
    for (const Field& field : fields) {
        // Read into a local first, so the field keeps its old value when the read fails. The
        // entries before it are already stored by then.
        Uint16 value = 0;
        const OFCondition status = dataset.findAndGetUint16(field.tag, value);
        if (status.bad())
            return failWarn(field.failure, status);
        field.target = value;
    }
    // Not required, but they give images without a window a sensible default range.
    Uint16 value = 0;
    if (dataset.findAndGetUint16(DCM_BitsStored, value).good())
        info.bitsStored = value;
    if (dataset.findAndGetUint16(DCM_PixelRepresentation, value).good())
        info.pixelRepresentation = value;
    return true;
}

// A photometric interpretation that can't be read counts as not MONOCHROME1.
bool isMonochrome1(DcmItem& dataset)
{
    OFString photometric;
    return dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric).good()
        && photometric == "MONOCHROME1";
}

// The C-library number of an optional text attribute, or the fallback when it is not there.
double numberOr(DcmItem& dataset, const DcmTagKey& tag, double fallback)
{
    OFString text;
    // The fallback covers only a failed read; text that is there but is no number gives 0.
    return imageInfoReaderReadText(dataset, tag, text).good() ? std::atof(text.c_str()) : fallback;
}

void readSeriesInstanceCount(DcmItem& dataset, DcmImageInfo& info, std::optional<int> seriesId,
                             const SeriesObjectCount& seriesCount)
{
    OFString text;
    // The dataset's own number wins, and the callback isn't asked when it is there.
    if (imageInfoReaderReadText(dataset, DCM_NumberOfSeriesRelatedInstances, text).good()) {
        info.seriesInstanceCount = std::atoi(text.c_str());
        return;
    }
    // An empty std::function would throw when called, so it is tested along with the id. Without
    // either, or when the callback can't tell, the count in info stays.
    if (!seriesId || !seriesCount)
        return;
    if (const std::optional<int> count = seriesCount(*seriesId))
        info.seriesInstanceCount = *count;
}

}  // namespace

bool ImageInfoReader::read(DcmItem& dataset, DcmImageInfo& info, std::optional<int> seriesId,
                           const SeriesObjectCount& seriesCount)
{
    OFString modality;
    const OFCondition status = dataset.findAndGetOFString(DCM_Modality, modality);
    if (status.bad()) {
        logError(LogModuleTag::ServerCore)
            << "loadObjectImageInfo: Cannot read modality. Status = " << conditionText(status);
        return false;
    }
    OFString frames;
    // Without the attribute the frame count keeps the value the caller's info came with.
    if (imageInfoReaderReadText(dataset, DCM_NumberOfFrames, frames).good())
        info.numberOfFrames = std::atoi(frames.c_str());
    // Has to come before spacing and thickness, which may fall back on the first frame's values.
    readFirstFrameInfo(info, dataset);
    if (!readPixelSpacing(dataset, modality, info) || !readSliceThickness(dataset, info))
        return false;
    readSliceLocation(dataset, info);
    readPositionAndOrientation(dataset, info);
    if (!readGeometry(dataset, info))
        return false;
    info.monochrome1 = isMonochrome1(dataset);
    // The fallbacks, intercept 0 and slope 1, leave stored values unchanged.
    info.rescaleIntercept = numberOr(dataset, DCM_RescaleIntercept, 0.0);
    info.rescaleSlope = numberOr(dataset, DCM_RescaleSlope, 1.0);
    info.repetitionTime = numberOr(dataset, DCM_RepetitionTime, info.repetitionTime);
    info.echoTime = numberOr(dataset, DCM_EchoTime, info.echoTime);
    readSeriesInstanceCount(dataset, info, seriesId, seriesCount);
    // Has to follow the rescale values, the bit depth and the first frame's facts, since
    // defaultWindow computes from them.
    if (!readWindow(dataset, info.windowCenter, info.windowWidth))
        defaultWindow(info, info.windowCenter, info.windowWidth);
    return true;
}

bool ImageInfoReader::readWindow(DcmItem& item, double& center, double& width)
{
    OFString centerText;
    OFString widthText;
    if (imageInfoReaderReadText(item, DCM_WindowCenter, centerText).bad()
        || imageInfoReaderReadText(item, DCM_WindowWidth, widthText).bad())
        return false;
    // atof stops at the backslash between values, so centres 40 and 400 yield 40.
    center = std::atof(centerText.c_str());
    width = std::atof(widthText.c_str());
    return true;
}

// Works on a low and a high bound and turns them into centre and width at the end. Both bounds
// start at 0, which the collapse test treats like a window that was never found.
void ImageInfoReader::defaultWindow(const DcmImageInfo& info, double& center, double& width)
{
    double slope = info.rescaleSlope;
    double intercept = info.rescaleIntercept;
    double low = 0.0;
    double high = 0.0;
    const DcmImageFrameInfo& first = info.firstFrameInfo;
    if (info.numberOfFrames > 0) {
        // The slope is divided by further down, so one near zero is replaced by 1.
        const double firstSlope = isZero(first.rescaleSlope) ? 1.0 : first.rescaleSlope;
        const double firstIntercept = isZero(first.rescaleIntercept) ? 0.0 : first.rescaleIntercept;
        // Without a usable slope of its own, the object takes slope and intercept together from
        // the first frame.
        if (isZero(slope)) {
            slope = firstSlope;
            intercept = firstIntercept;
        }
        if (first.windowWidth > 0) {
            // Takes the window back to stored values with the first frame's rescale, then forward
            // with the object's. Centre 40 and width 400 with first slope 1, object slope 2 and
            // both intercepts 0 give middle 80 and half 400, so -320 to 480.
            const double half = first.windowWidth * slope / firstSlope * 0.5;
            const double middle = (first.windowCenter - firstIntercept) / firstSlope * slope + intercept;
            low = middle - half;
            high = middle + half;
        }
    }
    // True for equal bounds, the untouched 0 and 0 included, and for a window vanishingly narrow
    // beside its values. Bounds of -160 and 240 are kept, 160 being far below 400 times the
    // factor.
    if (std::fmin(std::fabs(high), std::fabs(low)) >= std::fabs(low - high) * degenerateWindowFactor) {
        // Both pixel values at 0 are taken as no known range, so it is derived from the bit depth
        // instead.
        if (info.smallestPixelValue == 0 && info.largestPixelValue == 0) {
            if (info.pixelRepresentation == 0) {
                // Unsigned samples: 12 bits stored give 0 to 4095.
                low = 0.0;
                high = std::pow(2.0, info.bitsStored % 32) - 1;
            } else {
                // Signed samples: 12 bits give an exponent of (12 + 31) % 32 = 11, so -2048 to
                // 2047.
                low = -std::pow(2.0, (info.bitsStored + 31) % 32);
                high = -low - 1.0;
            }
        } else {
            low = info.smallestPixelValue;
            high = info.largestPixelValue;
        }
        // With slope 1 and intercept -1024 the range 0 to 4095 becomes -1024 to 3071. A zero slope
        // would flatten the range to one value, so it is left unscaled.
        if (!isZero(slope)) {
            low = slope * low + intercept;
            high = slope * high + intercept;
        }
    }
    // Widened by one stored step, so that the first and last values lie inside; a fractional slope
    // makes the step smaller than one modality unit.
    const double step = isZero(slope) ? 1.0 : std::fmin(1.0, std::fabs(slope));
    // For -1024 to 3071 and a step of 1, the centre is 1023.5 and the width 4096.
    center = (high + low) * 0.5;
    width = (high - low) + step;
}

void ImageInfoReader::readFirstFrameInfo(DcmImageInfo& info, DcmItem& dataset)
{
    // The sequence and its item stay the dataset's own and are only borrowed here. Without a first
    // item, firstFrameInfo is left as it was.
    DcmSequenceOfItems* groups = nullptr;
    if (dataset.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, groups).bad() || !groups
        || groups->card() == 0)
        return;
    DcmItem* item = groups->getItem(0);
    DcmImageFrameInfo first;
    // Defaults for what the item lacks: a slope that changes nothing, and the spacing info holds
    // at this point.
    first.rescaleSlope = 1.0f;
    first.pixelSpacing = info.pixelSpacing;
    Float32 value = 0;
    if (item->findAndGetFloat32(DCM_SliceThickness, value).good())
        first.sliceThickness = value;
    OFString text;
    if (imageInfoReaderReadText(*item, DCM_PixelSpacing, text).good() && !text.empty()) {
        // The list has at least one part, so a lone value can serve both directions: 0.5 gives 0.5
        // and 0.5.
        const QStringList values = parts(text);
        first.pixelSpacing = values.size() >= 2 ? std::array<double, 2>{values[1].toDouble(), values[0].toDouble()}
                                                : std::array<double, 2>{values[0].toDouble(), values[0].toDouble()};
    }
    // Too few values leave the default position in place rather than being padded with zeros.
    if (imageInfoReaderReadText(*item, DCM_ImagePositionPatient, text).good() && parts(text).size() >= 3)
        readDoubles(parts(text), first.imagePosition);
    if (imageInfoReaderReadText(*item, DCM_ImageOrientationPatient, text).good() && parts(text).size() >= 6)
        readDoubles(parts(text), first.imageOrientation);
    // The result can be ignored: nothing is written unless both values are there, and
    // defaultWindow uses this window only when its width is above 0.
    readWindow(*item, first.windowCenter, first.windowWidth);
    if (item->findAndGetFloat32(DCM_RescaleSlope, value).good())
        first.rescaleSlope = value;
    if (item->findAndGetFloat32(DCM_RescaleIntercept, value).good())
        first.rescaleIntercept = value;
    info.firstFrameInfo = first;
}
