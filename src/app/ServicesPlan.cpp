/*
 * Gathers switches and ports from three settings objects into one plain value, which later
 * settings changes don't alter.
 */
#include "app/ServicesPlan.h"

#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

ServicesPlan ServicesPlan::fromSettings()
{
    const ServicesSettings& services = *ServicesSettings::instance();
    ServicesPlan plan;
    // HTTP gets a port but no switch. The cast keeps the low 16 bits: 65537 would become 1.
    plan.httpPort = static_cast<quint16>(HttpServiceSettings::instance()->httpPort());
    // The braces fill Service by position, switch first and then port, so these lines depend on
    // its member order.
    plan.dicomWeb = {services.wadoStudyWebServiceEnabled(), static_cast<quint16>(services.wadoStudyWebServicePort())};
    plan.worklist = {services.mwlServiceUnsecureEnabled(), static_cast<quint16>(services.mwlServiceUnsecurePort())};
    plan.ups = {services.upsServiceUnsecureEnabled(), static_cast<quint16>(services.upsServiceUnsecurePort())};
    plan.store = {services.storeServiceUnsecureEnabled(), static_cast<quint16>(services.storeServiceUnsecurePort())};
    plan.worklistTls = {services.mwlServiceSecureEnabled(), static_cast<quint16>(services.mwlServiceSecurePort())};
    plan.storeTls = {services.storeServiceSecureEnabled(), static_cast<quint16>(services.storeServiceSecurePort())};
    plan.exchangeEnabled = ExchangeSettings::instance()->enabled();
    return plan;
}
