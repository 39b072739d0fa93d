#pragma once

#include <QString>

namespace Http {

// The parsed value of a Range request header: "bytes=first-last" or "items=first-last", either
// position may be left out. Text before the unit is ignored.
class Range {
public:
    static Range parse(const QString& value);

    bool isValid() const { return m_valid; }
    bool isPresent() const { return m_present; }
    bool isBytes() const { return m_isBytes; }
    bool noStart() const { return m_noStart; }
    bool noEnd() const { return m_noEnd; }
    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }

private:
    bool m_valid = true;
    bool m_present = false;
    bool m_isBytes = false;
    bool m_noStart = false;
    bool m_noEnd = false;
    qint64 m_start = 0;
    qint64 m_end = 0;
};

}
