/*
 * Fills a dataset with the attributes that tell a reader how to interpret pixel data, without
 * adding any pixels; existing values of these attributes are replaced.
 */
#include "support/PictureModule.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <string>

namespace PictureModule {

void write(DcmDataset& dataset, const char* sopInstanceUid, const Shape& shape)
{
    dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset.putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid);
    dataset.putAndInsertUint16(DCM_Rows, shape.rows);
    dataset.putAndInsertUint16(DCM_Columns, shape.columns);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, shape.samples);
    // Any sample count other than 3 is labelled as grey.
    dataset.putAndInsertString(DCM_PhotometricInterpretation, shape.samples == 3 ? "RGB" : "MONOCHROME2");
    // Planar Configuration belongs only to images with several samples a pixel; 0 means R, G and B
    // follow each other pixel by pixel.
    if (shape.samples == 3)
        dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset.putAndInsertUint16(DCM_BitsAllocated, shape.bitsAllocated);
    dataset.putAndInsertUint16(DCM_BitsStored, shape.bitsStored);
    // Bits are counted from 0, so 12 stored bits have their high bit at 11.
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(shape.bitsStored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (shape.frames > 0)
        dataset.putAndInsertString(DCM_NumberOfFrames, std::to_string(shape.frames).c_str());
}

}
