#pragma once

#include "exchange/UploadThread.h"

// Sends every stored file whole, as the body of one POST each, in the order the index lists them:
// the form a receiver session of another server takes.
class DicomUploadThread : public UploadThread {
public:
    using UploadThread::UploadThread;

protected:
    UploadContext::State sendAll(QTcpSocket& socket) override;
};
