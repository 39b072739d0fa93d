#pragma once

#include <QString>

#include <vector>

namespace Http {
class Server;
}

// Appends one route handler per row of the administration route table, in table order, to the
// server's request middlewares.
void registerAdminRoutes(Http::Server& server);

// The path template of every row that answers GET, in table order.
std::vector<QString> adminRouteReadPaths();
