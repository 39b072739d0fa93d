#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Small objects built in code for the DICOM tests.
namespace TestDatasets {

struct ImageShape {
    const char* sopClassUid;
    const char* modality;
    Uint16 rows = 64;
    Uint16 columns = 64;
    int frames = 1;  // more than one adds Number of Frames
};

// An image with patient, study, series and object attributes and 16-bit pixel data whose value at
// index i is (i * 7) % 4096.
std::unique_ptr<DcmDataset> image(const ImageShape& shape, const char* sopInstanceUid);
std::unique_ptr<DcmDataset> ct();
std::unique_ptr<DcmDataset> mr();
std::unique_ptr<DcmDataset> multiFrame();

// Saves the dataset with a meta header, explicit VR little endian.
bool save(DcmDataset& dataset, const QString& path);

// The data set as sent in the syntax, in the representation it holds for it; empty if it can't be
// written so.
QByteArray encoded(DcmDataset& dataset, E_TransferSyntax syntax);

}
