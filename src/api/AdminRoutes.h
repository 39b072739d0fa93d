#pragma once

#include <QString>

#include <vector>

struct AdminServices;
namespace Http {
class Server;
}

// Appends one route handler per row of the administration route table, in table order, to the
// server's request middlewares. The handlers keep references to the services.
void registerAdminRoutes(Http::Server& server, const AdminServices& services);

// The path template of every row that answers GET, in table order.
std::vector<QString> adminRouteReadPaths(const AdminServices& services);
