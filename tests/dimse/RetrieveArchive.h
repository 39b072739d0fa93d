#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include "support/BrokenFrames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

// The objects the retrieval tests store in the server before they retrieve them.
namespace RetrieveArchive {

// One object sent to the server.
struct Placed {
    const char* patientId;
    const char* studyUid;
    const char* seriesUid;
    const char* sopClassUid;
    const char* modality;
    const char* sopInstanceUid;
};

// Patient P1: study 2.1 (CT series 2.1.1 with two objects, MR series 2.1.2 with one) and study 2.2
// (one CT object); patient P2: study 2.3 (one CT object).
const std::vector<Placed>& objects();

// A retrieve identifier whose key at its level holds NUL bytes: inside the value, which is
// refused as a find refuses it, or only padding its end, which matches as the value without them.
struct KeyWithNul {
    const char* level;
    DcmTagKey key;
    std::string value;
    // The SOP Instance UIDs of the objects retrieved, sorted; none for a refusal.
    QStringList retrieved;
    // The Error Comment of the refusal; empty when the objects are retrieved.
    const char* refusal;
};

// One refused and one served case per level, over the objects below; the refused values, cut at
// their NUL, name stored objects (a whole patient, study, series or the object).
const std::vector<KeyWithNul>& keysWithNul();

// The identifier of the case: its level and its key.
std::unique_ptr<DcmDataset> identifier(const KeyWithNul& keyWithNul);
// The case as a failure message shows it, NUL bytes as \0.
std::string describe(const KeyWithNul& keyWithNul);

// Sends the objects with storescu from the calling title to the server on the loopback port,
// writing their files into the folder first. Use inside ASSERT_NO_FATAL_FAILURE.
void store(const std::vector<Placed>& objects, const QString& folder, const QString& callingTitle,
           const QString& calledTitle, quint16 port);

// Sends the conversion layouts (ConversionLayouts) as study `studyUid`, each in its stored syntax,
// writing their files into the folder first. Use inside ASSERT_NO_FATAL_FAILURE.
void storeLayouts(const char* studyUid, const QString& folder, const QString& callingTitle, const QString& calledTitle,
                  quint16 port);

// Sends the objects of BrokenFrames as study `studyUid` in JPEG-LS, writing their files into the
// folder first; what was sent, or nothing when it failed. Use inside ASSERT_NO_FATAL_FAILURE.
void storeBrokenFrames(const QString& studyUid, const QString& folder, const QString& callingTitle,
                       const QString& calledTitle, quint16 port, std::vector<BrokenFrames::Object>& sent);

// The stored file of an object: the one file under the storage root named after its SOP Instance
// UID; empty when there is none or more than one.
QString storedPath(const QString& storageRoot, const QString& sopInstanceUid);

// Bytes of a DICOM file after its meta header.
QByteArray datasetBytes(const QString& path);

}
