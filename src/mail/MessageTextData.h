#pragma once

#include "mail/MessagePart.h"

namespace Email {

// A text part in UTF-8, plain or HTML, sent as 8bit.
class MessageTextData : public MessagePart {
public:
    explicit MessageTextData(const QString& text, bool html = false);

    void writeContent(QIODevice& device) const override;

private:
    QString m_text;
};

}
