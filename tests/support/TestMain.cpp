#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// The exit code CTest takes for a skipped entry (SKIP_RETURN_CODE in tests/CMakeLists.txt).
constexpr int skippedExitCode = 77;

}  // namespace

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
    const int failed = RUN_ALL_TESTS();
    // A run whose every test skipped itself (a check this machine cannot make) passed nothing: CTest
    // reports it as skipped by this code.
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (failed == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return skippedExitCode;
    return failed;
}
