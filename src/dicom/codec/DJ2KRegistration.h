#pragma once

// The process-wide JPEG 2000 codecs in DCMTK's codec list: the two encoders and the decoder,
// sharing one parameter. Registering again while registered changes nothing.
class DJ2KRegistration {
public:
    static void registerCodecs();
    static void cleanup();
};
