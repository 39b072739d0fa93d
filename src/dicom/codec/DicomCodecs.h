#pragma once

// DCMTK's process-wide image codecs, data dictionary and log level, set once at start-up and
// taken down at shutdown.
namespace DicomCodecs {

// Registers the JPEG, RLE, JPEG-LS and JPEG 2000 encoders and decoders (never creating new SOP
// Instance UIDs), reloads the data dictionary and silences DCMTK's own log. Registering twice changes
// nothing. False when no data dictionary could be loaded.
bool registerCodecs();

// Deregisters every codec that registerCodecs registered.
void unregisterCodecs();

// Empties DCMTK's global data dictionary.
void clearDictionary();

}
