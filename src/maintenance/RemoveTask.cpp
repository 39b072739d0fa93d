#include "maintenance/RemoveTask.h"

void RemoveTask::execute()
{
}
