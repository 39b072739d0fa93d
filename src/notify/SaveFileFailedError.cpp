/*
 * Records a failed save as an event and words the mail about it. The file name and error text
 * travel in the event's context, so the mail is built the same way for a new event and for a
 * stored record.
 */
#include "notify/SaveFileFailedError.h"

namespace {

// The fallback texts are put in here, before the context is stored, so the mail needs no check for
// empty values.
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

SaveFileFailedError::SaveFileFailedError(const QSharedPointer<EventData>& data)
    : Event(retyped(data, EventType::SaveFileFailed))
{
}

Email::Message SaveFileFailedError::emailMessage() const
{
    // One arg call fills all three places, so a "%2" in a file name is not replaced.
    return textMail(QStringLiteral("Error saving file on server"),
                    QStringLiteral("Error saving the file '%1' on the server %2: %3.")
                        .arg(contextText(fileNameKey), serverAeTitle(), contextText(errorMessageKey)));
}
