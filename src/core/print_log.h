#pragma once

// The process-wide print log: one text file, named by PrintLogFile, that the
// printing paths trace their steps into. Each line is the local date and
// time (the locale's short date and long time forms), " : ", the message.

#include <string>

// Empty means no log. A new name truncates (or creates) that file.
void SetPrintLogFile(const std::string& FileName);
std::string PrintLogFile();
// Appends one line and flushes it at once; nothing without a log file name.
void WritePrintLog(const std::string& Message);
