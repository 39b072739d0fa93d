#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"

#include <QThread>

class ArchiveContext;

// Packs the objects of one archiver session into its zip, one entry per stored file named by its
// series UID and file name; looks for a stop request after each file. The session waits for the
// thread before it ends, so the plain reference stays valid.
class ArchiveThread : public QThread {
public:
    ArchiveThread(ArchiveContext& session, RecordList<DicomObject> objects);

protected:
    void run() override;

private:
    void pack();

    ArchiveContext& m_session;
    const RecordList<DicomObject> m_objects;
};
