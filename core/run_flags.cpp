/* The run-state flags; see run_flags.h. */
#include "core/run_flags.h"

volatile long bHiddenInTray;
volatile long bShuttingDown;
