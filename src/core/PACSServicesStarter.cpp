/*
 * Keeps the services that started and ends them together. A service is handed to
 * keepStartedService() after its start was tried and is owned from there on; stopAllServices()
 * stops and destroys what was kept.
 */
#include "core/PACSServicesStarter.h"

#include <QHostAddress>
#include <QTcpServer>

#include <cxxabi.h>

#include <cstdlib>

PACSServicesStarter* PACSServicesStarter::instance()
{
    static PACSServicesStarter starter;
    return &starter;
}

bool PACSServicesStarter::isPortFree(quint16 port)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, port)) {
        logInfo() << "Port " << port << " can not be used: " << probe.errorString();
        return false;
    }
    probe.close();
    return true;
}

QString PACSServicesStarter::serviceTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates the name with malloc, hence free as the deleter; when it fails,
    // status is not 0 and the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    const QString name = status == 0 ? QString::fromLatin1(demangled.get()) : QString::fromLatin1(type.name());
    return QStringLiteral("class ") + name;
}

// A service that did not start is destroyed on return, so m_services takes in only started ones.
void PACSServicesStarter::keepStartedService(std::unique_ptr<IService> service, const QString& typeName, quint16 port)
{
    if (!service->isStarted()) {
        logError() << "Failed to start service " << typeName << " on port " << port;
        return;
    }
    logInfo() << "Successfully started " << "service " << typeName << " on port " << port;
    m_services.push_back(std::move(service));
}

void PACSServicesStarter::startAllServices()
{
}

void PACSServicesStarter::stopAllServices()
{
    for (std::unique_ptr<IService>& service : m_services) {
        if (service->isStarted()) {
            service->stop();
            service->setStarted(false);
        }
        // Each service is destroyed before the next is stopped, in the order they were kept.
        service.reset();
    }
    m_services.clear();
}
