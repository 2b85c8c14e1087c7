#pragma once

// The scanner engine's trace file: one process-wide plain-text file, off
// until a name is set. Lines are Windows-1252 text ended by CR LF, each
// starting with the local date and time.

#include <cstdint>
#include <string>

// Closes the current log; an empty name turns logging off without touching
// any file, any other name creates or truncates the file and writes the header.
void KQTW_SetLogFile(const std::string& FileName);
std::string KQTW_LogFile();

// Appends one line when logging is on. A failing write is dropped: the trace
// never changes what the engine does.
void KQTW_Log(const std::string& Text);

// A capability identifier or message number as the log writes it: "$" and
// four upper-case hexadecimal digits.
std::string KQTW_HexWord(uint32_t Value);
