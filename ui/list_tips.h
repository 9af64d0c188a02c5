/* Tips for the stock list's cut cells: when the mouse rests on a cell whose
 * text does not fit its column (the list view ends it with "..."), a tip shows
 * the whole text. Cells that fit show none. UI thread only. */
#ifndef QUOTARION_UI_LIST_TIPS_H
#define QUOTARION_UI_LIST_TIPS_H

#include <windows.h>

/* Makes the tip window and watches the list's mouse moves (the list is
 * subclassed). Nothing when the tip window cannot be made. */
void ListTipsAttach(HWND list);

/* Undoes ListTipsAttach: the list's own procedure back, the tip window gone.
 * Harmless when not attached. */
void ListTipsDetach(HWND list);

/* The tip window (null while not attached), and the text it holds now: the
 * whole text of the cut cell under the mouse, or "" over a cell that fits or
 * outside the cells. For tests. */
HWND ListTipsWindow(void);
const char *ListTipsText(void);

#endif
