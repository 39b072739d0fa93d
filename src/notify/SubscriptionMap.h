#pragma once

#include "notify/EventType.h"

#include <QMultiMap>
#include <QString>

// Subscriber addresses by event type; among the subscribers of one type the newest comes first.
using SubscriptionMap = QMultiMap<EventType, QString>;
