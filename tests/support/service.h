// Helpers shared by the quote service's tests: times, fixture files and
// scratch folders. Test code only.
#ifndef QUOTARION_TESTS_SUPPORT_SERVICE_H
#define QUOTARION_TESTS_SUPPORT_SERVICE_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/quote_scan.h"
#include "service/common/svc_text.h"
#include "service/common/svc_time.h"
#include "service/data/svc_market.h"
#include "stocks/stock_item.h"
#include "support/files.h"
#include "support/wait.h"

namespace svctest {

using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::WaitFor;

// Seconds since 1970 for a UTC date and time.
inline int64_t Utc(int y, int mo, int d, int h, int mi, int s)
{
    return (int64_t)SvcDaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

inline bool WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// A new empty folder of the system's temporary folder; "" when none can be made.
inline std::string TempDir(const std::string &name)
{
    std::error_code ec;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path(ec) / (name + "_" + std::to_string(stamp));
    if (ec || !std::filesystem::create_directories(dir, ec))
        return "";
    return dir.string();
}

inline void RemoveTree(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The texts the program shows for a quote, as the service means them.
struct Meant {
    std::string ticker, exchange, price, change, lastTx, ccol;
};

inline Meant MeantOf(const SvcQuote &q)
{
    char buf[64];
    SvcText t;
    Meant m;
    m.ticker = q.ticker;
    m.exchange = q.exchange;
    SvcTextInit(&t, buf, sizeof buf);
    SvcTextAddCentsGrouped(&t, q.last);
    m.price = buf;
    int64_t change = q.last - q.prevClose;
    SvcTextInit(&t, buf, sizeof buf);
    if (change > 0)
        SvcTextAdd(&t, "+");
    SvcTextAddCents(&t, change);
    m.change = buf;
    SvcFormatTradeLong(q.tradeDay, q.tradeSecond, q.zone, buf, sizeof buf);
    m.lastTx = buf;
    m.ccol = change < 0 ? "chr" : change > 0 ? "chg" : "chb";
    return m;
}

inline void Collect(const StockItem *record, void *context)
{
    Meant m;
    m.ticker = record->ticker;
    m.exchange = record->exchange;
    m.price = record->price;
    m.change = record->change;
    m.lastTx = record->lastTx;
    m.ccol = record->ccol;
    static_cast<std::vector<Meant> *>(context)->push_back(m);
}

// Feeds the answer to the program's own receiving step (QuoteReceiveBlock, what
// QuoteReceive does for each data event) in the blocks the socket layer hands
// over (at most 2048 bytes); the answer must complete in its last block.
inline std::vector<Meant> ProgramReadsQuotes(const char *bytes, size_t length)
{
    std::vector<Meant> records;
    std::vector<char> buffer(QUOTE_BUFFER_SIZE);
    size_t count = 0;
    int state = QUOTE_GATHER_PENDING;
    int scanned = -2;  // QuoteScanAnswer never returns this
    for (size_t pos = 0; pos < length; pos += 2048) {
        size_t n = length - pos < 2048 ? length - pos : 2048;
        EXPECT_EQ(QUOTE_GATHER_PENDING, state) << "complete before the last block";
        state = QuoteReceiveBlock(buffer.data(), buffer.size(), &count, bytes + pos, n, Collect, &records, &scanned);
    }
    EXPECT_EQ(QUOTE_GATHER_COMPLETE, state);
    EXPECT_LE(0, scanned) << "the complete answer has its start marker";
    return records;
}

inline void ExpectSame(const std::vector<Meant> &meant, const std::vector<Meant> &read, const std::string &label)
{
    ASSERT_EQ(meant.size(), read.size()) << label;
    for (size_t i = 0; i < meant.size(); i++) {
        EXPECT_EQ(meant[i].ticker, read[i].ticker) << label << " #" << i;
        EXPECT_EQ(meant[i].exchange, read[i].exchange) << label << " #" << i;
        EXPECT_EQ(meant[i].price, read[i].price) << label << " #" << i;
        EXPECT_EQ(meant[i].change, read[i].change) << label << " #" << i;
        EXPECT_EQ(meant[i].lastTx, read[i].lastTx) << label << " #" << i;
        EXPECT_EQ(meant[i].ccol, read[i].ccol) << label << " #" << i;
    }
}

}  // namespace svctest

#endif
