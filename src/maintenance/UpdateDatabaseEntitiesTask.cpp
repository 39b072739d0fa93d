#include "maintenance/UpdateDatabaseEntitiesTask.h"

void UpdateDatabaseEntitiesTask::execute()
{
}
