/*
 * Reads a few facts off a loaded file's data set, without consulting its meta header.
 */
#include "dicom/io/FileFormatFacts.h"

#include "dicom/datasets/DatasetToAttributeMap.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace FileFormatFacts {

QString transferSyntaxUid(DcmFileFormat& file)
{
    // The syntax the data set is held in now, which may differ from the one it was read in.
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    if (current == EXS_Unknown)
        return {};
    return QString::fromLatin1(DcmXfer(current).getXferID());
}

bool isEmpty(DcmFileFormat& file)
{
    return file.getDataset()->card() == 0;
}

AttributeMap objectAttributes(DcmFileFormat& file)
{
    return objectDatasetToMap(file.getDataset());
}

}
