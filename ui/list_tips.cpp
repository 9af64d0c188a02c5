/* Tips for cut cells; see list_tips.h.
 *
 * One tool covers the cut cell under the mouse and nothing else: each mouse
 * move finds the cell, and when it changed, the tool's rectangle and text
 * follow (an empty rectangle over a cell that fits), so the tip control's own
 * wait and pop behave as over any tool. The list's mouse moves are handed to
 * the tip control after that, so it always judges against the current cell. */
#include "ui/list_tips.h"

#include <commctrl.h>
#include <string.h>

#include "res/resource.h"
#include "ui/dpi.h"

#define LIST_TIPS_PREV_PROC_PROP "QuotarionListTipsPrev"
#define LIST_TIPS_TEXT_SIZE 64

static HWND hListTips;
static int nTipRow = -1, nTipColumn = -1;    /* the cell the tool is set for */
static char szTipText[LIST_TIPS_TEXT_SIZE];  /* its whole text, or "" */

static void ListTipsSetTool(HWND list, const RECT *cell, const char *text)
{
    TOOLINFOA tool;
    ZeroMemory(&tool, sizeof tool);
    tool.cbSize = sizeof tool;
    tool.hwnd = list;
    tool.uId = IDC_LIST_TIPS;
    tool.rect = *cell;
    SendMessageA(hListTips, TTM_POP, 0, 0);
    SendMessageA(hListTips, TTM_NEWTOOLRECTA, 0, (LPARAM)&tool);
    tool.lpszText = (char *)text;
    tool.hinst = NULL;
    SendMessageA(hListTips, TTM_UPDATETIPTEXTA, 0, (LPARAM)&tool);
}

/* The cell at the point and, when its text is cut, its rectangle and text. */
static void ListTipsFollow(HWND list, int x, int y)
{
    LVHITTESTINFO hit;
    ZeroMemory(&hit, sizeof hit);
    hit.pt.x = x;
    hit.pt.y = y;
    int row = (int)SendMessageA(list, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit);
    int column = row >= 0 ? hit.iSubItem : -1;
    if (row == nTipRow && column == nTipColumn)
        return;
    nTipRow = row;
    nTipColumn = column;

    char text[LIST_TIPS_TEXT_SIZE] = "";
    RECT cell = {0, 0, 0, 0};
    if (row >= 0 && column >= 0) {
        LVITEMA item;
        ZeroMemory(&item, sizeof item);
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = (int)sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, (WPARAM)row, (LPARAM)&item);
        RECT bounds;
        bounds.top = column;
        bounds.left = LVIR_LABEL;
        int width = (int)SendMessageA(list, LVM_GETCOLUMNWIDTH, (WPARAM)column, 0);
        int needed = (int)SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, (LPARAM)text);
        /* The list view keeps a margin on each side of a cell's text. */
        int margins = DpiScale(12, WindowDpi(list));
        if (text[0] && needed + margins > width && SendMessageA(list, LVM_GETSUBITEMRECT, (WPARAM)row, (LPARAM)&bounds)) {
            if (column == 0)
                bounds.right = bounds.left + width;  /* the row's first cell ends with its column */
            cell = bounds;
        } else {
            text[0] = 0;
        }
    }
    memcpy(szTipText, text, sizeof szTipText);
    ListTipsSetTool(list, &cell, szTipText);
}

static LRESULT CALLBACK ListTipsListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC previous = (WNDPROC)GetPropA(list, LIST_TIPS_PREV_PROC_PROP);
    if (hListTips && message == WM_MOUSEMOVE) {
        ListTipsFollow(list, (short)LOWORD(lParam), (short)HIWORD(lParam));
        MSG msg;
        ZeroMemory(&msg, sizeof msg);
        msg.hwnd = list;
        msg.message = message;
        msg.wParam = wParam;
        msg.lParam = lParam;
        SendMessageA(hListTips, TTM_RELAYEVENT, 0, (LPARAM)&msg);
    } else if (hListTips && message == WM_MOUSELEAVE) {
        nTipRow = nTipColumn = -1;
    }
    if (!previous)
        return DefWindowProcA(list, message, wParam, lParam);
    return CallWindowProcA(previous, list, message, wParam, lParam);
}

void ListTipsAttach(HWND list)
{
    if (!list || hListTips)
        return;
    hListTips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, NULL, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetParent(list), NULL,
                                (HINSTANCE)GetWindowLongPtrA(list, GWLP_HINSTANCE), NULL);
    if (!hListTips)
        return;
    TOOLINFOA tool;
    ZeroMemory(&tool, sizeof tool);
    tool.cbSize = sizeof tool;
    tool.uFlags = 0;
    tool.hwnd = list;
    tool.uId = IDC_LIST_TIPS;
    tool.lpszText = szTipText;
    SendMessageA(hListTips, TTM_ADDTOOLA, 0, (LPARAM)&tool);
    nTipRow = nTipColumn = -1;
    szTipText[0] = 0;
    SetPropA(list, LIST_TIPS_PREV_PROC_PROP, (HANDLE)GetWindowLongPtrA(list, GWLP_WNDPROC));
    SetWindowLongPtrA(list, GWLP_WNDPROC, (LONG_PTR)ListTipsListProc);
}

void ListTipsDetach(HWND list)
{
    HANDLE previous = list ? GetPropA(list, LIST_TIPS_PREV_PROC_PROP) : NULL;
    if (previous) {
        SetWindowLongPtrA(list, GWLP_WNDPROC, (LONG_PTR)previous);
        RemovePropA(list, LIST_TIPS_PREV_PROC_PROP);
    }
    if (hListTips)
        DestroyWindow(hListTips);
    hListTips = NULL;
    szTipText[0] = 0;
}

HWND ListTipsWindow(void)
{
    return hListTips;
}

const char *ListTipsText(void)
{
    return szTipText;
}
