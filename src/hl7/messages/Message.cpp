/*
 * Fixes a message's type and version at construction and builds its outgoing header from them.
 * Each initHeader call replaces msh with a new one.
 */
#include "hl7/messages/Message.h"

#include <QUuid>

namespace hl7 {

Message::Message(MessageType type, Version version) : messageType(type), version(version)
{
}

void Message::initHeader(const QString& sendingApplication, const QString& receivingApplication, const QString& charset,
                         const std::shared_ptr<const MSH>& acknowledged)
{
    msh = makeSharedMsh();
    msh->sendingApplication = sendingApplication;
    msh->receivingApplication = receivingApplication;
    msh->charset = charset;
    msh->dateTime = QDateTime::currentDateTimeUtc();
    msh->controlId = QUuid::createUuid().toByteArray();
    msh->version = version;
    msh->messageType = messageType;
    if (messageType == MessageType::ACK) {
        if (acknowledged) {
            msh->triggerEvent = acknowledged->triggerEvent;
            msh->messageStructure = acknowledged->messageStructure;
        }
        // Leaves before the lookups below, which have no row for ACK and would blank the trigger
        // and structure just copied.
        return;
    }
    msh->triggerEvent = messageTypeTrigger(messageType);
    if (version == Version::V2_5_1)
        msh->messageStructure = messageTypeStructure(messageType);
}

}
