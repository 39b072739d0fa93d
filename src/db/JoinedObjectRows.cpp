#include "db/JoinedObjectRows.h"

JoinedObjectRows::JoinedObjectRows(const SqlColumns& result, NumberForm form)
    : m_study(result), m_series(result, form), m_object(result, form)
{
}

std::unique_ptr<DicomObject> JoinedObjectRows::read() const
{
    return m_object.read(m_series.read(m_study.read()));
}
