#pragma once

#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

// The server process on a test database of its own, started with the open-file limit many services
// are started with, its store and worklist ports on the given ports; it logs into its default log
// folder only.
class ServerAtFileLimit : public testing::Test {
protected:
    static const QString ownTitle;

    void setSetting(const QString& key, const QVariant& value) const;
    // The settings of the two DICOM ports and of an unknown peer's admission.
    void setDicomPorts(quint16 storePort, quint16 worklistPort) const;
    // Starts the process at the service limit, its console discarded.
    void startAtServiceLimit();
    // The HTTP status curl got, 0 when none came.
    static int curlStatus(const QStringList& arguments);
    QString log() const { return ServerProcess::readLogs(m_server.defaultLogFolder()); }

    TestDatabase m_db{SqlDialect::Postgres};
    QTemporaryDir m_sandbox;
    ServerProcess m_server{m_sandbox.path()};
};
