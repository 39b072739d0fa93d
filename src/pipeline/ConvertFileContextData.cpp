#include "pipeline/ConvertFileContextData.h"

namespace {

int contextTypeId()
{
    static const int id = qRegisterMetaType<ConvertFileContextData>("ConvertFileContextData");
    return id;
}

}  // namespace

QVariant ConvertFileContextData::toVariant(const ConvertFileContextData& data)
{
    contextTypeId();
    return QVariant::fromValue(data);
}

ConvertFileContextData ConvertFileContextData::fromVariant(const QVariant& context)
{
    return context.userType() == contextTypeId() ? context.value<ConvertFileContextData>() : ConvertFileContextData();
}
