#pragma once

// A network service that the services starter brings up on a port and takes down again.
class IService {
public:
    virtual ~IService() = default;

    // True when the service listens.
    virtual bool startListener(unsigned int port) = 0;
    // The first step of a stop, at once and waiting for nothing: no connection is accepted any more.
    // Every service takes it before any service's stop() waits for its work.
    virtual void stopAccepting() { }
    // Ends the service's work, waiting for it a few seconds at most (ProcessStop).
    virtual void stop() = 0;

    bool isStarted() const { return m_started; }
    void setStarted(bool started) { m_started = started; }

private:
    bool m_started = false;
};
