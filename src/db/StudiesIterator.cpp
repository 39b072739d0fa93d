/*
 * Builds the study select from the stored conditions, runs it with the texts gathered while
 * building, and turns each row into a study.
 */
#include "db/StudiesIterator.h"

#include "db/SqlConditionBuilder.h"
#include "db/StudyDAO.h"

StudiesIterator::StudiesIterator(const AttributeMap& conditions)
    : SqlRowIterator("StudiesIterator", QStringLiteral("searching studies")), m_conditions(conditions)
{
}

DbStatus StudiesIterator::search()
{
    logDebug(LogModuleTag::Storage) << "StudiesIterator: Trying search Studies";
    QStringList binds;
    const QString statement
        = StudyDAO::foundStudiesStatement(studyWhereClause(m_conditions, binds, QStringLiteral("stud")));
    return runWithTexts(statement, binds, "Searching Study with iterator time: ");
}

std::unique_ptr<Study> StudiesIterator::readRow(const SqlColumns& row)
{
    // Made on the first row, as the column positions need looking up only once.
    if (!m_reader)
        m_reader.emplace(row);
    return m_reader->read();
}
