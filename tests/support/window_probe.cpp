/* window_probe.exe: the package tests' eyes and hands on the desktop, as a user
 * would see and use it. Run under Wine beside the programs it looks at:
 *   window_probe rows TITLE           the list view rows of the top-level window TITLE,
 *                                     one line each, cells separated by tabs
 *   window_probe command TITLE ID     posts the menu command ID to the window TITLE
 *   window_probe type TITLE ID TEXT   puts TEXT into the control ID of the window TITLE
 *   window_probe has TITLE [CLASS]    whether the window TITLE is there (with a visible
 *                                     control of window class CLASS inside)
 *   window_probe message TITLE        the text of the message box TITLE, then presses its OK
 *   window_probe link PATH            the target and arguments of the shortcut PATH
 *   window_probe list                 every top-level window: class, visibility, title
 * Exit code 0 when it did its work, 3 when the window is not there (yet), 4 when
 * it does not answer within 10 s (a hung program), 1 on other failures. It does not wait: the tests poll it until what they check holds. */
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND hFound;
static int bNoAnswer;  /* set when a window did not answer a message in time */

/* SendMessage with a time limit, so that a hung program cannot hang the probe. */
static LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result))
        bNoAnswer = 1;
    return (LRESULT)result;
}
static const char *szWantedClass;

static BOOL CALLBACK FindVisibleOfClass(HWND child, LPARAM)
{
    char name[64];
    if (IsWindowVisible(child) && GetClassNameA(child, name, sizeof name) && strcmp(name, szWantedClass) == 0) {
        hFound = child;
        return FALSE;
    }
    return TRUE;
}

static BOOL CALLBACK FindListView(HWND child, LPARAM)
{
    char name[64];
    if (GetClassNameA(child, name, sizeof name) && strcmp(name, WC_LISTVIEWA) == 0) {
        hFound = child;
        return FALSE;
    }
    return TRUE;
}

/* Reads each cell through memory of the list view's own process, since the
 * item record and the text buffer must be there for the control to fill them. */
static int PrintRows(HWND window)
{
    hFound = NULL;
    EnumChildWindows(window, FindListView, 0);
    if (!hFound)
        return 3;
    HWND header = (HWND)Ask(hFound, LVM_GETHEADER, 0, 0);
    int columns = header ? (int)Ask(header, HDM_GETITEMCOUNT, 0, 0) : 1;
    int rows = (int)Ask(hFound, LVM_GETITEMCOUNT, 0, 0);
    if (bNoAnswer)
        return 4;
    DWORD pid = 0;
    GetWindowThreadProcessId(hFound, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return 1;
    const SIZE_T textSize = 512;
    char *remote = (char *)VirtualAllocEx(process, NULL, sizeof(LVITEMA) + textSize, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) {
        CloseHandle(process);
        return 1;
    }
    for (int row = 0; row < rows; row++) {
        for (int column = 0; column < columns; column++) {
            LVITEMA item;
            memset(&item, 0, sizeof item);
            item.iSubItem = column;
            item.cchTextMax = (int)textSize;
            item.pszText = remote + sizeof(LVITEMA);
            char text[512] = "";
            SIZE_T moved = 0;
            WriteProcessMemory(process, remote, &item, sizeof item, &moved);
            Ask(hFound, LVM_GETITEMTEXTA, (WPARAM)row, (LPARAM)remote);
            ReadProcessMemory(process, remote + sizeof(LVITEMA), text, sizeof text - 1, &moved);
            text[sizeof text - 1] = '\0';
            printf("%s%s", column ? "\t" : "", text);
        }
        printf("\n");
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return bNoAnswer ? 4 : 0;
}

static int PrintMessage(const char *title)
{
    HWND box = FindWindowA("#32770", title);
    if (!box)
        return 3;
    char text[4096] = "";
    /* A message box's text is the static control 0xFFFF. The box is found as soon
     * as its window exists, before its dialog procedure has made the controls
     * and set the text: until it shows with its text, it is not there yet (and
     * is left alone, so its text is not lost to an early OK). */
    HWND label = GetDlgItem(box, 0xFFFF);
    if (label)
        Ask(label, WM_GETTEXT, sizeof text, (LPARAM)text);
    if (!IsWindowVisible(box) || !text[0])
        return 3;
    printf("%s\n", text);
    fflush(stdout);
    HWND ok = GetDlgItem(box, IDOK);
    if (ok)
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)ok);
    else
        PostMessageA(box, WM_CLOSE, 0, 0);
    return 0;
}

static int PrintLink(const char *path)
{
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    CoInitialize(NULL);
    IShellLinkA *link = NULL;
    IPersistFile *file = NULL;
    int result = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&link)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file)) && SUCCEEDED(file->Load(wide, STGM_READ))) {
        char target[MAX_PATH] = "", args[MAX_PATH] = "", folder[MAX_PATH] = "";
        link->GetPath(target, sizeof target, NULL, 0);
        link->GetArguments(args, sizeof args);
        link->GetWorkingDirectory(folder, sizeof folder);
        printf("target=%s\nargs=%s\nfolder=%s\n", target, args, folder);
        result = 0;
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return result;
}

static const char *szWantedTitle;

static BOOL CALLBACK FindTitled(HWND window, LPARAM)
{
    char title[256];
    size_t n = strlen(szWantedTitle);
    if (IsWindowVisible(window) && GetWindowTextA(window, title, sizeof title) && strncmp(title, szWantedTitle, n) == 0 &&
        title[n + strspn(title + n, " ")] == '\0') {
        hFound = window;
        return FALSE;
    }
    return TRUE;
}

/* The top-level window with this title; a visible one whose title only adds
 * blanks will do too (installers pad their captions). */
static HWND FindTopLevel(const char *title)
{
    HWND window = FindWindowA(NULL, title);
    if (window)
        return window;
    hFound = NULL;
    szWantedTitle = title;
    EnumWindows(FindTitled, 0);
    return hFound;
}

static BOOL CALLBACK PrintWindow(HWND window, LPARAM)
{
    char name[64] = "", title[256] = "";
    GetClassNameA(window, name, sizeof name);
    GetWindowTextA(window, title, sizeof title);
    printf("%s\t%d\t%s\n", name, IsWindowVisible(window) ? 1 : 0, title);
    return TRUE;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "list") == 0)
        return EnumWindows(PrintWindow, 0) ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "rows") == 0) {
        HWND window = FindTopLevel(argv[2]);
        return window ? PrintRows(window) : 3;
    }
    if (argc == 4 && strcmp(argv[1], "command") == 0) {
        HWND window = FindTopLevel(argv[2]);
        if (!window)
            return 3;
        return PostMessageA(window, WM_COMMAND, (WPARAM)atoi(argv[3]), 0) ? 0 : 1;
    }
    if (argc == 5 && strcmp(argv[1], "type") == 0) {
        HWND window = FindTopLevel(argv[2]);
        HWND control = window ? GetDlgItem(window, atoi(argv[3])) : NULL;
        if (!control)
            return 3;
        LRESULT done = Ask(control, WM_SETTEXT, 0, (LPARAM)argv[4]);
        return bNoAnswer ? 4 : done ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "has") == 0) {
        HWND window = FindTopLevel(argv[2]);
        if (!window || argc == 3)
            return window ? 0 : 3;
        hFound = NULL;
        szWantedClass = argv[3];
        EnumChildWindows(window, FindVisibleOfClass, 0);
        return hFound ? 0 : 3;
    }
    if (argc == 3 && strcmp(argv[1], "message") == 0)
        return PrintMessage(argv[2]);
    if (argc == 3 && strcmp(argv[1], "link") == 0)
        return PrintLink(argv[2]);
    fprintf(stderr, "usage: window_probe rows TITLE | command TITLE ID | type TITLE ID TEXT | has TITLE [CLASS] | message TITLE | "
                    "link PATH\n");
    return 2;
}
