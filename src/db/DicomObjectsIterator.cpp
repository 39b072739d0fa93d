/*
 * Runs the shared joined object select for one series row id; search starts the query, and readRow
 * turns each of its rows into an object.
 */
#include "db/DicomObjectsIterator.h"

#include "db/DicomObjectsDAO.h"

DicomObjectsIterator::DicomObjectsIterator(int seriesId)
    : SqlRowIterator("DicomObjectsIterator", QStringLiteral("selecting the objects of series %1").arg(seriesId)),
      m_seriesId(seriesId)
{
}

DbStatus DicomObjectsIterator::search()
{
    logDebug(LogModuleTag::Storage) << "DicomObjectsIterator: Trying search DicomObjects";
    static const QString statement
        = DicomObjectsDAO::baseSelectQuery().arg(QStringLiteral("WHERE d_ser.ID = :series_id"), QString(), QString());
    return run(statement, SqlStatement::named({{QStringLiteral(":series_id"), m_seriesId}}),
               "Searching DicomObjects with iterator time: ");
}

std::unique_ptr<DicomObject> DicomObjectsIterator::readRow(const SqlColumns& row)
{
    // Building the reader takes a row's columns, so it waits for the first row and then serves the
    // later ones.
    if (!m_reader)
        m_reader.emplace(row, NumberForm::AsStored);
    return m_reader->read();
}
