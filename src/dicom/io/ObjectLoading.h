#pragma once

#include "dicom/io/InflationGrant.h"
#include "dicom/render/DcmImageFrame.h"
#include "dicom/render/DcmImageInfo.h"

#include <dcmtk/config/osconfig.h>

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class DcmDataset;
class DcmFileFormat;

// Reading stored objects and decoding their frames through DCMTK and the registered codecs.
namespace ObjectLoading {

// Reads the file into fileFormat. Values longer than 4096 bytes (the pixel data) stay in the
// file, which stays open until fileFormat is destroyed.
bool readDcmFileFormat(const QString& path, DcmFileFormat& fileFormat);
// The same within the grant a file stored deflated takes as it is read whole (InflationGrant),
// which `inflation` then holds: declared before fileFormat, it outlives the values. False also
// when the grant found no room in time.
bool readGranted(const QString& path, DcmFileFormat& fileFormat, InflationGrant::Hold& inflation);

// The transfer syntaxes whose pixel data the registered decoders can decode.
bool isLoadableTransferSyntax(const QString& uid);

// Decodes frame 0, or every frame when allFrames is set, into `frames`; `pixelData` gets the first
// frame, with 16-bit grey values rescaled by the integer slope and intercept.
bool loadObjectPixdata(QByteArray& pixelData, DcmDataset& dataset, DcmImageInfo& imageInfo,
                       QVector<QSharedPointer<DcmImageFrame>>& frames, bool allFrames);

// The same without the rescaled copy of the first frame, for readers that only need the frames.
bool loadFrames(DcmDataset& dataset, DcmImageInfo& imageInfo, QVector<QSharedPointer<DcmImageFrame>>& frames,
                bool allFrames);
// Frame `index` (from 0) alone, for readers that draw one frame of a multi-frame object; its first
// fragment is the pixel item `firstFragment` (from 1), or, when 0, found by the codec.
bool loadFrame(DcmDataset& dataset, DcmImageInfo& imageInfo, QVector<QSharedPointer<DcmImageFrame>>& frames,
               qint32 index, quint32 firstFragment = 0);

}
