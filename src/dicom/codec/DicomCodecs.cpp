#include "dicom/codec/DicomCodecs.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/DJ2KRegistration.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/oflog/oflog.h>

namespace DicomCodecs {
namespace {

void registerJpeg()
{
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_never, OFTrue);
    DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation, EUC_never);
}

void registerRle()
{
    DcmRLEEncoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
}

// Default thresholds (0: derived from the bit depth), cooked encoding, one fragment per frame
// with an offset table, and the SOP Instance UID kept on both sides.
void registerJpegLs()
{
    DJLSEncoderRegistration::registerCodecs(0, 0, 0, 0, OFTrue, 0, OFTrue, EJLSUC_never);
    DJLSDecoderRegistration::registerCodecs(EJLSUC_never);
}

// The built-in dictionary first, so that no private dictionary files are read. Where the DCMTK
// build keeps its dictionary in files only (as Debian's does), a built-in reload leaves it empty,
// and the default dictionary files are read instead.
bool reloadDictionary()
{
    DcmDataDictionary& dictionary = dcmDataDict.wrlock();
    dictionary.reloadDictionaries(OFTrue, OFFalse);
    if (!dictionary.isDictionaryLoaded())
        dictionary.reloadDictionaries(OFTrue, OFTrue);
    const bool loaded = dictionary.isDictionaryLoaded();
    dcmDataDict.wrunlock();
    return loaded;
}

}  // namespace

bool registerCodecs()
{
    registerJpeg();
    registerRle();
    registerJpegLs();
    DJ2KRegistration::registerCodecs();
    const bool dictionaryLoaded = reloadDictionary();
    if (!dictionaryLoaded)
        logError() << "DicomCodecs: no DICOM data dictionary could be loaded";
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    return dictionaryLoaded;
}

void unregisterCodecs()
{
    DJEncoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
    DcmRLEEncoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    DJLSEncoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJ2KRegistration::cleanup();
}

void clearDictionary()
{
    dcmDataDict.wrlock().clear();
    dcmDataDict.wrunlock();
}

}
