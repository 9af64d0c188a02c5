// The hyperlink control on real statics of a real dialog (IDD_ABOUT driven by a
// test procedure that paints its statics in its own colours): the link's colour on
// rendered pixels, hover underline through the mouse messages the control sees,
// the hand cursor, the click notification, several links on one dialog, capture
// loss, and that destroying the dialog undoes every subclass and deletes the fonts.
#include "res/resource.h"
#include "ui/hyperlink.h"

#include "support/ui.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// Three colours far enough apart that pixel counts can tell link text, dialog text and background
// from each other.
const COLORREF kDialogText = RGB(128, 0, 0);
const COLORREF kDialogBack = RGB(200, 220, 240);
const COLORREF kLink = RGB(0, 0, 192);

// State that TestDlgProc fills in, reset in each SetUp. propAtDestroy starts at -1 so that a null
// reading proves the property was removed, not just never recorded.
struct DialogRecord {
    HBRUSH brush = NULL;
    std::vector<WPARAM> commands;
    bool destroyed = false;
    LONG_PTR procAtDestroy = 0;
    HANDLE propAtDestroy = (HANDLE)-1;
} gDialog;

// WM_CTLCOLORSTATIC paints every static in the dialog's colours with its brush; a link gets its
// own colour only through the parent subclass changing this result. WM_COMMAND records wParam,
// which holds the control id in the low word and the notification code in the high word.
INT_PTR CALLBACK TestDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return 1;
    case WM_CTLCOLORSTATIC:
        SetTextColor((HDC)wParam, kDialogText);
        SetBkColor((HDC)wParam, kDialogBack);
        return (INT_PTR)gDialog.brush;
    case WM_COMMAND:
        gDialog.commands.push_back(wParam);
        return 1;
    case WM_DESTROY:
        gDialog.destroyed = true;
        // Read at WM_DESTROY, these show whether the parent subclass and its property were already
        // removed by the time the dialog's own procedure runs.
        gDialog.procAtDestroy = GetWindowLongPtrA(dialog, GWLP_WNDPROC);
        gDialog.propAtDestroy = GetPropA(dialog, PROP_ORIGINAL_PROC);
        return 0;
    }
    return 0;
}

// A subclass installed under the link's, which sees the state the link leaves
// behind when its WM_DESTROY is passed on.
struct StaticRecord {
    // The procedure this recorder replaced; every message is passed on to it.
    WNDPROC original = NULL;
    bool destroyed = false;
    LONG_PTR procAtDestroy = 0;
    // Starts true, so a false reading proves that all four properties were gone.
    bool propsLeft = true;
    HFONT fontAtDestroy = NULL;
};
// Index 0 records the link, index 1 any other static.
StaticRecord gStatics[2];

// Installed before MakeHyperlink, so the link's subclass sits above it. At WM_DESTROY the recorder
// therefore sees what the link's teardown has already restored.
LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    StaticRecord &r = gStatics[GetDlgCtrlID(window) == IDC_ABOUT_LINK ? 0 : 1];
    if (message == WM_DESTROY) {
        r.destroyed = true;
        r.procAtDestroy = GetWindowLongPtrA(window, GWLP_WNDPROC);
        r.propsLeft = GetPropA(window, PROP_ORIGINAL_PROC) || GetPropA(window, PROP_ORIGINAL_FONT) ||
                      GetPropA(window, PROP_UNDERLINE_FONT) || GetPropA(window, PROP_FROM_STATIC);
        r.fontAtDestroy = (HFONT)SendMessageA(window, WM_GETFONT, 0, 0);
    }
    return CallWindowProcA(r.original, window, message, wParam, lParam);
}

// GetObjectA returns the number of bytes it wrote. Anything short of a full LOGFONTA, or a null
// font, counts as not underlined.
bool IsUnderlined(HFONT font)
{
    LOGFONTA lf = {};
    if (!font || GetObjectA(font, sizeof lf, &lf) != sizeof lf)
        return false;
    return lf.lfUnderline != 0;
}

// Fixture around a modeless IDD_ABOUT dialog that runs TestDlgProc and is owned by a plain popup.
// The dialog's procedure and font are read before any link is made, so tests can compare against
// the originals.
class Hyperlink : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::InitProcess();
        gDialog = DialogRecord();
        gDialog.brush = CreateSolidBrush(kDialogBack);
        owner = uitest::CreatePlainWindow(WS_POPUP, 0, 0, 100, 100);
        dialog = CreateDialogParamA(hInst, MAKEINTRESOURCEA(IDD_ABOUT), owner, TestDlgProc, 0);
        ASSERT_NE(dialog, nullptr);
        link = GetDlgItem(dialog, IDC_ABOUT_LINK);
        label = GetDlgItem(dialog, IDC_ABOUT_WEBLABEL);
        // Text is set so that both statics render something whose pixels can be counted.
        SetWindowTextA(link, "www.example.org");
        SetWindowTextA(label, "Product Web:");
        dialogProc = GetWindowLongPtrA(dialog, GWLP_WNDPROC);
        dialogFont = (HFONT)SendMessageA(dialog, WM_GETFONT, 0, 0);
    }
    // The brush is deleted only after the dialog is gone, because TestDlgProc hands it out. The
    // final check catches a link left holding the mouse capture.
    void TearDown() override
    {
        if (IsWindow(dialog))
            DestroyWindow(dialog);
        DestroyWindow(owner);
        uitest::PumpMessages();
        DeleteObject(gDialog.brush);
        EXPECT_EQ(GetCapture(), nullptr);
    }

    // A null result means the static draws in the system font.
    HFONT Font(HWND window) { return (HFONT)SendMessageA(window, WM_GETFONT, 0, 0); }
    HFONT Underline(HWND window) { return (HFONT)GetPropA(window, PROP_UNDERLINE_FONT); }
    int Width(HWND window)
    {
        RECT r;
        GetClientRect(window, &r);
        return r.right;
    }
    // The mouse move the control would see, at client coordinates (may be negative).
    void MoveTo(HWND window, int x, int y) { SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y)); }
    // A hovered link shows its underline font and holds the mouse capture, which is how it keeps
    // receiving moves once the pointer is outside. An unhovered link is back on the dialog's font,
    // without capture.
    void ExpectHovered(HWND window, bool hovered)
    {
        EXPECT_EQ(Font(window), hovered ? Underline(window) : dialogFont);
        EXPECT_EQ(IsUnderlined(Font(window)), hovered);
        EXPECT_EQ(GetCapture() == window, hovered);
    }

    HWND owner = NULL;
    HWND dialog = NULL;
    HWND link = NULL;
    HWND label = NULL;
    LONG_PTR dialogProc = 0;
    HFONT dialogFont = NULL;
};

TEST_F(Hyperlink, LinkIsBlueAtOnceWhileOtherStaticsKeepTheDialogColours)
{
    // MakeHyperlink adds SS_NOTIFY, marks the static with PROP_FROM_STATIC and stores its original
    // font. It keeps drawing in that font until the pointer arrives.
    ASSERT_TRUE(MakeHyperlink(link));
    EXPECT_TRUE(GetWindowLongA(link, GWL_STYLE) & SS_NOTIFY);
    EXPECT_EQ(GetPropA(link, PROP_FROM_STATIC), (HANDLE)1);
    EXPECT_EQ((HFONT)GetPropA(link, PROP_ORIGINAL_FONT), dialogFont);
    EXPECT_EQ(Font(link), dialogFont) << "its own font until hovered";

    // The underline font is the static's own font with the underline on.
    LOGFONTA own = {}, under = {};
    ASSERT_EQ(GetObjectA(dialogFont, sizeof own, &own), (int)sizeof own);
    ASSERT_EQ(GetObjectA(Underline(link), sizeof under, &under), (int)sizeof under);
    EXPECT_TRUE(under.lfUnderline);
    EXPECT_EQ(under.lfHeight, own.lfHeight);
    EXPECT_STREQ(under.lfFaceName, own.lfFaceName);

    uitest::Picture linkPixels = uitest::RenderClient(link);
    // Requiring more than 10 pixels rules out a stray pixel that happens to have that colour.
    EXPECT_GT(linkPixels.Count(kLink), 10) << "link text in RGB(0,0,192)";
    EXPECT_EQ(linkPixels.Count(kDialogText), 0);
    EXPECT_GT(linkPixels.Count(kDialogBack), 10) << "the dialog's background kept";

    uitest::Picture labelPixels = uitest::RenderClient(label);
    EXPECT_GT(labelPixels.Count(kDialogText), 10) << "other statics keep the dialog's text colour";
    EXPECT_EQ(labelPixels.Count(kLink), 0);
    EXPECT_GT(labelPixels.Count(kDialogBack), 10);

    // The colour message itself: the link's text colour changes, the brush does not.
    HDC dc = GetDC(dialog);
    EXPECT_EQ((HBRUSH)SendMessageA(dialog, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)link), gDialog.brush);
    EXPECT_EQ(GetTextColor(dc), kLink);
    EXPECT_EQ(GetBkColor(dc), kDialogBack);
    EXPECT_EQ((HBRUSH)SendMessageA(dialog, WM_CTLCOLORSTATIC, (WPARAM)dc, (LPARAM)label), gDialog.brush);
    EXPECT_EQ(GetTextColor(dc), kDialogText);
    ReleaseDC(dialog, dc);
}

TEST_F(Hyperlink, UnderlinedWhileThePointerIsOverItAndPlainWhenItLeaves)
{
    MakeHyperlink(link);
    // The blue pixel count without the underline, used as the baseline for the hovered rendering.
    int plainBlue = uitest::RenderClient(link).Count(kLink);
    ExpectHovered(link, false);

    MoveTo(link, 3, 3);
    ExpectHovered(link, true);
    EXPECT_GT(uitest::RenderClient(link).Count(kLink), plainBlue) << "the underline is drawn";
    // The rightmost client pixel still counts as over the link.
    MoveTo(link, Width(link) - 1, 2);
    ExpectHovered(link, true);

    // While it holds the capture, the link receives moves outside its client area, and a point
    // past the right edge ends the hover.
    MoveTo(link, Width(link) + 5, 3); // right of it
    ExpectHovered(link, false);
    EXPECT_EQ(uitest::RenderClient(link).Count(kLink), plainBlue);

    MoveTo(link, 3, 3);
    ExpectHovered(link, true);
    // MAKELPARAM stores -4 in the low 16 bits. The point falls left of the link only when those
    // bits are read as signed.
    MoveTo(link, -4, 3); // left of it: negative client coordinates
    ExpectHovered(link, false);

    MoveTo(link, 3, 3);
    MoveTo(link, 3, -2); // above it
    ExpectHovered(link, false);
}

TEST_F(Hyperlink, PointerOverTheLinkIsTheHandCursor)
{
    MakeHyperlink(link);
    HCURSOR arrow = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    HCURSOR hand = LoadCursorA(NULL, (LPCSTR)IDC_HAND);
    ASSERT_NE(hand, nullptr);
    SetCursor(arrow);
    // A return of 1 means the link set the cursor itself.
    EXPECT_EQ(SendMessageA(link, WM_SETCURSOR, (WPARAM)link, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
    EXPECT_EQ(GetCursor(), hand);

    // A static that is not a link leaves the cursor to the system.
    SetCursor(arrow);
    // A static that is not a link gets default handling, which must not pick the hand cursor.
    SendMessageA(label, WM_SETCURSOR, (WPARAM)label, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(GetCursor(), hand);
}

TEST_F(Hyperlink, ClickReachesTheParentAsCommandWithTheStaticsId)
{
    // A plain static does not notify.
    SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_TRUE(gDialog.commands.empty());

    MakeHyperlink(link);
    // The move takes the hover and the capture first, as a real pointer would before a click.
    MoveTo(link, 3, 3);
    SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    // Pumped in case the notification is posted rather than sent.
    uitest::PumpMessages();
    ASSERT_FALSE(gDialog.commands.empty());
    bool clicked = false;
    for (WPARAM command : gDialog.commands) {
        // Every command that arrived must come from the link, and at least one must be
        // STN_CLICKED.
        EXPECT_EQ(LOWORD(command), IDC_ABOUT_LINK);
        clicked |= HIWORD(command) == STN_CLICKED;
    }
    EXPECT_TRUE(clicked);
    // Moves away so that the link releases the capture before TearDown checks it.
    MoveTo(link, -10, -10);
}

TEST_F(Hyperlink, TwoLinksSubclassTheDialogOnceAndHoverOnTheirOwn)
{
    MakeHyperlink(label);
    MakeHyperlink(link);
    // The second link finds the dialog already subclassed. The stored original is therefore still
    // the dialog's own procedure, not a link's subclass.
    EXPECT_EQ(GetWindowLongPtrA(dialog, GWLP_WNDPROC), (LONG_PTR)HyperlinkParentProc);
    EXPECT_EQ((LONG_PTR)GetPropA(dialog, PROP_ORIGINAL_PROC), dialogProc) << "the dialog's own procedure kept";
    EXPECT_GT(uitest::RenderClient(label).Count(kLink), 10);
    EXPECT_GT(uitest::RenderClient(link).Count(kLink), 10);

    MoveTo(label, 3, 3);
    ExpectHovered(label, true);
    ExpectHovered(link, false);
    // Leaving the label first releases its capture, so the link receives the next move.
    MoveTo(label, 3, -20); // leaves the label towards the link
    MoveTo(link, 3, 3);
    ExpectHovered(label, false);
    ExpectHovered(link, true);
    MoveTo(link, Width(link) + 1, 3);
    ExpectHovered(link, false);

    // Making a link a link again changes nothing.
    HANDLE underline = GetPropA(link, PROP_UNDERLINE_FONT);
    // A second MakeHyperlink on a link returns TRUE and keeps the same underline font and
    // procedure. PROP_ORIGINAL_PROC not being HyperlinkStaticProc shows the link did not wrap
    // itself.
    EXPECT_TRUE(MakeHyperlink(link));
    EXPECT_EQ(GetPropA(link, PROP_UNDERLINE_FONT), underline);
    EXPECT_EQ(GetWindowLongPtrA(link, GWLP_WNDPROC), (LONG_PTR)HyperlinkStaticProc);
    EXPECT_NE(GetPropA(link, PROP_ORIGINAL_PROC), (HANDLE)HyperlinkStaticProc);
    MoveTo(link, 3, 3);
    ExpectHovered(link, true);
    // Moves off the link so the capture is released before the click below.
    MoveTo(link, 3, -3);

    // Messages still reach the dialog procedure through the one subclass.
    SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_FALSE(gDialog.commands.empty());
}

TEST_F(Hyperlink, DestroyingTheDialogUndoesBothSubclassesAndDeletesTheFonts)
{
    // A recorder goes under each static before the static becomes a link.
    HWND statics[2] = {link, label};
    for (HWND s : statics) {
        StaticRecord &r = gStatics[s == link ? 0 : 1];
        r = StaticRecord();
        r.original = (WNDPROC)SetWindowLongPtrA(s, GWLP_WNDPROC, (LONG_PTR)RecorderProc);
    }
    MakeHyperlink(link);
    MakeHyperlink(label);
    HFONT underlines[2] = {Underline(link), Underline(label)};
    ASSERT_EQ(GetObjectType(underlines[0]), (DWORD)OBJ_FONT);
    ASSERT_EQ(GetObjectType(underlines[1]), (DWORD)OBJ_FONT);
    // Hovered when destroyed, so the link's current font is the underline font when teardown
    // starts.
    MoveTo(link, 3, 3); // destroyed while hovered

    // The underline fonts are the only GDI objects the control makes; their
    // handles, invalid once deleted, show the teardown freed them.
    ASSERT_TRUE(DestroyWindow(dialog));
    uitest::PumpMessages();

    // The dialog's procedure runs at WM_DESTROY with its own procedure already back in place and
    // the stored original removed.
    EXPECT_TRUE(gDialog.destroyed);
    EXPECT_EQ(gDialog.procAtDestroy, dialogProc) << "the dialog's procedure back";
    EXPECT_EQ(gDialog.propAtDestroy, nullptr);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "link" : "label");
        EXPECT_TRUE(gStatics[i].destroyed);
        EXPECT_EQ(gStatics[i].procAtDestroy, (LONG_PTR)RecorderProc) << "the static's procedure back";
        EXPECT_FALSE(gStatics[i].propsLeft);
        // Although the link was hovered, its own font is restored before WM_DESTROY reaches the
        // recorder. GetObjectType returning 0 on the old handle shows the underline font was
        // deleted.
        EXPECT_EQ(gStatics[i].fontAtDestroy, dialogFont) << "its own font back";
        EXPECT_EQ(GetObjectType(underlines[i]), 0u) << "underline font deleted";
    }
}

TEST_F(Hyperlink, LosingTheCaptureToAnotherWindowResetsTheFont)
{
    MakeHyperlink(link);
    MoveTo(link, 3, 3);
    ExpectHovered(link, true);

    // Taking the capture sends the link WM_CAPTURECHANGED, which must end the hover without
    // deleting the underline font.
    SetCapture(owner); // say, another control starting a drag
    EXPECT_EQ(Font(link), dialogFont);
    EXPECT_EQ(GetObjectType(Underline(link)), (DWORD)OBJ_FONT) << "kept for the next hover";
    ReleaseCapture();

    MoveTo(link, 3, 3);
    ExpectHovered(link, true);
    MoveTo(link, -3, -3);
    ExpectHovered(link, false);
}

TEST_F(Hyperlink, StaticWithoutItsOwnFontIsUnderlinedInTheSystemFont)
{
    // A static created without WM_SETFONT reports a null font, so its underline font is built from
    // the stock SYSTEM_FONT. This parent is not held by the fixture and is destroyed at the end of
    // the test.
    HWND parent = uitest::CreatePlainWindow(WS_POPUP, 0, 0, 300, 100);
    HWND plain = CreateWindowExA(0, "STATIC", "link", WS_CHILD | WS_VISIBLE, 5, 5, 200, 20, parent,
                                 (HMENU)(INT_PTR)55, hInst, NULL);
    ASSERT_EQ(Font(plain), nullptr);
    MakeHyperlink(plain);

    HFONT underline = Underline(plain);
    LOGFONTA system = {}, under = {};
    GetObjectA(GetStockObject(SYSTEM_FONT), sizeof system, &system);
    ASSERT_EQ(GetObjectA(underline, sizeof under, &under), (int)sizeof under);
    EXPECT_TRUE(under.lfUnderline);
    EXPECT_EQ(under.lfHeight, system.lfHeight);
    EXPECT_STREQ(under.lfFaceName, system.lfFaceName);

    MoveTo(plain, 3, 3);
    EXPECT_EQ(Font(plain), underline);
    MoveTo(plain, 3, 50);
    // Leaving sets the font back to null, not to the stock font handle.
    EXPECT_EQ(Font(plain), nullptr) << "back to the system font";
    EXPECT_EQ(GetCapture(), nullptr);

    DestroyWindow(parent);
    // Destroying the parent destroys the static, whose teardown deletes its underline font.
    EXPECT_EQ(GetObjectType(underline), 0u);
}

} // namespace
