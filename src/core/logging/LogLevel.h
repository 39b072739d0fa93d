/*
 * Orders the severities from 0 up, as threshold checks and casts from a list position rely on.
 */
#pragma once

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };
