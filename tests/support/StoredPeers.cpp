/*
 * Inserts one peer through a connection object that lives just for the call.
 */
#include "support/StoredPeers.h"

#include "db/AETitleDAO.h"
#include "support/StoredPeers.h"
#include "db/SqlConnection.h"

DbResult<int> storePeer(const AETitle& peer)
{
    SqlConnection connection;
    return AETitleDAO::insert(connection, peer);
}
