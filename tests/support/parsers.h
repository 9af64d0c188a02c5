// Helpers shared by the parser tests: fixture files, answers in the legacy
// layout, and a receiver that hands blocks to the program's own QuoteReceiveBlock.
#ifndef QUOTARION_TESTS_SUPPORT_PARSERS_H
#define QUOTARION_TESTS_SUPPORT_PARSERS_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "market/quote_scan.h"
#include "support/files.h"

namespace parsers_test {

using testsupport::FixturePath;

// A fixture's bytes; a fixture that cannot be opened fails the test.
inline std::string ReadFixture(const std::string &name)
{
    bool opened = false;
    std::string bytes = testsupport::ReadFile(FixturePath(name), &opened);
    if (!opened)
        ADD_FAILURE() << "cannot open fixture " << FixturePath(name);
    return bytes;
}

const char kHttpHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n";

// One record of the quote answer: the sixteen keys the service sent, in its
// order, each on its own line with " : ", the first without a leading comma.
// Every value is distinct, so a value that lands in the wrong field shows.
struct Key {
    std::string name;
    std::string value;
};

inline std::vector<Key> SixteenKeys(const std::string &ticker, int n)
{
    std::string num = std::to_string(n);
    return {
        {"id", "1000" + num},
        {"t", ticker},
        {"e", "NASDAQ"},
        {"l", num + ".10"},
        {"l_fix", num + ".11"},
        {"l_cur", "US$" + num + ".12"},
        {"s", "0"},
        {"ltt", "4:0" + num.substr(num.size() - 1) + "PM EST"},
        {"lt", "Nov 26, 4:00PM EST"},
        {"lt_dts", "2014-11-26T16:00:00Z"},
        {"c", "+0." + num},
        {"c_fix", "0.5" + num},
        {"cp", "0.6" + num},
        {"cp_fix", "0.7" + num},
        {"ccol", (n % 2) ? "chr" : "chg"},
        {"pcls_fix", num + ".99"},
    };
}

inline std::string RecordText(const std::vector<Key> &keys)
{
    std::string text = "{\n";
    for (size_t i = 0; i < keys.size(); i++)
        text += (i == 0 ? "\"" : ",\"") + keys[i].name + "\" : \"" + keys[i].value + "\"\n";
    return text + "}\n";
}

// A whole answer: header, blank line, "// [", the records separated by "," lines, "]".
inline std::string AnswerText(const std::vector<std::string> &records)
{
    std::string text = std::string(kHttpHeader) + "\n// [\n";
    for (size_t i = 0; i < records.size(); i++)
        text += (i == 0 ? "" : ",") + records[i];
    return text + "]\n";
}

struct Quote {
    std::string ticker, exchange, price, change, lastTx, ccol;
    bool operator==(const Quote &o) const
    {
        return ticker == o.ticker && exchange == o.exchange && price == o.price && change == o.change &&
               lastTx == o.lastTx && ccol == o.ccol;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Quote &q)
{
    return os << "{" << q.ticker << "|" << q.exchange << "|" << q.price << "|" << q.change << "|" << q.lastTx
              << "|" << q.ccol << "}";
}

// What the sink saw: every record in order, and whether all its other fields stayed zero.
struct Sink {
    std::vector<Quote> quotes;
    bool otherFieldsZero = true;
};

inline void CollectRecord(const StockItem *record, void *context)
{
    Sink *sink = (Sink *)context;
    sink->quotes.push_back({record->ticker, record->exchange, record->price, record->change, record->lastTx,
                            record->ccol});
    if (record->node != nullptr || record->iKey != 0)
        sink->otherFieldsZero = false;
}

// Hands blocks to QuoteReceiveBlock (the step QuoteReceive takes for every data
// event of the quote connection) and records what it reported.
struct Receiver {
    std::vector<char> buffer = std::vector<char>(QUOTE_BUFFER_SIZE);
    size_t count = 0;
    Sink sink;
    std::vector<int> states;  // QuoteGather's result for every block
    int scans = 0;            // answers scanned
    int lastScanResult = 0;

    void Reset()
    {
        count = 0;
        sink = Sink();
        states.clear();
        scans = 0;
        lastScanResult = 0;
    }

    void Receive(const char *bytes, size_t length)
    {
        int scanned = -2;  // QuoteScanAnswer never returns this
        int state = QuoteReceiveBlock(buffer.data(), buffer.size(), &count, bytes, length, CollectRecord, &sink,
                                      &scanned);
        states.push_back(state);
        if (state == QUOTE_GATHER_COMPLETE) {
            scans++;
            lastScanResult = scanned;
        } else {
            EXPECT_EQ(scanned, -2) << "a scan result without a complete answer";
        }
    }

    // The answer in blocks of at most blockSize bytes (the socket layer hands over up to 2048).
    void ReceiveInBlocks(const std::string &answer, size_t blockSize)
    {
        for (size_t at = 0; at < answer.size(); at += blockSize)
            Receive(answer.data() + at, std::min(blockSize, answer.size() - at));
    }
};

// An answer of exactly `size` bytes: 253 records of 1 KiB (the most a full request
// asks for), padded in the header.
inline std::string AnswerOfSize(size_t size)
{
    std::vector<std::string> records;
    for (int i = 0; i < 253; i++) {
        std::vector<Key> keys = SixteenKeys("T" + std::to_string(i), i);
        std::string record = RecordText(keys);
        keys.push_back({"div", std::string(1024 - record.size() - 12, '0')});  // 12: ,"div" : "" and its line feed
        record = RecordText(keys);
        EXPECT_EQ(record.size(), 1024u);
        records.push_back(record);
    }
    std::string answer = AnswerText(records);
    std::string header = kHttpHeader;
    std::string pad = "X-Pad: " + std::string(size - answer.size() - 9, 'p') + "\r\n";
    answer.insert(header.size() - 2, pad);
    EXPECT_EQ(answer.size(), size);
    return answer;
}

// Scans one answer directly; returns the scanner's result.
inline int Scan(const std::string &answer, Sink *sink)
{
    return QuoteScanAnswer(answer.data(), answer.size(), CollectRecord, sink);
}

}  // namespace parsers_test

#endif
