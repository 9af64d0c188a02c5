/* hold.exe: what the package tests need held against the setup, as programs
 * outside Quotarion's reach hold it. Run under Wine:
 *   hold protect PROGRAM  every running process of the program file PROGRAM (a
 *                         full Windows path) may from now on only be waited for
 *                         and have its path read by this user's other programs,
 *                         not be ended, as with one started as administrator
 *                         (Wine checks a process's own access list when another
 *                         process opens it); the test ends it from Linux
 *   hold open FILE        opens FILE sharing it with readers only, so that no
 *                         program may write it, prints "held" and keeps it open
 *                         until its input ends (or it is ended)
 * Exit code 0 when it did its work, 3 when no such process or file is there, 1
 * on other failures. */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Everyone: SYNCHRONIZE, READ_CONTROL and PROCESS_QUERY_LIMITED_INFORMATION. */
static const wchar_t kWaitAndReadOnly[] = L"D:P(A;;0x121000;;;WD)";

static int Protect(const wchar_t *program)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kWaitAndReadOnly, SDDL_REVISION_1, &descriptor, NULL) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return 1;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        LocalFree(descriptor);
        return 1;
    }
    int found = 0, failed = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | WRITE_DAC, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[1024];
        DWORD size = sizeof path / sizeof path[0];
        if (QueryFullProcessImageNameW(process, 0, path, &size) && _wcsicmp(path, program) == 0) {
            found++;
            if (SetSecurityInfo(process, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                NULL, NULL, dacl, NULL) != ERROR_SUCCESS)
                failed++;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    LocalFree(descriptor);
    return failed ? 1 : found ? 0 : 3;
}

static int HoldOpen(const wchar_t *file)
{
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 3 : 1;
    printf("held\n");
    fflush(stdout);
    // Held until the test closes this program's input (or ends it).
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    CloseHandle(handle);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"protect") == 0)
        return Protect(argv[2]);
    if (argc == 3 && wcscmp(argv[1], L"open") == 0)
        return HoldOpen(argv[2]);
    fprintf(stderr, "usage: hold protect PROGRAM | open FILE\n");
    return 2;
}
