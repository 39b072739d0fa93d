/*
 * Packs the pipeline's data into a QVariant and unpacks it again, using one registered type id to
 * recognise variants that hold something else.
 */
#include "maintenance/MaintenanceTaskContextData.h"

namespace {

int maintenanceTaskContextDataContextTypeId()
{
    // Registered on first use; the static is initialised once even when several threads arrive
    // together.
    static const int id = qRegisterMetaType<MaintenanceTaskContextData>("MaintenanceTaskContextData");
    return id;
}

}  // namespace

QVariant MaintenanceTaskContextData::toVariant(const MaintenanceTaskContextData& data)
{
    maintenanceTaskContextDataContextTypeId();
    return QVariant::fromValue(data);
}

MaintenanceTaskContextData MaintenanceTaskContextData::fromVariant(const QVariant& context)
{
    return context.userType() == maintenanceTaskContextDataContextTypeId() ? context.value<MaintenanceTaskContextData>()
                                                                           : MaintenanceTaskContextData();
}

MaintenanceTaskContextData MaintenanceTaskContextData::failed(MaintenanceTaskContextData data, QVariant& context)
{
    // The parameter is a copy, so the caller's own object keeps its old status.
    data.status = failedStatus;
    context = toVariant(data);
    return data;
}
