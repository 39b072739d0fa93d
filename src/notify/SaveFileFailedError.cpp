#include "notify/SaveFileFailedError.h"

namespace {

QJsonObject saveFileFailedContext(const QString& fileName, const QString& errorMessage)
{
    return QJsonObject{
        {SaveFileFailedError::fileNameKey, fileName.isEmpty() ? QStringLiteral("Unknown") : fileName},
        {SaveFileFailedError::errorMessageKey,
         errorMessage.isEmpty() ? QStringLiteral("Something went wrong") : errorMessage},
    };
}

}  // namespace

SaveFileFailedError::SaveFileFailedError(const QString& fileName, const QString& errorMessage)
    : Event(EventType::SaveFileFailed, saveFileFailedContext(fileName, errorMessage), QString(),
            QDateTime::currentDateTime(), QDateTime())
{
}
