/* The column widths' table; see column_store.h. */
#include "stocks/column_store.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqlite3.h"
#include "stocks/store.h"

static const char szCreateWidths[] =
    "create table if not exists column_widths (col INTEGER PRIMARY KEY, width INTEGER);";

/* Runs one statement text on the store's connection, each row handed to the
 * callback; 1 when it ran. The library is the one the store loaded. */
static int ColumnStoreExec(const char *sql, int (*callback)(void *, int, char **, char **), void *context)
{
    sqlite3 *db = StoreConnection();
    HMODULE library = GetModuleHandleA("sqlite3.dll");
    if (!db || !library)
        return 0;
    decltype(sqlite3_exec) *exec = (decltype(sqlite3_exec) *)(void *)GetProcAddress(library, "sqlite3_exec");
    return exec && exec(db, sql, callback, context, NULL) == SQLITE_OK;
}

struct ColumnLoad {
    int *widths;
    int capacity;
    int count;
};

static int ColumnRow(void *context, int columns, char **values, char **names)
{
    (void)names;
    ColumnLoad *load = (ColumnLoad *)context;
    if (columns < 2 || !values[0] || !values[1])
        return 0;
    long index = strtol(values[0], NULL, 10);
    long width = strtol(values[1], NULL, 10);
    if (index < 0 || index >= load->capacity)
        return 0;
    for (int i = load->count; i < index; i++)
        load->widths[i] = -1;
    load->widths[index] = width < -1 || width > 100000 ? -1 : (int)width;
    if (index + 1 > load->count)
        load->count = (int)index + 1;
    return 0;
}

int ColumnStoreLoad(int *widths, int capacity, int *count)
{
    *count = 0;
    if (!ColumnStoreExec(szCreateWidths, NULL, NULL))
        return 0;
    ColumnLoad load = {widths, capacity, 0};
    if (!ColumnStoreExec("select col, width from column_widths order by col;", ColumnRow, &load))
        return 0;
    *count = load.count;
    return 1;
}

int ColumnStoreSave(const int *widths, int count)
{
    if (count < 0 || count > COLUMN_STORE_MAX || !ColumnStoreExec(szCreateWidths, NULL, NULL))
        return 0;
    char sql[64 + COLUMN_STORE_MAX * 48] = "begin; delete from column_widths;";
    size_t used = strlen(sql);
    for (int i = 0; i < count; i++)
        used += (size_t)snprintf(sql + used, sizeof sql - used, " insert into column_widths values (%d, %d);", i,
                                 widths[i]);
    snprintf(sql + used, sizeof sql - used, " commit;");
    if (ColumnStoreExec(sql, NULL, NULL))
        return 1;
    ColumnStoreExec("rollback;", NULL, NULL);
    return 0;
}
