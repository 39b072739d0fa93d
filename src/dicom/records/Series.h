#pragma once

#include "dicom/records/Study.h"

#include <QString>
#include <QStringList>

#include <memory>

// What the index knows about one series. A series owns its study.
class Series {
public:
    explicit Series(Study* study);
    // A series known only by its row id, without a study.
    explicit Series(int rowId);

    int id = -1;  // -1 until the series has its row
    bool isStored() const { return id != -1; }
    int imagesCount = 0;
    int numberOfFrames = 0;
    std::unique_ptr<Study> study;
    QString seriesInstanceUid;
    QString seriesDescription;
    QString seriesDate;
    QString seriesTime;
    QString seriesNumber;  // decimal text
    QString modality;  // also the file-name prefix of every object of the series
    QStringList sopClassUids;
    QStringList transferSyntaxUids;
    QString ppsStartDate;
    QString ppsStartTime;
    QString scheduledProcedureStepId;
    QString requestedProcedureId;
    QString bodyPartExamined;
    // Status codes of the series' upload to the regional archive and of its compression; 0 means
    // not yet done, 1 done, higher codes the failures the maintenance tasks record.
    qint8 uploaded = 0;
    qint8 compressed = 0;
};
