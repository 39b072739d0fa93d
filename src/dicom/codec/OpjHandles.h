/*
 * Ties each OpenJPEG object to its matching destroy function, so that leaving a scope, even by an
 * exception, frees it once.
 */
#pragma once

#include <openjpeg.h>

#include <memory>

// Owning handles for OpenJPEG's codec, stream and image objects.
struct OpjCodecDeleter {
    // unique_ptr doesn't call its deleter for a null handle.
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct OpjStreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct OpjImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

using OpjCodec = std::unique_ptr<opj_codec_t, OpjCodecDeleter>;
using OpjStream = std::unique_ptr<opj_stream_t, OpjStreamDeleter>;
using OpjImage = std::unique_ptr<opj_image_t, OpjImageDeleter>;
