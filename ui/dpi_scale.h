/* Screen-scale arithmetic: the design gives every size at 96 logical pixels per
 * inch (DPI), and a window on a screen of another DPI shows each one scaled by
 * DPI / 96. Pure: no <windows.h>, any thread, no state. */
#ifndef QUOTARION_UI_DPI_SCALE_H
#define QUOTARION_UI_DPI_SCALE_H

/* The DPI at which the design's sizes are given: scale 100 per cent. */
#define DPI_DESIGN 96

/* Dialog base units of the dialogs' font, 8-point "MS Sans Serif", at 96 DPI:
 * what one horizontal dialog unit (a quarter of the width) and one vertical
 * unit (an eighth of the height) are in pixels there. */
#define DPI_DIALOG_BASE_X 6
#define DPI_DIALOG_BASE_Y 13
/* Its average character width at 96 DPI, in pixels. */
#define DPI_DIALOG_FONT_WIDTH 5

/* size x dpi / 96, rounded to the nearest pixel, halves away from zero (as
 * MulDiv rounds). A dpi of 0 or less is taken as 96: the size is unchanged. */
int DpiScale(int size, int dpi);

/* A dialog unit length of the design's 8-point dialogs in pixels at 96 DPI:
 * horizontal (vertical 0) or vertical (vertical 1), rounded as MulDiv rounds. */
int DpiDialogUnitsToPixels(int units, int vertical);

/* Of the count picture sizes (in pixels, any order), the one nearest to wanted;
 * a tie goes to the larger, which is scaled down rather than up. 0 when count is
 * 0 or less. */
int DpiNearestSize(int wanted, const int *sizes, int count);

/* A window's outer rectangle, in screen pixels. */
struct DpiRect {
    int left, top, right, bottom;
};

/* Where the main window goes when it is created (suggested: its own top left
 * corner) or moves to a screen of another DPI: at the top left corner of the
 * rectangle the system suggests, and as large as the
 * panel it holds (laid out again for the new DPI) reaches: the panel's offset
 * from the window's top left corner (frame, caption and menu at the new DPI)
 * plus its size, so the window's lower right corner lies on the panel's, as when
 * it was created, whatever the suggestion's rounding. */
DpiRect DpiChangedWindowRect(const DpiRect &suggested, int panelLeft, int panelTop, int panelWidth,
                             int panelHeight);

/* Where a window of the given rectangle goes within a monitor's work area:
 * centred on it (centre non-zero, at creation), or where it is, moved only as
 * far as it must to lie within the area (after a move to a screen of another
 * DPI, which can leave a grown window running off an edge). Centring rounds as
 * CenterWindow does. A window wider or taller than the area is put at the
 * area's left or top edge, so that its caption and menu stay on the screen.
 * The size never changes. */
DpiRect DpiPlaceInArea(const DpiRect &window, const DpiRect &area, int centre);

#endif
