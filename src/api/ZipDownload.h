#pragma once

#include "http/ResponseData.h"

#include <QString>
#include <QStringList>

// The answer that hands out stored files as one zip archive. The archive is built in the
// temporary folder, streamed from there and removed when the answer is done with it, so a large
// download never sits in memory and leaves nothing behind.
class ZipDownload {
public:
    // 200 with the archive of the files (one flat entry each), "content-disposition" naming it
    // `attachmentName`; 500 when the archive can't be built or opened. `archivePrefix` starts the
    // temporary archive's name.
    static Http::ResponseData answer(const QStringList& paths, const QString& archivePrefix,
                                     const QString& attachmentName);
};
