#pragma once

#include "pipeline/OperationHandler.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>
#include <QWaitCondition>

#include <memory>

// One pipeline that many threads run at once, and that can be rebuilt (after a change of settings)
// without disturbing items already inside it: a rebuild waits until the running items are done,
// and items that arrive meanwhile wait for the new pipeline.
class OperationHandlerManager : public QObject {
    Q_OBJECT
public:
    explicit OperationHandlerManager(QSharedPointer<OperationHandler> handler, QObject* parent = nullptr);

    // Runs one item through the current pipeline, first waiting while a rebuild is under way.
    ItemResult process(QVariant& context);

    bool isPaused() const;

public slots:
    // Waits (without a deadline) until no item is inside the pipeline, then replaces the pipeline
    // with a new one from createHandler.
    void reinitializePipeline();

protected:
    virtual std::unique_ptr<OperationHandler> createHandler() = 0;

private:
    QSharedPointer<OperationHandler> m_handler;
    bool m_paused = false;
    int m_active = 0;
    QWaitCondition m_resumed;
    QWaitCondition m_idle;
    mutable QMutex m_mutex;
    // Keeps two rebuilds asked for at the same moment from overlapping.
    QMutex m_rebuildMutex;
};
