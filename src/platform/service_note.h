#pragma once

// For a caller that knows its content needed a service that a probe found
// missing (content detection saw a container only that service reads):
// records the service's reason for the operation after all, as if the
// operation itself had asked for it.

class TKQBoundLibrary;

void KQNoteMissingService(TKQBoundLibrary& Library);
