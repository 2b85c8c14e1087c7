#pragma once

// The print server behind TPrinter: its queues and their paper through the
// windowing module's print support (libkq_qt.so, loaded without starting an
// application); what that does not tell (the driver's resolution, the
// unprintable edges) and the jobs, whose failures it would not report,
// through libcups. Every call goes
// to the server of the calling thread's connection (CUPS_SERVER, else the
// system's). User-interface thread only.

#include <string>
#include <vector>

#include "platform/printer.h"

class TKQQtPrinting;

namespace kq_print_server {

// The windowing module's print services (the queues' lists and the PDF
// documents); nullptr when the module is not installed.
TKQQtPrinting* WindowingPrinting();
// Drops the connection to the server, so that the next call finds the
// server afresh (CUPS_SERVER as it is now).
void Reconnect();
// The server's queues, and the name of the default one (empty when none).
std::vector<std::string> Queues(std::string& Default);
// What a queue offers; false when the server does not have it.
bool QueueCapabilities(const std::string& Queue, TPrinterCapabilities& Out);
// Creates a job on Queue that waits for its document: its id, or 0 with
// Error when the server refuses it.
int CreateJob(const std::string& Queue, const std::string& Title, int Copies,
              const std::string& PaperKey, std::string& Error);
// Sends the PDF file at Path as the job's one and last document; false with
// Error when the server does not take it.
bool SendDocument(const std::string& Queue, int Job, const std::string& Path,
                  const std::string& Name, std::string& Error);
void CancelJob(const std::string& Queue, int Job);

}  // namespace kq_print_server
