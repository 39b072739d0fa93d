#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Programs that render pictures with text need fonts, which only a GUI application offers;
    // the offscreen platform needs no display.
#ifdef MARVESSA_TEST_GUI_APPLICATION
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // Logins need not cost the production work factor here; the servers the tests start inherit it.
    if (qEnvironmentVariableIsEmpty("MARVESSA_PASSWORD_ITERATIONS"))
        qputenv("MARVESSA_PASSWORD_ITERATIONS", "1000");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
