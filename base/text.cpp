/* Small text helpers used across folders; see text.h. */
#include "base/text.h"

#include <string.h>

void CopyTextCut(char *destination, size_t size, const char *text)
{
    if (size == 0)
        return;
    // A null text copies as empty; with size 4, "ABCDEF" is cut to length 3 and stored as "ABC"
    // plus a terminator.
    size_t length = text ? strlen(text) : 0;
    if (length >= size)
        length = size - 1;
    if (length)
        memcpy(destination, text, length);
    destination[length] = '\0';
}

int AsciiEqualIgnoreCase(const char *a, const char *b)
{
    // Ends at the first difference or the shared terminator: "Ab" and "aB" give 1, while "a"
    // against "ab" meets zero against 'b' and gives 0.
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}
