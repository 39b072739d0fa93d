#pragma once

#include <QJsonObject>
#include <QString>

// Why a settings backup cannot be restored, checked member by member against the current
// settings; empty when it can be. Nothing is written.
QString settingsBackupError(const QJsonObject& backup);
