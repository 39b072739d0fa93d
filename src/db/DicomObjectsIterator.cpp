#include "db/DicomObjectsIterator.h"

#include "db/DicomObjectsDAO.h"

DicomObjectsIterator::DicomObjectsIterator(int seriesId) : SqlRowIterator("DicomObjectsIterator"), m_seriesId(seriesId)
{
}

bool DicomObjectsIterator::search()
{
    logDebug(LogModuleTag::Storage) << "DicomObjectsIterator: Trying search DicomObjects";
    if (!connect("DicomObjectsIterator: Cannot create query. Cannot open connection"))
        return false;
    const QString statement
        = DicomObjectsDAO::baseSelectQuery().arg(QStringLiteral("WHERE d_ser.ID = :series_id"), QString(), QString());
    if (!prepare(statement)) {
        // The execution below fails and says so.
        logError(LogModuleTag::Storage) << "DicomObjectsIterator: Preparing query failed: "
                                        << query().lastError().text();
        logTrace(LogModuleTag::Storage) << "DicomObjectsIterator: Query: " << statement;
    }
    query().bindValue(QStringLiteral(":series_id"), m_seriesId);
    return execute("Searching DicomOjbects with iterator time: ", [&] {
        logDebug(LogModuleTag::Storage) << "DicomObjectsIterator: series ID: " << m_seriesId;
        logTrace(LogModuleTag::Storage) << "DicomObjectsIterator: Query: " << statement;
    });
}

std::unique_ptr<DicomObject> DicomObjectsIterator::readRow(const SqlColumns& row)
{
    if (!m_reader)
        m_reader.emplace(row, NumberForm::AsStored);
    return m_reader->read();
}
