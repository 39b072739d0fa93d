#pragma once

#include <QDebug>
#include <QString>
#include <QThread>

namespace Dicom {

// Starts a Qt log line about one association: "<thread> <service> DicomConnection #<n>".
inline QDebug connectionLine(QDebug line, const QString& serviceName, int connectionNumber)
{
    line << QThread::currentThreadId() << " " << serviceName << " DicomConnection #" << connectionNumber;
    return line;
}

}
