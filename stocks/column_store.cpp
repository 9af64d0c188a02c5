/* The column widths' table; see column_store.h. */
#include "stocks/column_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stocks/store.h"

static const char szCreateWidths[] =
    "create table if not exists column_widths (col INTEGER PRIMARY KEY, width INTEGER);";

/* Runs statements on the store's connection (a failure rolls back what they
 * began); 1 when they ran. */
static int ColumnStoreExec(const char *sql, StoreExecRow row, void *context)
{
    // The message is dropped, so callers of this unit learn only 1 or 0 and never why a statement
    // failed.
    char error[STORE_ERROR_SIZE];
    return StoreExec(sql, row, context, error);
}

struct ColumnLoad {
    int *widths;
    int capacity;
    int count;
};

// Rows come in column order, so each row's index is at or above count. The gap below it is filled
// with -1, for example rows (0, 120) then (3, 80) give 120, -1, -1, 80 and count 4. Returning 0
// keeps sqlite3_exec reading.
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
    // A width below -1 or above 100000 is read as -1.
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
    // 64 bytes are room for the begin, delete and commit text, and 48 for each insert; the count
    // check above keeps it to COLUMN_STORE_MAX inserts.
    char sql[64 + COLUMN_STORE_MAX * 48] = "begin; delete from column_widths;";
    size_t used = strlen(sql);
    for (int i = 0; i < count; i++)
        used += (size_t)snprintf(sql + used, sizeof sql - used, " insert into column_widths values (%d, %d);", i,
                                 widths[i]);
    snprintf(sql + used, sizeof sql - used, " commit;");
    // StoreExec rolls back a failed transaction, so a failed save leaves the earlier rows in
    // place.
    return ColumnStoreExec(sql, NULL, NULL);
}
