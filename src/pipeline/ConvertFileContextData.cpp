/*
 * Packs the conversion record into a QVariant and back, checking the type on the way out.
 */
#include "pipeline/ConvertFileContextData.h"

namespace {

int convertFileContextDataContextTypeId()
{
    // The static local registers the type once, even when several threads come here first
    // together, and later calls reuse the id.
    static const int id = qRegisterMetaType<ConvertFileContextData>("ConvertFileContextData");
    return id;
}

}  // namespace

QVariant ConvertFileContextData::toVariant(const ConvertFileContextData& data)
{
    convertFileContextDataContextTypeId();
    return QVariant::fromValue(data);
}

ConvertFileContextData ConvertFileContextData::fromVariant(const QVariant& context)
{
    return context.userType() == convertFileContextDataContextTypeId() ? context.value<ConvertFileContextData>()
                                                                       : ConvertFileContextData();
}
