#include "api/SettingsNotSaved.h"

Http::ResponseData SettingsNotSaved::answer()
{
    return Http::ResponseData::internalServerError(
        QStringLiteral("The settings were not saved: the database did not take the change"));
}
