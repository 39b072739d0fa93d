#pragma once

#include "http/ResponseData.h"

// The answers to pictures or frames asked of objects whose files hold no Pixel Data (reports,
// waveforms, plans, documents): client errors whose plain-text body says why.
class NoPixelDataAnswer {
public:
    // 406: a picture of an object, or of a study or series, with nothing to draw; the objects
    // themselves are still available as DICOM.
    static Http::ResponseData picture();
    // 406: a picture of an object whose samples are in a layout the renderer doesn't draw.
    static Http::ResponseData undrawnPicture();
    // 404: frames of an object that has none.
    static Http::ResponseData frames();
};
