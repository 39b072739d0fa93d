#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QThreadPool;

namespace Http {

struct ResponseData;

// An answer made on a thread pool instead of the connection's worker thread, which serves other
// connections too: for handler work that is slow by design (a password check). A handler returns
// it through ResponseData::later; the connection reads no further request until the answer is out.
class DeferredAnswer {
public:
    using Work = std::function<ResponseData()>;
    using Deliver = std::function<void(ResponseData)>;

    // The pool must outlive the work (its owner waits for it before it goes).
    DeferredAnswer(QThreadPool& pool, Work work) : m_pool(pool), m_work(std::move(work)) { }

    // Runs the work on the pool; `deliver` gets the answer on the receiver's thread, or never when
    // the receiver is gone by then. What the work throws is answered 500.
    void start(QObject* receiver, Deliver deliver);

private:
    QThreadPool& m_pool;
    Work m_work;
};

}
