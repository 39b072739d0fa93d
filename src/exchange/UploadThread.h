#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"
#include "exchange/HttpClientWait.h"
#include "exchange/UploadContext.h"

#include <QByteArray>
#include <QThread>
#include <QUrl>

class QTcpSocket;

// Where an upload goes: the URL of every request and the header lines that each request carries
// before its Content-Type (the destination's credential, the caller's own lines).
struct UploadTarget {
    QUrl url;
    QByteArray headerLines;
};

// The thread of one sender session: connects to the destination once and sends the objects over
// that connection, one request each, setting the session's state as it goes. The session waits for
// the thread before it ends, so the plain reference stays valid.
class UploadThread : public QThread {
public:
    UploadThread(UploadContext& session, UploadTarget target, RecordList<DicomObject> objects);

protected:
    void run() final;
    // Sends everything over the connected socket and returns the state the session ends in.
    virtual UploadContext::State sendAll(QTcpSocket& socket) = 0;

    // One POST acknowledged by status 200; the answer's body is read to its end.
    bool post(QTcpSocket& socket, const QUrl& url, const QByteArray& contentType, const QByteArray& body) const;
    bool stopRequested() const;
    // The end state of a step that did not succeed: canceled when a stop was asked for, else failed.
    UploadContext::State failure() const;
    // "UploadContext #<id>", the start of the thread's log lines.
    QString prefix() const;

    UploadContext& m_session;
    const UploadTarget m_target;
    const RecordList<DicomObject> m_objects;

private:
    void upload();

    const HttpClientWait m_wait;
};
