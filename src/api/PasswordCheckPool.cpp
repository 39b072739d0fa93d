#include "api/PasswordCheckPool.h"

#include "http/HttpStatus.h"

PasswordCheckPool::PasswordCheckPool()
{
    m_pool.setMaxThreadCount(threadCount);
}

bool PasswordCheckPool::reserve()
{
    int underWay = m_underWay.load();
    do {
        if (underWay >= maxUnderWay)
            return false;
    } while (!m_underWay.compare_exchange_weak(underWay, underWay + 1));
    return true;
}

void PasswordCheckPool::release()
{
    --m_underWay;
}

Http::ResponseData PasswordCheckPool::answerLater(Http::DeferredAnswer::Work check)
{
    return Http::ResponseData::later(m_pool, [this, check = std::move(check)] {
        struct Release {
            PasswordCheckPool& pool;
            ~Release() { pool.release(); }
        } release{*this};
        return check();
    });
}

Http::ResponseData PasswordCheckPool::busy()
{
    Http::ResponseData answer;
    answer.status = Http::Status::serviceUnavailable;
    Http::Headers::add(answer.headers, QStringLiteral("retry-after"), QString::number(busyRetryAfterSeconds));
    return answer;
}
