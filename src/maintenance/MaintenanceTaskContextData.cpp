#include "maintenance/MaintenanceTaskContextData.h"

namespace {

int contextTypeId()
{
    static const int id = qRegisterMetaType<MaintenanceTaskContextData>("MaintenanceTaskContextData");
    return id;
}

}  // namespace

QVariant MaintenanceTaskContextData::toVariant(const MaintenanceTaskContextData& data)
{
    contextTypeId();
    return QVariant::fromValue(data);
}

MaintenanceTaskContextData MaintenanceTaskContextData::fromVariant(const QVariant& context)
{
    return context.userType() == contextTypeId() ? context.value<MaintenanceTaskContextData>()
                                                 : MaintenanceTaskContextData();
}

MaintenanceTaskContextData MaintenanceTaskContextData::failed(MaintenanceTaskContextData data, QVariant& context)
{
    data.status = failedStatus;
    context = toVariant(data);
    return data;
}
