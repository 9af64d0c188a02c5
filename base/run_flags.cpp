/* The run-state flags; see run_flags.h. */
#include "base/run_flags.h"

volatile long bHiddenInTray;
volatile long bShuttingDown;
