#pragma once

// The operation and analysis protocols for the component methods defined
// in src/proc (they live with the component, in src/convert).

#include "convert/proc_run.h"
