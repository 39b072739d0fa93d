#pragma once

namespace Http {
class Server;
}

// Appends one route handler per row of the administration route table, in table order, to the
// server's request middlewares. Rows whose handlers are not part of the program yet answer 501.
void registerAdminRoutes(Http::Server& server);
