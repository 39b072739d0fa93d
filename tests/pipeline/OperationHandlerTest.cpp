/*
 * Checks how a pipeline of commands runs, fails and undoes its steps, and how its manager swaps
 * the pipeline while items are being processed. The first half builds a TestPipeline from a list
 * of outcomes; its commands write their run and undo into the context, so the context left by
 * execute is the trace that is compared. The second half uses GatedManager, whose one-step
 * pipelines write their generation into the context and can be held at a semaphore, so the test
 * decides when an item is inside a pipeline and when it may leave.
 */
#include "pipeline/OperationHandlerManager.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Appends "<step>:<name>" to the QStringList held by the context.
void note(QVariant& context, const QString& step, const QString& name)
{
    // The variant hands out a copy of its list, so the extended list has to be put back; appending
    // to the copy alone would leave the context as it was.
    QStringList steps = context.toStringList();
    steps << step + QLatin1Char(':') + name;
    context = steps;
}

class RecordingCommand : public Command {
public:
    // Fail names no reason, and such an item is expected to report OutOfResources;
    // FailNotUnderstood names one, which has to reach the item's result.
    enum class Outcome { Proceed, Finish, Fail, FailNotUnderstood, Throw };

    RecordingCommand(QString name, Outcome outcome) : m_name(std::move(name)), m_outcome(outcome) { }

    CommandResult execute(QVariant& context) override
    {
        // Noted before the outcome is chosen, so a step that fails or throws still appears in the
        // trace as run.
        note(context, QStringLiteral("run"), m_name);
        switch (m_outcome) {
        case Outcome::Proceed:
            return CommandResult::proceed();
        case Outcome::Finish:
            return CommandResult::finish();
        case Outcome::Fail:
            return CommandResult::fail();
        case Outcome::FailNotUnderstood:
            return CommandResult::fail(FailureReason::CannotUnderstand);
        case Outcome::Throw:
            throw std::runtime_error("broken step");
        }
        // Every enumerator returns or throws above; this return gives the function a value on the
        // path that formally remains after the switch.
        return CommandResult::proceed();
    }
    void undo(QVariant& context) override { note(context, QStringLiteral("undo"), m_name); }

private:
    QString m_name;
    Outcome m_outcome;
};

using Outcome = RecordingCommand::Outcome;

class TestPipeline : public OperationHandler {
public:
    explicit TestPipeline(const QVector<Outcome>& outcomes)
    {
        // Steps are named by position from 1, so the outcomes {Proceed, Finish} make the steps "1"
        // and "2" of the expected traces.
        for (int i = 0; i < outcomes.size(); ++i)
            addCommand(std::make_unique<RecordingCommand>(QString::number(i + 1), outcomes.at(i)));
    }
};

struct PipelineCase {
    const char* name;
    QVector<Outcome> outcomes;
    bool succeeds;
    // The whole expected trace in order, runs and undos together.
    QStringList steps;
    // The failed item's reason.
    FailureReason reason = FailureReason::OutOfResources;
};

class OperationHandlerCases : public testing::TestWithParam<PipelineCase> { };

}  // namespace

TEST_P(OperationHandlerCases, RunsStepsAndUndoesEveryStepOnFailure)
{
    const PipelineCase& test = GetParam();
    TestPipeline pipeline(test.outcomes);
    QVariant context = QStringList();
    const ItemResult result = pipeline.execute(context);
    EXPECT_EQ(result.succeeded, test.succeeds);
    EXPECT_EQ(context.toStringList(), test.steps);
    // The reason is compared for failures alone, since the cases that succeed leave it at its
    // default.
    if (!test.succeeds) {
        EXPECT_EQ(result.reason, test.reason);
    }
}

// A failure undoes every step of the pipeline from last to first, those that never ran included:
// three steps with the first failing give run:1, undo:3, undo:2, undo:1. An undo must therefore
// cope with a step whose execute was not called. Finish ends the item early as a success and
// undoes nothing.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, OperationHandlerCases,
    testing::Values(PipelineCase{"AllProceed", {Outcome::Proceed, Outcome::Proceed}, true, {"run:1", "run:2"}},
                    PipelineCase{"FirstFailsAllUndoneLastToFirst",
                                 {Outcome::Fail, Outcome::Proceed, Outcome::Proceed},
                                 false,
                                 {"run:1", "undo:3", "undo:2", "undo:1"}},
                    PipelineCase{"FinishSkipsTheRestAndUndoesNothing",
                                 {Outcome::Proceed, Outcome::Finish, Outcome::Fail},
                                 true,
                                 {"run:1", "run:2"}},
                    PipelineCase{"ThrowingStepFails",
                                 {Outcome::Proceed, Outcome::Throw},
                                 false,
                                 {"run:1", "run:2", "undo:2", "undo:1"}},
                    PipelineCase{"FailingStepGivesItsReason",
                                 {Outcome::Proceed, Outcome::FailNotUnderstood, Outcome::Proceed},
                                 false,
                                 {"run:1", "run:2", "undo:3", "undo:2", "undo:1"},
                                 FailureReason::CannotUnderstand}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

namespace {

// Every pipeline it builds runs one step that reports the pipeline's generation and, while
// `blocking` is set, waits for `release`.
class GatedManager : public OperationHandlerManager {
public:
    // Commands keep a reference to the gate, so it has to outlive the manager; the tests declare
    // it first.
    struct Gate {
        QSemaphore entered;
        QSemaphore release;
        std::atomic<bool> blocking{true};
    };

    class GateCommand : public Command {
    public:
        GateCommand(Gate& gate, int generation) : m_gate(gate), m_generation(generation) { }
        CommandResult execute(QVariant& context) override
        {
            context = m_generation;
            m_gate.entered.release();
            // Clearing `blocking` does not free an item already waiting here; that one still needs
            // a permit of `release`.
            if (m_gate.blocking)
                m_gate.release.acquire();
            return CommandResult::proceed();
        }

    private:
        Gate& m_gate;
        int m_generation;
    };

    class GatePipeline : public OperationHandler {
    public:
        GatePipeline(Gate& gate, int generation) { addCommand(std::make_unique<GateCommand>(gate, generation)); }
    };

    // The first pipeline goes to the base constructor ready made, as generation 1, because a
    // virtual call from there would not reach this class's createHandler.
    explicit GatedManager(Gate& gate)
        : OperationHandlerManager(QSharedPointer<GatePipeline>::create(gate, 1)), m_gate(gate)
    {
    }

    std::atomic<int> generations{1};

protected:
    std::unique_ptr<OperationHandler> createHandler() override
    {
        // Incremented before use, so the first rebuild makes generation 2.
        return std::make_unique<GatePipeline>(m_gate, ++generations);
    }

private:
    Gate& m_gate;
};

int processOnce(OperationHandlerManager& manager)
{
    QVariant context;
    manager.process(context);
    return context.toInt();
}

}  // namespace

TEST(OperationHandlerManager, RebuildWaitsForRunningItemsAndHoldsNewOnesBack)
{
    GatedManager::Gate gate;
    GatedManager manager(gate);

    QFuture<int> running = QtConcurrent::run([&] { return processOnce(manager); });
    // The rebuild may start only once the item is inside its step, or there would be no running
    // item to wait for.
    ASSERT_TRUE(gate.entered.tryAcquire(1, 10000));

    QFuture<void> rebuild = QtConcurrent::run([&] { manager.reinitializePipeline(); });
    ASSERT_TRUE(waitUntil([&] { return manager.isPaused(); }));
    // Lets the arriving item through its step without a permit; the one permit given below is
    // meant for the held item.
    gate.blocking = false;
    QFuture<int> arriving = QtConcurrent::run([&] { return processOnce(manager); });

    // The manager is paused, yet no second pipeline exists while the first item is still inside
    // its step.
    EXPECT_EQ(manager.generations.load(), 1);

    gate.release.release();
    EXPECT_EQ(running.result(), 1);
    rebuild.waitForFinished();
    // It arrived during the pause, so it must have waited for the new pipeline and not have used
    // the old one.
    EXPECT_EQ(arriving.result(), 2);
    EXPECT_FALSE(manager.isPaused());
}

TEST(OperationHandlerManager, EveryRebuildBuildsAFreshPipeline)
{
    LogCapture log;
    GatedManager::Gate gate;
    gate.blocking = false;
    GatedManager manager(gate);
    manager.reinitializePipeline();
    manager.reinitializePipeline();
    EXPECT_EQ(processOnce(manager), 3);
    EXPECT_EQ(log.count(QStringLiteral("OperationHandlerManager: Reinitialize pipeline")), 2);
}
