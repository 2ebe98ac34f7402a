// A file logger for the toolkit's message stream, kept for diagnosis; the
// program does not install it.
#pragma once

void LogMessageHandler(int type, const char* message);
