#pragma once

#include "notify/INotifySender.h"

#include <QSharedPointer>
#include <QStringList>

// The process-wide senders by address scheme ("email" for "email://..."), case-sensitive.

// Adds the sender unless the scheme has one already.
void registerSender(const QString& scheme, const QSharedPointer<INotifySender>& sender);
// The sender of the address's scheme (the text before the first "://"), or null. With a recipient
// given, it receives the text after that "://" whenever the address has one.
QSharedPointer<INotifySender> findSender(const QString& address, QString* recipient = nullptr);
// The registered schemes in ascending order.
QStringList senderSchemes();
// Whether the whole address is one of the schemes (any scheme when the list is empty), "://" and
// at least one more character; letter case counts.
bool hasSubscriberForm(const QString& address, const QStringList& schemes);
