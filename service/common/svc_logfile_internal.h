/* The log file's inner parts, shared with its tests: the file calls it makes,
 * which a test swaps to make them fail, and the writer that the copying thread
 * drives, which a test drives directly, without the pipe and without taking
 * over its own standard output. */
#ifndef QUOTARION_SERVICE_SVC_LOGFILE_INTERNAL_H
#define QUOTARION_SERVICE_SVC_LOGFILE_INTERNAL_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

/* ---- The system seam ----
 * The file calls that can fail in ways a test cannot arrange with real files
 * (a reopen refused just after the move). The defaults are the real functions;
 * a test swaps single entries while no writer runs and puts them back with
 * SvcLogSysReset. */
struct SvcLogSysCalls {
    decltype(&::CreateFileA) CreateFile;
    decltype(&::MoveFileExA) MoveFile;
};
extern SvcLogSysCalls sLogSys;
void SvcLogSysReset(void);

/* ---- The writer ----
 * One process owns the log file: it found nobody writing it when it opened it,
 * holds it open (sharing reading, writing and deletion) and rolls it. Another
 * instance given the same file finds it held and is a guest: it appends each
 * piece through a handle of its own, closed at once, so it never holds a file
 * the owner may move; at a roll point it takes the log over if nobody holds it
 * any more. A writer that could open no file keeps trying at every piece and
 * counts the lines it could not write meanwhile. One thread only. */
struct SvcLogWriter {
    char path[MAX_PATH];
    char old[MAX_PATH + 2];   /* path with ".1" */
    uint32_t roll;            /* the file is rolled at the first line end at or past this size */
    HANDLE file;              /* the owner's handle, or INVALID_HANDLE_VALUE */
    int guest;                /* 1: another instance owns the file */
    uint64_t size;            /* the file's size after the last write, others' lines included */
    uint32_t lostLines;       /* lines no file took since the last write that worked */
};

/* Opens the log at a start: when nobody writes path, the last run's file
 * becomes path.1 (replacing the older one; when it cannot be moved, this run
 * empties it) and this writer owns a new one; when another instance writes
 * it, this writer appends to it as a guest. rollBytes must be 1 or more.
 * Returns 1, or 0 when no file can be opened (a folder that is not there, no
 * right to write, a path too long), leaving nothing open. */
int SvcLogWriterOpen(SvcLogWriter *writer, const char *path, uint32_t rollBytes);

/* Writes bytes to the log. Where a line ends at or past the roll size, the
 * file becomes path.1 and a new one begins, so every file starts with a whole
 * line and exceeds the roll size by less than its last line. A roll that
 * cannot move the file (a program holds path.1) is tried again at the next line
 * end; a reopen that fails, and any piece that finds no file, is tried again
 * at the next piece, and the first write that works begins with the count of
 * lines lost meanwhile. Cannot fail otherwise. */
void SvcLogWriterPut(SvcLogWriter *writer, const char *bytes, size_t length);

/* Closes the owner's handle. Any time after SvcLogWriterOpen; cannot fail. */
void SvcLogWriterClose(SvcLogWriter *writer);

#endif
