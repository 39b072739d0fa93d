#pragma once

#include <QString>

#include <vector>

// A study of small JPEG-LS objects among which some hold a frame that can't be decoded (its
// fragment cut short, or its scan overwritten), for retrievals converting them a frame at a time.
namespace BrokenFrames {

struct Object {
    QString sopInstanceUid;
    bool broken = false;
    QString path;  // the file written
};

// Writes the study's objects into the folder ("<uid>.dcm"), Secondary Capture images of 16 x 16 x
// 16 bits of the patient, in series "<study>.1" as instances "<study>.1.<n>", in JPEG-LS lossless:
// whole ones of three frames and of one, one whose second frame of three is cut short and one whose
// last frame's scan is overwritten. Empty when they can't be written.
std::vector<Object> write(const QString& folder, const QString& studyUid, const char* patientId);

// The SOP Instance UIDs of the objects, whole or broken as asked, in order.
QStringList uids(const std::vector<Object>& objects, bool broken);

}
