/*
 * Packs a session's objects into its zip on a thread of its own and reports progress and outcome
 * to the session. The normal path creates the zip, adds each object's file, tells the session
 * about it, closes the zip and only then sets Finished. A step that fails ends the packing at once
 * with a short cause for the session, while the details go to the log.
 */
#include "exchange/ArchiveThread.h"

#include "core/ZipArchive.h"
#include "core/logging/LogStream.h"
#include "exchange/ArchiveContext.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <exception>

namespace {

struct AddFailure {
    const char* logText;
    const char* cause;
};

// EntryNotClosed shares the general text after the switch. Added is listed only to cover the enum,
// since pack calls this for the other results alone.
AddFailure addFailure(ZipArchive::AddResult result)
{
    switch (result) {
    case ZipArchive::AddResult::SourceNotOpened:
        return {"ArchiveThread: unable to open file ", "File not loaded"};
    case ZipArchive::AddResult::EntryNotOpened:
        return {"ArchiveThread: unable to add file into archive: ", "File not added"};
    case ZipArchive::AddResult::SourceNotRead:
        return {"ArchiveThread: failed to read file ", "File not read"};
    case ZipArchive::AddResult::EntryNotWritten:
        return {"ArchiveThread: failed to write file into archive: ", "File not written"};
    case ZipArchive::AddResult::EntryNotClosed:
    case ZipArchive::AddResult::Added:
        break;
    }
    return {"ArchiveThread: failed to add file to archive: ", "File not added"};
}

}  // namespace

ArchiveThread::ArchiveThread(ArchiveContext& session, RecordList<DicomObject> objects)
    : m_session(session), m_objects(std::move(objects))
{
}

// An exception leaving run would end the whole process, so both handlers turn it into a failed
// session.
void ArchiveThread::run()
{
    try {
        pack();
    } catch (const std::exception& error) {
        logError(LogModuleTag::Http) << "ArchiveThread: packing failed: " << error.what();
        m_session.fail(QStringLiteral("Archive not created"));
    } catch (...) {
        logError(LogModuleTag::Http) << "ArchiveThread: packing failed";
        m_session.fail(QStringLiteral("Archive not created"));
    }
}

void ArchiveThread::pack()
{
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<ZipArchive> zip = ZipArchive::create(m_session.archivePath());
    if (!zip) {
        logWarn(LogModuleTag::Http) << "ArchiveThread: unable to create an archive file";
        m_session.fail(QStringLiteral("Archive not created"));
        return;
    }
    for (const auto& object : m_objects) {
        const QString path = object->filePath();
        const QString seriesUid = object->series->seriesInstanceUid;
        QString error;
        // The series UID becomes the folder, so /data/ab.dcm of series 1.2.3 is stored as
        // 1.2.3/ab.dcm.
        const ZipArchive::AddResult result = zip->addFile(
            path, seriesUid + QLatin1Char('/') + QFileInfo(path).fileName(), ZipArchive::NameEncoding::Utf8, error);
        if (result != ZipArchive::AddResult::Added) {
            const AddFailure failure = addFailure(result);
            logWarn(LogModuleTag::Http) << failure.logText << path << " " << error;
            m_session.fail(QString::fromLatin1(failure.cause));
            return;
        }
        m_session.fileAdded(seriesUid, object->sopInstanceUid);
        // Looked at only once the file is added and counted, so a stop does not cut an entry
        // short. A request arriving during the last file still ends in Canceled, not Finished.
        if (isInterruptionRequested()) {
            zip->close();
            m_session.setState(ArchiveContext::Canceled);
            return;
        }
    }
    // A zip's central directory stands at its end, so the archive counts as finished only when
    // close has succeeded.
    if (!zip->close()) {
        logWarn(LogModuleTag::Http) << "ArchiveThread: failed to close archive file";
        m_session.fail(QStringLiteral("Archive not closed"));
        return;
    }
    m_session.setState(ArchiveContext::Finished);
    logTrace(LogModuleTag::Http) << "ArchiveThread: creating archive for context #" << m_session.id()
                                 << " completed at " << timer.elapsed() << " msec";
}
