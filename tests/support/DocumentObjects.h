#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Objects without an image for the tests: a video, an encapsulated PDF and a structured report,
// each with patient, study, series and object attributes.
namespace DocumentObjects {

struct Place {
    const char* studyUid;
    const char* seriesUid;
    const char* sopInstanceUid;
};

// Video Photographic Image Storage whose encapsulated pixel data holds the bytes as its one
// fragment, for writing in an MPEG transfer syntax.
std::unique_ptr<DcmDataset> video(const Place& place, const QByteArray& bytes);
std::unique_ptr<DcmDataset> pdf(const Place& place, const QByteArray& document);
std::unique_ptr<DcmDataset> structuredReport(const Place& place);

// Saves the dataset with a meta header in the transfer syntax.
bool save(DcmDataset& dataset, const QString& path, E_TransferSyntax syntax = EXS_LittleEndianExplicit);

// Bytes 0, 1, ... 250, 0, 1, ... : every stretch tells where it came from.
QByteArray countingBytes(int size);

}
