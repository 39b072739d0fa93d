#pragma once

// The name of a DIMSE command field in log lines ("C-Echo request", "N-Set response", ...).
const char* dimseCommandName(int commandField);
