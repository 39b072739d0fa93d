#pragma once

#include <QString>

// The transfer syntax the compression task converts a stored object to, by the compression level
// ("archiving/compression/level") and the object's current transfer syntax: the current one when
// the object is to be kept. Lossy objects only go to the lossy levels 7 and 9; JPEG-LS, JPEG 2000,
// video and unknown syntaxes are always kept.
namespace CompressionTransferSyntax {

QString select(const QString& currentUid, int level);

}
