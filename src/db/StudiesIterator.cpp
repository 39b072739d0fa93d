#include "db/StudiesIterator.h"

#include "db/SqlConditionBuilder.h"
#include "db/StudyDAO.h"

StudiesIterator::StudiesIterator(const AttributeMap& conditions)
    : SqlRowIterator("StudiesIterator"), m_conditions(conditions)
{
}

bool StudiesIterator::search()
{
    logDebug(LogModuleTag::Storage) << "StudiesIterator: Trying search Studies";
    if (!connect("StudiesIterator: Cannot create SQL request. Cannot open connection"))
        return false;
    QStringList binds;
    const QString statement
        = StudyDAO::foundStudiesStatement(studyWhereClause(m_conditions, binds, QStringLiteral("stud")));
    return executeWithTexts(statement, binds, "Searching Study with iterator time: ");
}

std::unique_ptr<Study> StudiesIterator::readRow(const SqlColumns& row)
{
    if (!m_reader)
        m_reader.emplace(row);
    return m_reader->read();
}
