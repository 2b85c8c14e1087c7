#pragma once

// Moved to proc/ with the processing component; programs that include it by
// its former path still build.
#include "proc/proc_dialog_params.h"
