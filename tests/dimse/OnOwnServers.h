#pragma once

#include "support/SqlDialect.h"
#include "support/TestServices.h"

// A fixture over either SQL server (its parameter) moved onto a database server of the test's
// own, which the test may stop. The fixture takes its servers from servers().
template <typename Fixture>
class OnOwnServers : public Fixture {
protected:
    const TestServices& servers() const override { return ownServers; }

    ScopedServices ownServers{{this->GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
};
