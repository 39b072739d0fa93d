#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>

// A toolkit condition as the loaders log it: its code in decimal, ". Error: " and its text.
inline QString conditionText(const OFCondition& condition)
{
    return QString::number(condition.code()) + QStringLiteral(". Error: ") + QString::fromLatin1(condition.text());
}
