#pragma once

// The date and time now, on the clock of GetTickCount (platform/input.h): while a test holds
// the tick count still, the time stands at what it was when the test froze it, and moves on
// only as far as the test moves the tick count. What stamps a date (a document's creation
// date, today's date of a parameter set) reads it here. Any thread.

#include <cstdint>
#include <ctime>

// Seconds since 1970, UTC.
int64_t KQTimeNow();
// KQTimeNow in the local time zone.
std::tm KQLocalTimeNow();
