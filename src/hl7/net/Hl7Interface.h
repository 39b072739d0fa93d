#pragma once

#include "hl7/net/Hl7v2Manager.h"

#include <QThread>

// The HL7 interface of the running server: the manager on its thread "HL7v2", following the
// HL7 host settings from the start until stop.
class Hl7Interface {
public:
    explicit Hl7Interface(const Hl7v2Manager::Options& options = {});
    ~Hl7Interface();
    Hl7Interface(const Hl7Interface&) = delete;
    Hl7Interface& operator=(const Hl7Interface&) = delete;

    // The first step of a stop: no host's port accepts from now on.
    void stopAccepting();
    // Stops every host, waiting at most `waitMs` for the workers to report, then ends the threads.
    void stop(int waitMs = 2000);

private:
    QThread m_thread;
    Hl7v2Manager* m_manager;
};
