/*
 * Keeps one heap-allocated set of JPEG 2000 codecs in DCMTK's global codec list; the pointer to
 * the set doubles as the registered flag, and neither call takes a lock, so they must not overlap.
 */
#include "dicom/codec/DJ2KRegistration.h"

#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/DJ2KLosslessEncoder.h"
#include "dicom/codec/DJ2KNearLosslessEncoder.h"

#include <memory>

namespace {

struct Codecs {
    DJ2KCodecParameter parameter;
    DJ2KLosslessEncoder lossless;
    DJ2KNearLosslessEncoder nearLossless;
    DJ2KDecoder decoder;
};

std::unique_ptr<Codecs> codecs;

}  // namespace

void DJ2KRegistration::registerCodecs()
{
    if (codecs)
        return;
    codecs = std::make_unique<Codecs>();
    DcmCodecList::registerCodec(&codecs->lossless, nullptr, &codecs->parameter);
    DcmCodecList::registerCodec(&codecs->nearLossless, nullptr, &codecs->parameter);
    DcmCodecList::registerCodec(&codecs->decoder, nullptr, &codecs->parameter);
}

void DJ2KRegistration::cleanup()
{
    if (!codecs)
        return;
    // The list holds bare pointers to these members, so all three must leave it before reset frees
    // them.
    DcmCodecList::deregisterCodec(&codecs->lossless);
    DcmCodecList::deregisterCodec(&codecs->nearLossless);
    DcmCodecList::deregisterCodec(&codecs->decoder);
    codecs.reset();
}
