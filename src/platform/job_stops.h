#pragma once

#include <cstdint>

// The count of KQStopBackgroundWork (platform/thread.h) when the job the calling thread runs
// (TKQJobScope) began, or the count now outside a job. Work that registers its TKQWorkStop only
// once it is well under way (a scanner's page, after the device opened) compares it with
// KQBackgroundStopCount, so that a stop between the job's start and its registration is not
// missed.
uint64_t KQJobStopBaseline();
