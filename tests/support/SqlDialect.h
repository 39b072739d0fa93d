#pragma once

#include <QString>

#include <ostream>
#include <string>

// The two SQL servers every database test runs against.
enum class SqlDialect { Postgres, MySql };

inline QString driverName(SqlDialect dialect)
{
    return dialect == SqlDialect::MySql ? QStringLiteral("QMYSQL") : QStringLiteral("QPSQL");
}

inline std::string dialectTestName(SqlDialect dialect)
{
    return dialect == SqlDialect::MySql ? "MySql" : "Postgres";
}

inline void PrintTo(SqlDialect dialect, std::ostream* out)
{
    *out << dialectTestName(dialect);
}

// Use as the name generator of INSTANTIATE_TEST_SUITE_P over SqlDialect values.
struct SqlDialectName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& info) const
    {
        return dialectTestName(info.param);
    }
};

#define INSTANTIATE_FOR_BOTH_DIALECTS(Suite)                                                                           \
    INSTANTIATE_TEST_SUITE_P(Sql, Suite, ::testing::Values(SqlDialect::Postgres, SqlDialect::MySql), SqlDialectName())
