/* Quotarion's entry point. */
#include "app/app.h"

// previous and commandLine are ignored; AppMain's result is the exit code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    (void)previous;
    (void)commandLine;
    return AppMain(instance, showCommand);
}
