// The monitored stocks in memory, kept in step with the store and a real
// report list view; the add-stock dialog driven by messages; quotes applied
// from another thread while the user-interface thread adds and removes stocks.
#include "stocks/stocks.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ui_call.h"
#include "res/resource.h"
#include "sqlite3.h"
#include "stocks/store.h"
#include "support/program_services.h"
#include "support/stock_view.h"
#include "support/ui.h"
#include "ui/globals.h"
#include "ui/panel.h"
#include "ui/stock_commands.h"
#include "ui/stock_rows.h"

namespace {

// ---- the add-stock dialog and message boxes, driven from a thread timer ---------

struct DialogScript {
    std::vector<std::function<void(HWND)>> steps;  // one per appearance of the add dialog
    size_t next = 0;
    std::vector<std::string> boxes;  // texts of the message boxes that appeared
} *script;

void CALLBACK DriveDialogs(HWND, UINT, UINT_PTR, DWORD)
{
    if (stockview::AnswerOneMessageBox(script->boxes))
        return;
    for (HWND d : stockview::ThreadDialogs()) {
        if (GetDlgItem(d, IDC_TICKER_EDIT) && script->next < script->steps.size()) {
            script->steps[script->next++](d);
            return;
        }
    }
}

// Runs StockAdd with the dialog driven by the given steps; returns the message boxes seen.
std::vector<std::string> RunAdd(std::vector<std::function<void(HWND)>> steps)
{
    DialogScript s;
    s.steps = std::move(steps);
    script = &s;
    UINT_PTR timer = SetTimer(NULL, 0, 30, DriveDialogs);
    StockAdd();
    KillTimer(NULL, timer);
    script = nullptr;
    EXPECT_EQ(s.next, s.steps.size()) << "the dialog did not appear as often as expected";
    return s.boxes;
}

std::function<void(HWND)> TypeAndAdd(const char *ticker)
{
    std::string t = ticker;
    return [t](HWND d) {
        SetDlgItemTextA(d, IDC_TICKER_EDIT, t.c_str());
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_ADD, BN_CLICKED), (LPARAM)GetDlgItem(d, IDC_ADD));
    };
}

std::function<void(HWND)> PressKey(const char *typed, WPARAM key)
{
    std::string t = typed;
    return [t, key](HWND d) {
        HWND edit = GetDlgItem(d, IDC_TICKER_EDIT);
        SetFocus(edit);
        for (char c : t)
            SendMessageA(edit, WM_CHAR, (WPARAM)(unsigned char)c, 0);
        // Through the dialog manager, as a real key press would go.
        PostMessageA(edit, WM_KEYDOWN, key, 0);
    };
}

// Types into whatever has the keyboard focus when the dialog opens, as a user who
// types at once does, then presses Enter; records the id of the control that had
// the focus (0 for none).
int typedIntoId;
std::function<void(HWND)> TypeAtOnce(const char *typed)
{
    std::string t = typed;
    return [t](HWND) {
        HWND focus = GetFocus();
        typedIntoId = focus ? GetDlgCtrlID(focus) : 0;
        for (char c : t)
            SendMessageA(focus, WM_CHAR, (WPARAM)(unsigned char)c, 0);
        PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0);
    };
}

// ---- a list view and a store, as the panel would have them ----------------------

// The list view's parent stands in for the panel: it counts the removal notices
// it gets and otherwise behaves as before.
int removedNotices;
WNDPROC ownerProc;

LRESULT CALLBACK CountingOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_STOCK_REMOVED)
        removedNotices++;
    return CallWindowProcA(ownerProc, window, message, wParam, lParam);
}

class StocksTest : public ::testing::Test {
protected:
    HWND owner = NULL;
    HWND list = NULL;
    services::TempStore store;

    void SetUp() override
    {
        uitest::InitProcess();
        ASSERT_TRUE(services::Start());
        owner = uitest::CreatePlainWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 600, 400, NULL, "stocks");
        removedNotices = 0;
        ownerProc = (WNDPROC)SetWindowLongPtrA(owner, GWLP_WNDPROC, (LONG_PTR)CountingOwnerProc);
        list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 0, 0, 580,
                               360, owner, (HMENU)(INT_PTR)IDC_STOCKLIST, hInst, NULL);
        for (int i = 0; i < StockListColumns.columnCount; i++) {
            LVCOLUMNA col = {};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            col.pszText = StockListColumns.columns[i].text;
            col.cx = 80;
            col.iSubItem = i;
            SendMessageA(list, LVM_INSERTCOLUMNA, i, (LPARAM)&col);
        }
        StockListColumns.listWindow = list;
        hMainWnd = owner;
        hPanelDlg = owner;

        char error[STORE_ERROR_SIZE];
        ASSERT_TRUE(store.Open("stocks", error)) << error;
    }

    void TearDown() override
    {
        store.Close();
        memset(acQuoteRequest, 0, sizeof acQuoteRequest);
        DestroyWindow(owner);
        StockListColumns.listWindow = NULL;  // as the panel's destruction leaves it
        hMainWnd = NULL;
        hPanelDlg = NULL;
        services::Stop();  // runs what is still queued, then frees the stock list
    }

    // A stored row handed to the load handler, as the panel's load does.
    void Load(const char *ticker) { stockview::LoadStored(ticker); }

    int Rows() { return (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); }

    std::string Cell(int row, int column) { return stockview::Cell(list, row, column); }

    std::string Row(int row)
    {
        std::string r;
        for (int c = 0; c < 6; c++)
            r += (c ? "|" : "") + Cell(row, c);
        return r;
    }

    std::vector<std::string> StoredRows()
    {
        std::vector<std::string> rows;
        static std::vector<std::string> *target;
        target = &rows;
        char error[STORE_ERROR_SIZE];
        StoreLoadAll([](StockItem *item) { target->push_back(std::to_string(item->iKey) + ":" + item->ticker); },
                     error);
        return rows;
    }

    void Focus(int row, bool select) { stockview::Focus(list, row, select); }

    // Removes every stock through the command, leaving list, view and store empty.
    void ClearAll()
    {
        while (Rows() > 0) {
            Focus(0, true);
            StockRemove();
        }
        EXPECT_TRUE(StoredRows().empty());
    }

    static StockItem Quote(const char *ticker, const char *exchange, const char *price, const char *change,
                           const char *lastTx, const char *ccol)
    {
        StockItem q = {};
        strcpy(q.ticker, ticker);
        strcpy(q.exchange, exchange);
        strcpy(q.price, price);
        strcpy(q.change, change);
        strcpy(q.lastTx, lastTx);
        strcpy(q.ccol, ccol);
        return q;
    }
};

TEST_F(StocksTest, LoadShowsTickerAndKeyAndBuildsTheRequest)
{
    Load("GOOG");
    Load("xyz");
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Row(0), "GOOG|||||1");
    EXPECT_EQ(Row(1), "xyz|||||2");
    QuoteRequestBuild();
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=GOOG,xyz, HTTP/1.0\r\n\r\n");
    // Each row carries its record, and each record its own node.
    for (int i = 0; i < 2; i++) {
        LVITEMA item = {};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)&item);
        StockItem *record = (StockItem *)item.lParam;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((StockItem *)record->node->data, record);
    }
}

TEST_F(StocksTest, AddThroughTheDialogStoresListsAndRequests)
{
    // A new ticker is stored, shown and requested in capitals, whatever was typed.
    Load("GOOG");
    EXPECT_TRUE(RunAdd({TypeAndAdd("xyz.b")}).empty());
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Row(1), "XYZ.B|||||2");
    EXPECT_EQ(StoredRows(), (std::vector<std::string>{"1:GOOG", "2:XYZ.B"}));
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=GOOG,XYZ.B, HTTP/1.0\r\n\r\n");

    // An empty ticker is added like any other: a store row, an empty cell, a lone comma.
    EXPECT_TRUE(RunAdd({TypeAndAdd("")}).empty());
    EXPECT_EQ(Row(2), "|||||3");
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=GOOG,XYZ.B,, HTTP/1.0\r\n\r\n");
}

// The same ticker in another case is refused with a word naming the listed row,
// and nothing is stored; a row stored in lower case stays as it was.
TEST_F(StocksTest, DuplicateInAnotherCaseSaysSoAndAddsNothing)
{
    Load("GOOG");
    Load("zq04");
    QuoteRequestBuild();
    struct Case {
        const char *typed, *box;
    } cases[] = {{"goog", "GOOG is already in the list"},
                 {"GOOG", "GOOG is already in the list"},
                 {"ZQ04", "zq04 is already in the list"},
                 {"Zq04", "zq04 is already in the list"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(RunAdd({TypeAndAdd(c.typed)}), std::vector<std::string>{c.box});
        EXPECT_EQ(Rows(), 2);
        EXPECT_EQ(Row(1), "zq04|||||2");
    }
    EXPECT_EQ(StoredRows(), (std::vector<std::string>{"1:GOOG", "2:zq04"}));
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=GOOG,zq04, HTTP/1.0\r\n\r\n");
}

TEST_F(StocksTest, DialogKeysAndLimits)
{
    // Escape cancels, Enter adds (the default button), typing stops at 15 characters.
    EXPECT_TRUE(RunAdd({PressKey("ESC", VK_ESCAPE)}).empty());
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(RunAdd({PressKey("ABCDEFGHIJKLMNOPQRST", VK_RETURN)}).empty());
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "ABCDEFGHIJKLMNO");
    // Cancel adds nothing.
    EXPECT_TRUE(RunAdd({[](HWND d) { SendMessageA(d, WM_COMMAND, IDCANCEL, 0); }}).empty());
    EXPECT_EQ(Rows(), 1);
}

TEST_F(StocksTest, DialogOpensWithTheFocusInTheTextBox)
{
    // Typing at once lands in the text box, and Enter adds what was typed.
    EXPECT_TRUE(RunAdd({TypeAtOnce("MSFT")}).empty());
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "MSFT");
    EXPECT_EQ(typedIntoId, IDC_TICKER_EDIT);
    // Enter at once, nothing typed, still adds the empty ticker.
    EXPECT_TRUE(RunAdd({TypeAtOnce("")}).empty());
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 0), "");
}

TEST_F(StocksTest, TickerThatWouldBreakTheRequestIsRefusedAtInput)
{
    // The refusal keeps the dialog open: the second step cancels it.
    std::vector<std::string> boxes =
        RunAdd({TypeAndAdd("BRK B"), [](HWND d) { SendMessageA(d, WM_COMMAND, IDCANCEL, 0); }});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("letters, digits and . - ^ = _ :"), std::string::npos) << boxes[0];
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(StoredRows().empty());

    // Real tickers' characters pass.
    for (const char *t : {"BRK.B", "^GSPC", "EURUSD=X", "NASDAQ:GOOG"})
        EXPECT_TRUE(RunAdd({TypeAndAdd(t)}).empty()) << t;
    EXPECT_EQ(Rows(), 4);
}

// The list is full either when the request text is (253 tickers of 15
// characters) or, however short the tickers, at 253 stocks: one answer carries
// no more. Either way the add is refused with one message, and nothing is stored.
TEST_F(StocksTest, AddIsRefusedWhenTheRequestIsFullAndNothingIsStored)
{
    struct Case {
        const char *label;
        const char *listed;  // printf format of the 253 listed tickers, from their index
        const char *added;
    } cases[] = {
        {"the request text is full", "T%014d", "NEWNEWNEWNEWNEW"},
        {"253 short tickers", "S%d", "ZZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < 253; i++) {
            StockItem item = {};
            snprintf(item.ticker, sizeof item.ticker, c.listed, i);
            item.iKey = 1000 + i;  // in the list only; the store stays empty
            StockLoadHandler(&item);
        }
        QuoteRequestBuild();
        std::string before = acQuoteRequest;
        std::vector<std::string> boxes = RunAdd({TypeAndAdd(c.added)});
        EXPECT_EQ(boxes, std::vector<std::string>{"Cannot add another stock: the list is full. Remove a stock first."});
        EXPECT_EQ(Rows(), 253);
        EXPECT_TRUE(StoredRows().empty());
        EXPECT_EQ(before, acQuoteRequest);

        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        EnterCriticalSection(&csStockList);
        ListFreeAll(&StockList);
        LeaveCriticalSection(&csStockList);
    }
}

TEST_F(StocksTest, ADatabaseHoldingMoreLoadsAndRequestsTheFirst253)
{
    for (int i = 0; i < 260; i++) {
        char t[16];
        snprintf(t, sizeof t, "S%d", i);
        Load(t);
    }
    QuoteRequestBuild();
    ASSERT_EQ(Rows(), 253);
    EXPECT_EQ(Cell(0, 0), "S0");
    EXPECT_EQ(Cell(252, 0), "S252");
    int listed = 0;
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node))
        listed++;
    EXPECT_EQ(listed, 253);
    std::string request = acQuoteRequest;
    EXPECT_NE(request.find("q=S0,S1,"), std::string::npos);
    EXPECT_NE(request.find(",S252, HTTP/1.0"), std::string::npos) << request;
    EXPECT_EQ(request.find("S253,"), std::string::npos);
    // The stocks left out stay stored; nothing is lost.
    EXPECT_EQ(StoredRows().size(), 260u);
}

TEST_F(StocksTest, RemoveTakesTheFocusedRowEvenWhenNotSelected)
{
    Load("AAA");
    Load("BBB");
    Load("CCC");
    QuoteRequestBuild();

    Focus(1, /*select=*/false);
    StockRemove();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 0), "AAA");
    EXPECT_EQ(Cell(1, 0), "CCC");
    EXPECT_EQ(StoredRows(), (std::vector<std::string>{"1:AAA", "3:CCC"}));
    EXPECT_STREQ(acQuoteRequest, "GET /finance/info?client=ig&q=AAA,CCC, HTTP/1.0\r\n\r\n");
    // The panel is told once, so it can reset the chart whichever stock it showed.
    EXPECT_EQ(removedNotices, 1);

    // Both other records are still whole and linked.
    int n = 0;
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node), n++)
        EXPECT_EQ(((StockItem *)node->data)->node, node);
    EXPECT_EQ(n, 2);
}

// Another program's connection to the same database file, as a user may have one
// open in a database browser.
struct OtherConnection {
    HMODULE lib = LoadLibraryA("sqlite3.dll");
    decltype(sqlite3_open) *open = (decltype(sqlite3_open) *)(void *)GetProcAddress(lib, "sqlite3_open");
    decltype(sqlite3_exec) *exec = (decltype(sqlite3_exec) *)(void *)GetProcAddress(lib, "sqlite3_exec");
    decltype(sqlite3_close) *close = (decltype(sqlite3_close) *)(void *)GetProcAddress(lib, "sqlite3_close");
    sqlite3 *db = nullptr;

    explicit OtherConnection(const std::string &path) { open(path.c_str(), &db); }
    ~OtherConnection()
    {
        close(db);
        FreeLibrary(lib);
    }
    int Exec(const char *sql) { return exec(db, sql, NULL, NULL, NULL); }
};

// Writes one byte of a file in place.
void PatchByte(const std::string &path, long offset, unsigned char value)
{
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, offset, SEEK_SET);
    fputc(value, f);
    fclose(f);
}

// 1 when this process may write the file (a process with administrator rights
// on some systems may write a read-only file all the same).
bool CanWrite(const std::string &path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                           NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// A database the program cannot write: Add shows the store's message and adds
// nothing; Remove removes nothing and says so; nothing stored is lost.
TEST_F(StocksTest, ADatabaseThatCannotBeWrittenKeepsEveryStockAndSaysWhy)
{
    enum Kind { Locked, ReadOnlyFile, NewerFormat };
    struct Case {
        const char *label;
        Kind kind;
        const char *storeError;
    } cases[] = {
        {"locked by another program", Locked, "database is locked"},
        {"read-only file", ReadOnlyFile, "attempt to write a readonly database"},
        // Byte 18 of the header, the write version: above 2, only a newer SQLite may write.
        {"written by a newer SQLite", NewerFormat, "attempt to write a readonly database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        removedNotices = 0;
        Load("AAA");
        Load("BBB");
        QuoteRequestBuild();
        const std::string request = acQuoteRequest;
        const std::vector<std::string> stored = StoredRows();

        std::unique_ptr<OtherConnection> other;
        if (c.kind == ReadOnlyFile) {
            bool writable = false;
            store.Reopen([&] {
                EXPECT_TRUE(SetFileAttributesA(store.path.c_str(), FILE_ATTRIBUTE_READONLY));
                writable = CanWrite(store.path);
            });
            if (writable) {
                std::printf("[   NOTE   ] %s: not shown here, this process may write read-only files\n", c.label);
                store.Reopen([&] { SetFileAttributesA(store.path.c_str(), FILE_ATTRIBUTE_NORMAL); });
                ClearAll();
                continue;
            }
        } else if (c.kind == NewerFormat) {
            store.Reopen([&] { PatchByte(store.path, 18, 3); });
        } else {
            other.reset(new OtherConnection(store.path));
            ASSERT_EQ(other->Exec("begin exclusive;"), 0);
        }

        std::vector<std::string> boxes = RunAdd({TypeAndAdd("NEW")});
        EXPECT_EQ(boxes, std::vector<std::string>{std::string("Failed to add stock entry to database: ") + c.storeError});
        Focus(1, true);
        {
            stockview::MessageBoxes answered;
            StockRemove();
            boxes = answered.texts;
        }
        EXPECT_EQ(boxes,
                  std::vector<std::string>{std::string("Failed to remove stock entry from database: ") + c.storeError});
        ASSERT_EQ(Rows(), 2);
        EXPECT_EQ(Row(0), "AAA|||||" + stored[0].substr(0, stored[0].find(':')));
        EXPECT_EQ(Cell(1, 0), "BBB");
        EXPECT_NE(StockFind("BBB"), nullptr);
        EXPECT_EQ(StockFind("NEW"), nullptr);
        EXPECT_EQ(acQuoteRequest, request);
        EXPECT_EQ(removedNotices, 0);

        other.reset();
        store.Reopen([&] {
            SetFileAttributesA(store.path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (c.kind == NewerFormat)
                PatchByte(store.path, 18, 1);
        });
        EXPECT_EQ(StoredRows(), stored);
        ClearAll();
    }
}

TEST_F(StocksTest, RemoveWithoutRowsOrFocusDoesNothing)
{
    StockRemove();  // no rows
    Load("AAA");
    Load("BBB");
    StockRemove();  // rows, none focused
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(StoredRows().size(), 2u);
    EXPECT_EQ(removedNotices, 0);
}

TEST_F(StocksTest, QuotesUpdateTheMatchingRowOnTheUserInterfaceThread)
{
    Load("goog");
    Load("MSFT");
    StockItem q = Quote("GOOG", "NASDAQ", "1,258.60", "+4.29", "Dec 10, 4:00PM EST", "chg");
    std::thread([&] { StockApplyQuote(&q); }).join();  // as the I/O thread would
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "1,258.60"; }));
    EXPECT_EQ(Row(0), "goog|NASDAQ|1,258.60|+4.29|Dec 10, 4:00PM EST|1");
    EXPECT_EQ(Row(1), "MSFT|||||2");

    // A quote without "lt" empties Last Tx; one for an unknown ticker changes nothing.
    StockItem second = Quote("goog", "NASDAQ", "1,260.00", "+5.69", "", "chg");
    StockItem unknown = Quote("IBM", "NYSE", "1", "2", "3", "chr");
    StockApplyQuote(&unknown);
    StockApplyQuote(&second);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "1,260.00"; }));
    EXPECT_EQ(Row(0), "goog|NASDAQ|1,260.00|+5.69||1");
    EXPECT_EQ(Row(1), "MSFT|||||2");
    StockItem *record = StockFind("GOOG");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->ccol, "chg");
    EXPECT_EQ(StockFind("IBM"), nullptr);
}

// What the quote hook saw each time it ran: its thread, whether another thread
// could take the stock list lock (the hook runs with the lock released), and the
// price of the record it was called for.
struct HookCall {
    DWORD thread;
    bool lockFree;
    std::string price;
};
static std::vector<HookCall> hookCalls;

static void RecordingQuoteHook(void)
{
    bool lockFree = false;
    std::thread([&] {
        lockFree = TryEnterCriticalSection(&csStockList) != 0;
        if (lockFree)
            LeaveCriticalSection(&csStockList);
    }).join();
    StockItem *record = StockFind("HOOK");
    hookCalls.push_back({GetCurrentThreadId(), lockFree, record ? record->price : ""});
}

TEST_F(StocksTest, QuoteHookRunsOnTheApplyingThreadAfterTheLockIsReleased)
{
    Load("HOOK");
    hookCalls.clear();
    StockSetQuoteHook(RecordingQuoteHook);
    StockItem listed = Quote("hook", "NYSE", "1.00", "+0.01", "t", "chg");
    StockItem unknown = Quote("NONE", "NYSE", "1.00", "+0.01", "t", "chg");
    DWORD applier = 0;
    std::thread([&] {
        applier = GetCurrentThreadId();
        StockApplyQuote(&unknown);
        StockApplyQuote(&listed);
    }).join();
    StockSetQuoteHook(StockRowsRefreshPost);  // as ServicesStart set it
    ASSERT_EQ(hookCalls.size(), 1u) << "once for the listed ticker, never for an unknown one";
    EXPECT_EQ(hookCalls[0].thread, applier);
    EXPECT_TRUE(hookCalls[0].lockFree) << "the hook ran with the stock list lock held";
    EXPECT_EQ(hookCalls[0].price, "1.00") << "the quote was applied before the hook ran";
}

TEST_F(StocksTest, TwoRecordsWithOneTickerOnlyTheFirstIsUpdated)
{
    Load("DUP");
    Load("dup");  // only a database written by another program holds both
    StockItem q = Quote("Dup", "NYSE", "10.00", "-1.00", "now", "chr");
    StockApplyQuote(&q);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Cell(0, 2) == "10.00"; }));
    EXPECT_EQ(Row(1), "dup|||||2");
}

TEST_F(StocksTest, RefreshOfARemovedStockTouchesNoRow)
{
    Load("OLD");
    StockItem q = Quote("OLD", "NYSE", "1.00", "+0.01", "t", "chg");
    StockApplyQuote(&q);  // its row refresh is now queued for the UI thread
    Focus(0, true);
    StockRemove();        // ... and the record is gone before it runs
    Load("NEW");          // a new record may even reuse the freed address
    uitest::PumpMessages();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Row(0), "NEW|||||1");
}

// One thread applies quotes in a loop (as the I/O thread does) while the UI thread
// adds and removes stocks; every row must keep cells of its own ticker.
TEST_F(StocksTest, QuotesAppliedWhileStocksComeAndGo)
{
    const int kTickers = 12;
    std::atomic<bool> stop(false);
    std::atomic<long> applied(0);
    std::thread quoter([&] {
        while (!stop) {
            for (int i = 0; i < kTickers; i++) {
                char t[16];
                snprintf(t, sizeof t, "S%d", i);
                std::string e = std::string("E-") + t, p = std::string("P-") + t;
                std::string c = std::string("C-") + t, l = std::string("L-") + t;
                StockItem q = Quote(t, e.c_str(), p.c_str(), c.c_str(), l.c_str(), (i % 2) ? "chr" : "chg");
                StockApplyQuote(&q);
                applied++;
            }
        }
    });
    unsigned seed = 12345;
    for (int round = 0; round < 300; round++) {
        seed = seed * 1103515245u + 12345u;
        int rows = Rows();
        if (rows < kTickers / 2 || (rows < kTickers && (seed >> 16) % 2)) {
            // add one of the tickers not listed now
            for (int i = 0; i < kTickers; i++) {
                char t[16];
                snprintf(t, sizeof t, "S%d", (int)((seed >> 8) + i) % kTickers);
                if (!StockFind(t)) {
                    Load(t);
                    break;
                }
            }
        } else {
            Focus((int)((seed >> 12) % rows), (seed >> 20) % 2);
            StockRemove();
        }
        uitest::PumpMessages();
    }
    stop = true;
    quoter.join();
    // Calls run in the order they were posted: once this one ran, every refresh
    // the quoter caused has run too.
    static std::atomic<bool> drained;
    drained = false;
    UiCallPost([](intptr_t) { drained = true; }, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return drained.load(); }));
    EXPECT_GT(applied.load(), 0);
    int checked = 0;
    for (int r = 0; r < Rows(); r++) {
        std::string t = Cell(r, 0);
        std::string cells[4] = {Cell(r, 1), Cell(r, 2), Cell(r, 3), Cell(r, 4)};
        const char *prefixes[4] = {"E-", "P-", "C-", "L-"};
        for (int c = 0; c < 4; c++) {
            if (!cells[c].empty()) {
                EXPECT_EQ(cells[c], prefixes[c] + t) << "row " << r;
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 0);
    // The list, the view and the store agree.
    int listed = 0;
    for (ListNode *node = ListFirst(&StockList); node; node = ListNext(node))
        listed++;
    EXPECT_EQ(listed, Rows());
    EXPECT_EQ((int)StoredRows().size(), Rows());
}

}  // namespace
