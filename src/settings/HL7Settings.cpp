#include "settings/HL7Settings.h"

HL7Settings::HL7Settings()
    : BaseSettings({hostIdListKey})
{
}
