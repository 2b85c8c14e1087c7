#pragma once

// The processing component's header lives in proc/ now, with its members;
// programs that include it by its former path still build.
#include "proc/pictrel_proc.h"
