#pragma once

#include "dicom/render/ImageAnnotation.h"
#include "http/Request.h"

#include <QRectF>
#include <QString>

#include <optional>

// The query of a WADO-URI request. Keys are matched by their beginning, in the order of the
// members below; a repeated key's last value wins.
struct WadoUriParameters {
    QString requestType;  // only "WADO" is kept
    QString studyUid;
    QString seriesUid;
    QString objectUid;
    QString accept;  // "contentType" (or "accept"): tried before the Accept header
    ImageAnnotation::Kind annotation = ImageAnnotation::Kind::None;
    int quality = 100;
    int columns = 0;  // "columns", or the second number of "viewport"
    int rows = 0;  // "rows", or the first number of "viewport"
    std::optional<QRectF> region;  // fractions of the image: x1,y1,x2,y2 ordered and within 0 to 1
    std::optional<double> windowCenter;
    std::optional<double> windowWidth;
    int frameNumber = 1;  // from 1; "frameNumber" absent means the first frame
    // A window value or a frame number that is no number; the request is refused.
    bool malformed = false;
    // "anonymize" was given (with any value): the server doesn't de-identify, so it refuses.
    bool anonymize = false;

    static WadoUriParameters parse(const Http::Request& request);
};
