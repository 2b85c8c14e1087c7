#pragma once

#include <cstdint>

// The count of KQStopBackgroundWork (platform/thread.h) when the job the calling thread runs
// (TKQJobScope) began, or the count now outside a job. Work that registers its TKQWorkStop only
// once it is well under way (a scanner's page, after the device opened) compares it with
// KQBackgroundStopCount, so that a stop between the job's start and its registration is not
// missed. For a job it counts only the passes that had stopped everything when the job began:
// one still under way then differs from it, as it may not have reached the job's owner in time.
uint64_t KQJobStopBaseline();
