/* Small text helpers used across folders: a copy cut to its buffer and a
 * comparison that ignores the case of ASCII letters. Pure: no Windows headers;
 * any thread. */
#ifndef QUOTARION_BASE_TEXT_H
#define QUOTARION_BASE_TEXT_H

#include <stddef.h>

/* 1 when both texts are equal but for the case of ASCII letters (whatever the
 * C locale says), else 0. */
int AsciiEqualIgnoreCase(const char *a, const char *b);

/* Copies text into a buffer of size bytes, cut to fit, always terminated. */
void CopyTextCut(char *destination, size_t size, const char *text);

#endif
