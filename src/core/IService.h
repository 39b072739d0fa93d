#pragma once

// A network service that the services starter brings up on a port and takes down again.
class IService {
public:
    virtual ~IService() = default;

    // True when the service listens.
    virtual bool startListener(unsigned int port) = 0;
    virtual void stop() = 0;

    bool isStarted() const { return m_started; }
    void setStarted(bool started) { m_started = started; }

private:
    bool m_started = false;
};
