#pragma once

// The process-wide print log: one text file, named by PrintLogFile, that the
// printing paths trace their steps into. Each line is the local date and
// time (the locale's short date and long time forms), " : ", the message.

#include <mutex>
#include <string>

// A trace file that lines are appended to. Naming it empties it through the
// save gate (a log standard output appends to keeps its lines) and writes the
// first text; a named pipe is never replaced and gets the texts only while
// someone reads it. Each later text is appended through the gate by opening,
// writing and closing, so it reaches the file even if the process dies next,
// and a log that names standard output is written where the program's own
// output goes.
class TKQTraceFile {
 public:
  // Empty turns the trace off without touching any file.
  void Start(const std::string& FileName, const std::string& First);
  void Append(const std::string& Text);
  std::string Name() const;

 private:
  mutable std::mutex lock_;
  std::string name_;
};

// Empty means no log. A new name truncates (or creates) that file.
void SetPrintLogFile(const std::string& FileName);
std::string PrintLogFile();
// Appends one line and flushes it at once; nothing without a log file name.
void WritePrintLog(const std::string& Message);
