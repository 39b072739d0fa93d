/*
 * Carries the pipeline's record inside a QVariant and gets it back out. The type id decides
 * whether a variant holds a record, so a foreign or empty variant yields a default record with a
 * null object, which loadedItem turns into no value.
 */
#include "pipeline/StoreDicomFileContextData.h"

namespace {

int storeDicomFileContextDataContextTypeId()
{
    // The static runs the registration once, on the first call, and later calls reuse the id.
    static const int id = qRegisterMetaType<StoreDicomFileContextData>("StoreDicomFileContextData");
    return id;
}

}  // namespace

bool StoreDicomFileContextData::isIn(const QVariant& context)
{
    return context.userType() == storeDicomFileContextDataContextTypeId();
}

std::optional<StoreDicomFileContextData> StoreDicomFileContextData::loadedItem(const QVariant& context)
{
    StoreDicomFileContextData data = fromVariant(context);
    if (!data.object)
        return std::nullopt;
    return data;
}

QVariant StoreDicomFileContextData::toVariant(const StoreDicomFileContextData& data)
{
    storeDicomFileContextDataContextTypeId();
    return QVariant::fromValue(data);
}

StoreDicomFileContextData StoreDicomFileContextData::fromVariant(const QVariant& context)
{
    return isIn(context) ? context.value<StoreDicomFileContextData>() : StoreDicomFileContextData();
}
