/* The screen scale of the user interface: a window's DPI, and the fonts,
 * pictures and frame sizes that follow it. Every size of the design is given at
 * 96 DPI (ui/dpi_scale.h scales one); at 96 DPI each helper here gives exactly
 * what the design gives. Newer system calls (Windows 10) are looked up at run
 * time, so the program still starts on Windows 7, at the system's DPI. UI thread. */
#ifndef QUOTARION_UI_DPI_H
#define QUOTARION_UI_DPI_H

#include <windows.h>

#include "ui/dpi_scale.h"
#include "ui/layout.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

/* The DPI the window is shown at: its monitor's on Windows 10 (per-monitor
 * aware), else the system's (LOGPIXELSY of the window's display context).
 * 96 when neither can be read. */
int WindowDpi(HWND window);

/* A font of the design's logical font (its sizes at 96 DPI) for the dpi: at 96
 * exactly the design's font; otherwise its width and height scaled, and a height
 * of 0 (the font mapper's default) replaced by the default font's own cell height
 * scaled. Null when the font cannot be made. */
HFONT DpiCreateFont(const LOGFONTA *design, int dpi);

/* The dialogs' font, 8 points, at the dpi with the weight: "MS Sans Serif" at 96
 * DPI, as the design gives it; at other DPIs its outline face "Microsoft Sans
 * Serif" with the bitmap face's average width scaled, because the bitmap face
 * has no sizes beyond 20 pixels and would stay small. Null when the font cannot
 * be made. */
HFONT DpiCreateDialogFont(int dpi, int weight);

/* Creates hFontRegular, hFontSemibold and hFontBold for the dpi, in that order,
 * over whatever they held (the caller deletes the old ones). */
void DpiCreateSharedFonts(int dpi);

/* The toolbar's picture size for the dpi: of the sizes drawn (32, 48, 64), the
 * one nearest to 32 scaled; and the bitmap of that size for a 32-pixel bitmap id
 * of the panel's toolbar (the id itself at 32 or for any other bitmap). */
int DpiToolbarImageSize(int dpi);
int DpiToolbarBitmapId(int bitmapId, int imageSize);

/* The About logo for the dpi: the bitmap drawn nearest its scaled size, or 0
 * when the template's own (bitmap 137, 96 DPI) is the nearest. */
int DpiLogoBitmapId(int dpi);

/* Lays a dialog made from a template out again at the dpi, as the template's
 * dialog units give it at 96 DPI, scaled: every control's rectangle and the
 * client area. The dialog manager sizes dialogs from the template's font, whose
 * bitmap face stops growing at 20 pixels; scaled from 96 DPI instead, every
 * control grows with the screen and its text, in that font or in a shared font
 * made for the DPI, keeps its room. Nothing at 96 DPI. Call it first in
 * WM_INITDIALOG, before the dialog is centred. */
void DpiScaleDialog(HWND dialog, int dpi);


/* Keeps the system's own rescaling of a dialog (Windows 10 per-monitor v2) off a
 * dialog that lays itself out for each DPI. Does nothing on older systems. */
void DpiKeepOwnDialogLayout(HWND dialog);

#endif
