#pragma once

// The process-wide JPEG 2000 codecs in DCMTK's codec list: the two encoders sharing one
// parameter, and the decoder with its own. Registering again while registered changes nothing.
class DJ2KRegistration {
public:
    static void registerCodecs();
    static void cleanup();
};
