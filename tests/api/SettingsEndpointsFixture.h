#pragma once

#include "AdminTestSession.h"

#include "support/TestDatabase.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The administration service with a session on a test database of either server whose settings
// groups have all loaded, no change announced yet and the certificates under a folder of the test.
class SettingsEndpointsFixture : public testing::TestWithParam<SqlDialect> {
protected:
    using Rows = QMap<QString, QString>;

    void SetUp() override;

    // Every row of SETTINGS.
    Rows rows() const;
    QString stored(const QString& key) const;
    // Makes the database refuse every later update of the key's row.
    void refuseUpdatesOf(const QString& key) const;

    TestDatabase m_db{GetParam()};
    QTemporaryDir m_folder;
    std::unique_ptr<AdminTestSession> m_session;
};
