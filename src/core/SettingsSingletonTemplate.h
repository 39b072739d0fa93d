#pragma once

// Gives a settings group its one process-wide object, created on first use.
// Groups are first created on the main thread during start-up, before other threads read them.
template <typename T>
class SettingsSingletonTemplate {
public:
    virtual ~SettingsSingletonTemplate() = default;

    static T* instance()
    {
        if (!s_instance)
            s_instance = new T();
        return s_instance;
    }

    static bool exists() { return s_instance != nullptr; }

    static void destroyInstance()
    {
        delete s_instance;
        s_instance = nullptr;
    }

private:
    inline static T* s_instance = nullptr;
};
