/*
 * Puts the JPEG 2000 encoders and decoder into DCMTK's global codec list and takes them out again.
 * The list works with the addresses it is given, so the codecs live on the heap together with
 * their parameter, one struct per direction, and a set pointer marks that direction as registered.
 */
#include "dicom/DJ2KRegistration.h"

#include "dicom/DJ2KCodecParameter.h"
#include "dicom/DJ2KDecoder.h"
#include "dicom/DJ2KLosslessEncoder.h"
#include "dicom/DJ2KNearLosslessEncoder.h"

#include <memory>

namespace {

struct Encoders {
    DJ2KCodecParameter parameter;
    DJ2KLosslessEncoder lossless;
    DJ2KNearLosslessEncoder nearLossless;
};

struct Decoder {
    DJ2KCodecParameter parameter;
    DJ2KDecoder decoder;
};

std::unique_ptr<Encoders> encoders;
std::unique_ptr<Decoder> decoder;

}  // namespace

void DJ2KRegistration::registerCodecs()
{
    if (!encoders) {
        encoders = std::make_unique<Encoders>();
        DcmCodecList::registerCodec(&encoders->lossless, nullptr, &encoders->parameter);
        DcmCodecList::registerCodec(&encoders->nearLossless, nullptr, &encoders->parameter);
    }
    if (!decoder) {
        decoder = std::make_unique<Decoder>();
        DcmCodecList::registerCodec(&decoder->decoder, nullptr, &decoder->parameter);
    }
}

void DJ2KRegistration::cleanup()
{
    if (encoders) {
        // The codecs leave the list before their struct is freed; the other way round the list
        // would hold dangling pointers.
        DcmCodecList::deregisterCodec(&encoders->lossless);
        DcmCodecList::deregisterCodec(&encoders->nearLossless);
        encoders.reset();
    }
    if (decoder) {
        DcmCodecList::deregisterCodec(&decoder->decoder);
        decoder.reset();
    }
}
