#pragma once

// Moved to proc/ with the processing component; programs that include it by
// its former path still build.
#include "proc/proc_analysis_types.h"
