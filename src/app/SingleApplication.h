#pragma once

#include <QGuiApplication>
#include <QString>

class LocalServer;

// The application class that decides, while it is built, whether this process is the only server
// on the machine: a later process finds the first one's local socket answering and is not primary.
// Runs without a display: the offscreen platform unless QT_QPA_PLATFORM names another one.
class SingleApplication : public QGuiApplication {
    Q_OBJECT
public:
    static constexpr const char* semaphoreName = "dicom_server_semaphore";
    static constexpr int probeTimeoutMs = 30000;

    // An empty key makes every instance primary.
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    bool isPrimary() const { return m_primary; }

private:
    void decidePrimary(const QString& key);

    LocalServer* m_localServer = nullptr;
    bool m_primary = false;
};
