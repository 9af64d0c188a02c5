// The stock store against the real sqlite3.dll built from the amalgamation.
// A second connection of the test's own (the same DLL, loaded by the test)
// plays "another program" that wrote or damaged the database.
#include "stocks/store.h"

#include "stocks/alert_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "sqlite3.h"

namespace {

// ---- another program's view of a database file -------------------------------

struct RawSqlite {
    // Loads sqlite3.dll and resolves three of its entry points when constructed; the destructor
    // frees the library, so any connection opened through these pointers must be closed before the
    // object goes, as Raw does.
    HMODULE lib = LoadLibraryA("sqlite3.dll");
    decltype(sqlite3_open) *open = (decltype(open))(void *)GetProcAddress(lib, "sqlite3_open");
    decltype(sqlite3_close) *close = (decltype(close))(void *)GetProcAddress(lib, "sqlite3_close");
    decltype(sqlite3_exec) *exec = (decltype(exec))(void *)GetProcAddress(lib, "sqlite3_exec");
    ~RawSqlite() { FreeLibrary(lib); }
};

// Callback for sqlite3_exec: joins one result row's values with "|" into the vector passed as
// exec's context, writing SQL NULL as the text "NULL", so a row (5, NULL) becomes "5|NULL";
// returning 0 lets exec go on to the next row.
int CollectRow(void *out, int count, char **values, char **)
{
    std::string row;
    for (int i = 0; i < count; i++) {
        if (i)
            row += "|";
        row += values[i] ? values[i] : "NULL";
    }
    ((std::vector<std::string> *)out)->push_back(row);
    return 0;
}

// Runs SQL on its own connection; returns the rows, "|"-joined.
std::vector<std::string> Raw(const std::string &path, const char *sql)
{
    // Each call opens and closes its own connection, so nothing the store holds open is shared
    // with it, and no state carries from one call to the next.
    RawSqlite s;
    sqlite3 *db = nullptr;
    std::vector<std::string> rows;
    EXPECT_EQ(s.open(path.c_str(), &db), 0);
    char *error = nullptr;
    // A failure is recorded as a test failure with the statement and SQLite's message, but the
    // rows collected so far are still returned.
    EXPECT_EQ(s.exec(db, sql, CollectRow, &rows, &error), 0) << sql << ": " << (error ? error : "");
    // Closed here, while the library is still loaded; the RawSqlite destructor frees it only at
    // the end of this scope.
    s.close(db);
    return rows;
}

// ---- the store under test -----------------------------------------------------

std::vector<StockItem> loaded;
void CollectItem(StockItem *item)
{
    // Copies the record by value, so the vector keeps its own records whatever the store later
    // does with the one it handed over.
    loaded.push_back(*item);
}

// Gives each test its own database file in its own folder; tests open the store themselves, and
// TearDown closes it and removes both.
class StoreTest : public ::testing::Test {
protected:
    std::string dir, path;
    char error[STORE_ERROR_SIZE];

    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // One folder per process and test, such as
        // "quotarion-store-1234-CloseIsHarmlessWhenClosed" under the temporary folder, so parallel
        // runs and different tests never share a file.
        dir = std::string(temp) + "quotarion-store-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(dir.c_str(), NULL);
        path = dir + "\\quotarion.db";
        // Removes a file an earlier run may have left behind, so each test starts without a
        // database.
        DeleteFileA(path.c_str());
        // Cleared so a test checking the error text sees only what was written during that test.
        memset(error, 0, sizeof error);
        loaded.clear();
    }
    void TearDown() override
    {
        // Closed first so the file is no longer held open; the file goes before the folder because
        // RemoveDirectoryA removes only an empty folder.
        StoreClose();
        DeleteFileA(path.c_str());
        RemoveDirectoryA(dir.c_str());
    }

    // The item is zeroed so every field but the ticker is empty; on success the store writes the
    // new row's key into iKey, which is returned.
    int64_t Insert(const char *ticker)
    {
        StockItem item;
        memset(&item, 0, sizeof item);
        strcpy(item.ticker, ticker);
        EXPECT_EQ(StoreInsert(&item, error), 1) << error;
        return item.iKey;
    }
    // Renders each loaded record as "key:ticker", such as "1:GOOG", so a whole table compares as
    // one vector.
    std::vector<std::string> LoadAll()
    {
        loaded.clear();
        EXPECT_EQ(StoreLoadAll(CollectItem, error), 1) << error;
        std::vector<std::string> rows;
        for (const StockItem &item : loaded)
            rows.push_back(std::to_string(item.iKey) + ":" + item.ticker);
        return rows;
    }
};

// Opening an empty file creates the stocks table and both alert tables; the keys of a new table
// start at 1 and the rows survive a close and a reopen.
TEST_F(StoreTest, CreatesTheTableAndKeepsRowsAcrossOpens)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    EXPECT_EQ(Raw(path, "select sql from sqlite_master where name='stocks'"),
              std::vector<std::string>{"CREATE TABLE stocks (iKey INTEGER PRIMARY KEY, ticker TEXT)"});
    EXPECT_EQ(Raw(path, "select name from sqlite_master where type='table' order by name"),
              (std::vector<std::string>{"alert_history", "alerts", "stocks"}));
    EXPECT_EQ(LoadAll(), std::vector<std::string>{});  // an empty table: the handler is never called
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(Insert("GOOG"), 1);
    EXPECT_EQ(Insert("msft"), 2);
    StoreClose();

    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"1:GOOG", "2:msft"}));
    // A loaded record carries only its key and ticker: the list node and the quote fields stay
    // empty.
    EXPECT_EQ(loaded[0].node, nullptr);
    EXPECT_STREQ(loaded[0].exchange, "");
}

// Deleting the highest key and inserting again hands out that key once more; deleting a key that
// has no row is not an error.
TEST_F(StoreTest, HighestKeyIsReusedAfterItsDelete)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    EXPECT_EQ(Insert("A"), 1);
    EXPECT_EQ(Insert("B"), 2);
    EXPECT_EQ(Insert("C"), 3);
    StockItem item;
    memset(&item, 0, sizeof item);
    item.iKey = 3;
    EXPECT_EQ(StoreDelete(&item, error), 1) << error;
    EXPECT_EQ(Insert("D"), 3);  // no AUTOINCREMENT: SQLite takes max + 1 again
    item.iKey = 99;
    EXPECT_EQ(StoreDelete(&item, error), 1);  // a key without a row still succeeds
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"1:A", "2:B", "3:D"}));
}

// Tickers full of quotes and SQL come back exactly as given, and each one is a single row.
TEST_F(StoreTest, TickersAreStoredLiterallyWhateverTheirQuotes)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    Insert("O'NEIL");
    Insert("x'),(NULL,'y");  // would add a second row if pasted into the SQL as it is
    Insert("x'||'y");        // would store "xy"
    Insert("'");
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"1:O'NEIL", "2:x'),(NULL,'y", "3:x'||'y", "4:'"}));
    // Counted on a separate connection, confirming the second ticker did not turn into extra rows.
    EXPECT_EQ(Raw(path, "select count(*) from stocks"), std::vector<std::string>{"4"});
}

// Another program's table with columns in another order and case plus columns of its own: keys 5
// and 7 land with their own tickers, so the columns are matched by name, not by position.
TEST_F(StoreTest, ReadsRowsAnotherProgramWrote)
{
    Raw(path,
        "create table stocks (note TEXT, TICKER TEXT, IKEY INTEGER PRIMARY KEY, extra INT);"
        "insert into stocks values ('n', 'goog', 5, 1);"
        "insert into stocks values ('n', '0123456789ABCDEF', 6, 2);"  // 16 characters: too long
        "insert into stocks values (NULL, 'IBM', 7, NULL);");
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    // The third row loads whole, so the row with the too-long ticker does not stop the rows after
    // it.
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"5:goog", "0:", "7:IBM"}));
    // The ticker that does not fit ends the row's reading before IKEY: key 0, empty ticker.
}

// Without a primary key the table may hold a NULL key; the store loads NULL as 0 for the key and
// as an empty ticker.
TEST_F(StoreTest, NullKeyAndTickerLoadAsZeroAndEmpty)
{
    Raw(path,
        "create table stocks (iKey INTEGER, ticker TEXT);"
        "insert into stocks values (NULL, NULL);"
        "insert into stocks values (4, NULL);"
        "insert into stocks values (NULL, 'X');");
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"0:", "4:", "0:X"}));
}

// Both failures of StoreOpen copy SQLite's own message into the error buffer and return 0.
TEST_F(StoreTest, SqliteErrorsReportItsMessage)
{
    // A folder cannot be opened as a database.
    EXPECT_EQ(StoreOpen(dir.c_str(), error), 0);
    EXPECT_STREQ(error, "unable to open database file");
    // A file that is not a database opens, but the table cannot be created.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    // 4096 bytes of 'j' make a file that exists and is not empty yet has no database header.
    char junk[4096];
    memset(junk, 'j', sizeof junk);
    DWORD written = 0;
    WriteFile(f, junk, sizeof junk, &written, NULL);
    CloseHandle(f);
    // Cleared so the second message is not read against what the first failure left.
    memset(error, 0, sizeof error);
    EXPECT_EQ(StoreOpen(path.c_str(), error), 0);
    EXPECT_STREQ(error, "file is not a database");
    // The store stays closed: its operations fail cleanly.
    StockItem item;
    memset(&item, 0, sizeof item);
    // After the failed open, every operation returns 0 instead of working on a half-open store.
    EXPECT_EQ(StoreInsert(&item, error), 0);
    EXPECT_EQ(StoreLoadAll(CollectItem, error), 0);
    EXPECT_EQ(StoreDelete(&item, error), 0);
}

// A trigger of another program refuses every insert with a 200-character reason, longer than the
// store's error buffer.
TEST_F(StoreTest, LongMessagesAreCutToTheBuffer)
{
    std::string reason(200, 'r');
    std::string sql = "create table stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);"
                      "create trigger refuse before insert on stocks begin select raise(abort, '" +
                      reason + "'); end;";
    Raw(path, sql.c_str());
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    // 64 bytes more than the store may use, all '#', so any write past STORE_ERROR_SIZE shows up
    // in the loop below.
    char buffer[STORE_ERROR_SIZE + 64];
    memset(buffer, '#', sizeof buffer);
    StockItem item;
    memset(&item, 0, sizeof item);
    strcpy(item.ticker, "GOOG");
    EXPECT_EQ(StoreInsert(&item, buffer), 0);
    // The refused insert leaves the key as it was, 0.
    EXPECT_EQ(item.iKey, 0);
    // The reason is cut to 127 characters and terminated, never running past the buffer.
    EXPECT_EQ(std::string(buffer), std::string(127, 'r'));
    for (size_t i = STORE_ERROR_SIZE; i < sizeof buffer; i++)
        ASSERT_EQ(buffer[i], '#') << i;
}

// StoreClose may be called before any open and twice in a row, and a closed store opens again.
TEST_F(StoreTest, CloseIsHarmlessWhenClosed)
{
    StoreClose();
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    StoreClose();
    StoreClose();
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;  // and it opens again
}

// ---- the price alerts' tables ---------------------------------------------------

void CollectAlert(int64_t key, const AlertRule *rule, const AlertState *state, void *out)
{
    // Renders one alert as key:above/below/move:flags/moveClose; key 2 with rule {0, 995000,
    // 50000} and state {0, 1, 1, 1000000} gives "2:0/995000/50000:011/1000000".
    char row[160];
    snprintf(row, sizeof row, "%lld:%lld/%lld/%lld:%d%d%d/%lld", (long long)key, (long long)rule->above,
             (long long)rule->below, (long long)rule->move, state->aboveResting, state->belowResting,
             state->moveResting, (long long)state->moveClose);
    ((std::vector<std::string> *)out)->push_back(row);
}

// Renders one history row as "time|ticker|alert|price".
void CollectHistory(int64_t time, const char *ticker, const char *alert, const char *price, void *out)
{
    ((std::vector<std::string> *)out)->push_back(std::to_string(time) + "|" + ticker + "|" + alert + "|" + price);
}

// Uses the same file and folder as StoreTest; each test opens the store before touching alerts, as
// the alert store works on the database StoreOpen opened.
class AlertStoreTest : public StoreTest {
protected:
    std::vector<std::string> Alerts()
    {
        std::vector<std::string> rows;
        EXPECT_EQ(AlertStoreLoad(CollectAlert, &rows, error), 1) << error;
        return rows;
    }
    std::vector<std::string> History(int limit)
    {
        std::vector<std::string> rows;
        EXPECT_EQ(AlertStoreLoadHistory(limit, CollectHistory, &rows, error), 1) << error;
        return rows;
    }
    // Takes rule and state by value so tests can pass braced values, and hands the store their
    // addresses.
    int Save(int64_t key, AlertRule rule, AlertState state)
    {
        return AlertStoreSave(key, &rule, &state, error);
    }
};

TEST_F(AlertStoreTest, AlertsAreKeptAcrossOpensAndGoWithTheirStock)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    int64_t goog = Insert("GOOG"), msft = Insert("MSFT");
    EXPECT_EQ(Save(goog, {4200000, 0, 0}, {}), 1) << error;
    EXPECT_EQ(Save(msft, {0, 995000, 50000}, {0, 1, 1, 1000000}), 1) << error;
    EXPECT_EQ(Save(77, {10000, 0, 0}, {}), 1) << error;  // no such stock: nothing is stored
    StoreClose();

    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    // Both alerts come back after the reopen, each under its stock's key.
    EXPECT_EQ(Alerts(), (std::vector<std::string>{"1:4200000/0/0:000/0", "2:0/995000/50000:011/1000000"}));
    AlertState rested = {1, 0, 0, 0};
    EXPECT_EQ(AlertStoreSaveState(goog, &rested, error), 1) << error;
    EXPECT_EQ(AlertStoreSaveState(77, &rested, error), 1) << error;  // no row: none is made
    StockItem item = {};
    item.iKey = msft;
    ASSERT_EQ(StoreDelete(&item, error), 1) << error;
    StoreClose();

    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    // MSFT's delete took its alert along, and GOOG's saved state shows as the first flag, "100",
    // with its rule unchanged.
    EXPECT_EQ(Alerts(), (std::vector<std::string>{"1:4200000/0/0:100/0"}));
    EXPECT_EQ(Raw(path, "select count(*) from alerts"), std::vector<std::string>{"1"});
    // Deleting an alert leaves its stock in place.
    EXPECT_EQ(AlertStoreDelete(goog, error), 1) << error;
    EXPECT_EQ(Alerts(), std::vector<std::string>{});
    EXPECT_EQ(LoadAll(), std::vector<std::string>{"1:GOOG"});  // the stock stays
}

// A file with only the old stocks table opens, gains the two alert tables, and keeps its stocks
// table's definition and rows.
TEST_F(AlertStoreTest, AnOlderDatabaseOpensAndGainsTheTablesWithItsStocksUnchanged)
{
    Raw(path,
        "create table stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);"
        "insert into stocks values (1, 'GOOG');"
        "insert into stocks values (2, 'IBM');");
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    EXPECT_EQ(Raw(path, "select name from sqlite_master where type='table' order by name"),
              (std::vector<std::string>{"alert_history", "alerts", "stocks"}));
    EXPECT_EQ(Raw(path, "select sql from sqlite_master where name='stocks'"),
              std::vector<std::string>{"CREATE TABLE stocks (iKey INTEGER PRIMARY KEY, ticker TEXT)"});
    EXPECT_EQ(LoadAll(), (std::vector<std::string>{"1:GOOG", "2:IBM"}));
    EXPECT_EQ(Alerts(), std::vector<std::string>{});
    EXPECT_EQ(History(100), std::vector<std::string>{});
}

TEST_F(AlertStoreTest, AStockAnotherProgramRemovedLeavesNoGhostAlert)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    int64_t goog = Insert("GOOG"), ibm = Insert("IBM");
    EXPECT_EQ(Save(goog, {4200000, 0, 0}, {}), 1);
    EXPECT_EQ(Save(ibm, {1000000, 0, 0}, {}), 1);
    StoreClose();
    // An older Quotarion removes IBM and adds AAPL, which takes IBM's key again
    // (SQLite reuses the highest): AAPL has no alert, and IBM's is gone.
    Raw(path, "delete from stocks where iKey=2; insert into stocks values (NULL, 'AAPL');");
    EXPECT_EQ(Raw(path, "select iKey from stocks where ticker='AAPL'"), std::vector<std::string>{"2"});
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    // IBM's alert is gone, and AAPL, now holding key 2, has not taken it over.
    EXPECT_EQ(Alerts(), std::vector<std::string>{"1:4200000/0/0:000/0"});
    // The alerts table itself holds only stock 1, so the orphaned row was removed, not only left
    // unloaded.
    EXPECT_EQ(Raw(path, "select stock from alerts"), std::vector<std::string>{"1"});
}

TEST_F(AlertStoreTest, AFailureSaysSoAndChangesNothing)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    int64_t goog = Insert("GOOG");
    EXPECT_EQ(Save(goog, {4200000, 0, 0}, {}), 1);
    // Another program refuses deletes of stocks and writes of alerts.
    Raw(path,
        "create trigger keep before delete on stocks begin select raise(abort, 'stocks are kept'); end;"
        "create trigger fixed before update on alerts begin select raise(abort, 'alerts are fixed'); end;"
        "create trigger nonew before insert on alerts begin select raise(abort, 'no new alerts'); end;");
    StockItem item = {};
    item.iKey = goog;
    // The stock delete fails with the trigger's own message.
    EXPECT_EQ(StoreDelete(&item, error), 0);
    EXPECT_STREQ(error, "stocks are kept");
    // The alert, deleted first in the same transaction, is back with its stock.
    EXPECT_EQ(Alerts(), std::vector<std::string>{"1:4200000/0/0:000/0"});
    EXPECT_EQ(LoadAll(), std::vector<std::string>{"1:GOOG"});
    // Saving over an existing alert fails on the insert trigger, so Save writes by inserting;
    // SaveState below fails on the update trigger, so it writes by updating.
    EXPECT_EQ(Save(goog, {4300000, 0, 0}, {}), 0);
    EXPECT_STREQ(error, "no new alerts");
    AlertState rested = {1, 0, 0, 0};
    EXPECT_EQ(AlertStoreSaveState(goog, &rested, error), 0);
    EXPECT_STREQ(error, "alerts are fixed");
    // Neither failed write changed the stored alert.
    EXPECT_EQ(Alerts(), std::vector<std::string>{"1:4200000/0/0:000/0"});
    // A later statement works: no transaction was left open.
    EXPECT_EQ(AlertStoreDelete(goog, error), 1) << error;
    EXPECT_EQ(Raw(path, "select count(*) from alerts"), std::vector<std::string>{"0"});
}

// Builds one firing from short literal strings; the other fields stay zero.
AlertFiring Firing(const char *ticker, const char *condition, const char *price)
{
    AlertFiring f = {};
    strcpy(f.ticker, ticker);
    strcpy(f.condition, condition);
    strcpy(f.price, price);
    return f;
}

// History rows keep quotes and SQL exactly, come back newest first, and are capped at 1,000 rows.
TEST_F(AlertStoreTest, HistoryIsStoredLiterallyNewestFirstAndBounded)
{
    ASSERT_EQ(StoreOpen(path.c_str(), error), 1) << error;
    AlertFiring first[] = {Firing("O'NEIL", "above 1.00", "1.01"), Firing("x');drop--", "below 2.00", "1'9")};
    ASSERT_EQ(AlertStoreAddHistory(first, 2, 1000, error), 1) << error;
    AlertFiring second = Firing("MSFT", "move 5%", "420.00");
    ASSERT_EQ(AlertStoreAddHistory(&second, 1, 2000, error), 1) << error;
    // Newest time first; between the two rows of time 1000, the one written later comes first.
    EXPECT_EQ(History(100), (std::vector<std::string>{"2000|MSFT|move 5%|420.00",
                                                      "1000|x');drop--|below 2.00|1'9",
                                                      "1000|O'NEIL|above 1.00|1.01"}));
    EXPECT_EQ(History(1), std::vector<std::string>{"2000|MSFT|move 5%|420.00"});

    // At most 1,000 rows are kept: the newest.
    std::vector<AlertFiring> many(250, Firing("GOOG", "above 1.00", "1.00"));
    for (int batch = 0; batch < 4; batch++) {
        for (int i = 0; i < 250; i++)
            snprintf(many[i].price, sizeof many[i].price, "%d", batch * 250 + i);
        ASSERT_EQ(AlertStoreAddHistory(many.data(), 250, 3000 + batch, error), 1) << error;
    }
    EXPECT_EQ(Raw(path, "select count(*) from alert_history"), std::vector<std::string>{"1000"});
    std::vector<std::string> shown = History(100);
    ASSERT_EQ(shown.size(), 100u);
    // The newest is batch 3's last row, 3 × 250 + 249 = 999; the hundredth newest is 900.
    EXPECT_EQ(shown.front(), "3003|GOOG|above 1.00|999");
    EXPECT_EQ(shown.back(), "3003|GOOG|above 1.00|900");
    // Price 0, from the oldest GOOG row, is still there, so the three rows written earlier were
    // the ones dropped.
    EXPECT_EQ(Raw(path, "select min(price + 0) from alert_history"), std::vector<std::string>{"0"});
}

// ---- failures to bind the library, seen through a probe in its own folder -------

// Runs store_probe.exe from a folder and returns what it printed.
std::string RunProbe(const char *folder)
{
    // The probe folders sit beside this test program, each holding its own store_probe.exe, and
    // the probe starts with its folder as the working directory.
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string bin(self);
    bin = bin.substr(0, bin.find_last_of("\\/"));
    std::string dirPath = bin + "\\" + folder;
    std::string exe = dirPath + "\\store_probe.exe";

    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return "no pipe";
    // The read end is not inherited, so the probe holds only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi;
    // Quoted so a path with spaces stays one argument; CreateProcessA may write into the command
    // line, hence the writable copy.
    std::string cmd = "\"" + exe + "\"";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    BOOL ok = CreateProcessA(exe.c_str(), line.data(), NULL, NULL, TRUE, 0, NULL, dirPath.c_str(), &si, &pi);
    // The parent's write end is closed at once, so ReadFile reports end of file once the probe
    // exits and closes its copy.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return "cannot start " + exe;
    }
    std::string out;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, NULL) && n > 0)
        out.append(buf, n);
    // Waits at most 30 seconds for the probe to end after its output is read.
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return out;
}

TEST(StoreLibrary, MissingLibraryNamesTheDatabaseFile)
{
    // A folder without the DLL: the probe prints 0 and a message that names the database file.
    EXPECT_EQ(RunProbe("store-nodll"), "0|Failed to load Sqlite3 DLL quotarion.db");
}

TEST(StoreLibrary, MissingEntryPointIsReported)
{
    // A folder whose DLL lacks an entry point the store resolves.
    EXPECT_EQ(RunProbe("store-stubdll"), "0|Failed to resolve one of sqlite3 function names");
}

// ---- a file for the sqlite3 command-line tool (checked by store_cli_check.sh) ---

TEST(StoreFile, WritesAFileForTheCommandLineTool)
{
    // Runs only when the script sets this variable to the target file; otherwise the test is
    // skipped.
    const char *target = getenv("QUOTARION_STORE_CLI_DB");
    if (!target)
        GTEST_SKIP() << "run by store_cli_check.sh";
    // Removed first so the file holds only these three rows, keyed 1 to 3.
    DeleteFileA(target);
    char error[STORE_ERROR_SIZE];
    ASSERT_EQ(StoreOpen(target, error), 1) << error;
    for (const char *t : {"GOOG", "O'NEIL", "^GSPC"}) {
        StockItem item;
        memset(&item, 0, sizeof item);
        strcpy(item.ticker, t);
        ASSERT_EQ(StoreInsert(&item, error), 1) << error;
    }
    StoreClose();
}

}  // namespace
