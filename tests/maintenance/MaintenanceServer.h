#pragma once

#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include "db/ScheduleItem.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One object to store: its study, series and SOP Instance UIDs.
struct StoredObject {
    QString study;
    QString series;
    QString object;
};

// A server process beside a store service on a database of its own, with the maintenance intervals
// cut short ("workers/delay" 200 ms), watched through its console log (TRACE), its index and its
// storage folder.
class MaintenanceServer : public testing::TestWithParam<SqlDialect> {
protected:
    // What the maintenance of a running server may take to show in its index and files.
    static constexpr int maintenanceTimeoutMs = 60000;

    void SetUp() override;
    void TearDown() override;

    QString storage() const { return sandbox.filePath(QStringLiteral("store")); }
    QString temporaryFolder() const { return sandbox.filePath(QStringLiteral("tmp")); }
    void setSetting(const QString& key, const QString& value) const;
    // A window of the type over every whole day of the week, so the hour of the run never matters.
    void scheduleAllWeek(ScheduleItem::TaskType type) const;
    // Use inside ASSERT_NO_FATAL_FAILURE.
    void startServer(bool storeService);
    void stopCleanly() const;
    // The objects sent to the server by storescu, in one association.
    void store(const std::vector<StoredObject>& objects) const;
    // The arguments that make a DCMTK tool a known peer of the store service.
    QStringList storeServicePeer() const;
    // A request to the administration service with the master cookie; its status.
    int postJson(const QString& path, const QString& body) const;

    int count(const QString& sql, const QVariantList& bindings = {}) const { return db->scalar(sql, bindings).toInt(); }
    int seriesId(const QString& seriesUid) const;
    int storedFiles() const;
    // What follows "collect <count> number " in each of the worker's batch lines, in order.
    QStringList collectedBatches() const;

    QTemporaryDir sandbox;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ServerProcess> server;
    quint16 storePort = 0;
    quint16 httpPort = 0;
};
