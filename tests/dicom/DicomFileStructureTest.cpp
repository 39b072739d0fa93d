#include "dicom/io/DicomFileStructure.h"

#include "core/ProcessStop.h"
#include "support/TestDatasets.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Once the process's stop began, the check of a file, on disk or in memory, ends at its next
// chunk, refused: a data set of millions of elements would hold the stop for minutes.
TEST(DicomFileStructure, AStopEndsTheCheck)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*TestDatasets::ct(), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();

    ProcessStop::begin();
    const auto resume = qScopeGuard([] { ProcessStop::resume(); });
    EXPECT_EQ(DicomFileStructure::check(path, 1024 * 1024).refusal, QStringLiteral("the server is stopping"));
    EXPECT_EQ(DicomFileStructure::check(content, 1024 * 1024).refusal, QStringLiteral("the server is stopping"));
    EXPECT_TRUE(DicomFileStructure::check(path, 1024 * 1024).stopped);
    ProcessStop::resume();
    EXPECT_FALSE(DicomFileStructure::check(path, 1024 * 1024).stopped);
    EXPECT_EQ(DicomFileStructure::check(path, 1024 * 1024).refusal, QString());
}
