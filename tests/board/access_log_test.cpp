// The access log's JSON lines, as a tool writes them with --hw-log: one table of entries of
// every kind and the exact line each gives.
#include <gtest/gtest.h>

#include <string>

#include "board/access_log.h"

namespace {

using board::Access;
using board::AccessKind;

// One access and the exact text expected for it, compared byte for byte, so key order and number
// format count too.
struct LineCase {
    Access access;
    const char* line;
};

const LineCase kLineCases[] = {
    {{AccessKind::PortRead, 0x62, 1, 0x8, {}, {}, 12},
     R"({"t":12,"op":"port_read","port":"0x62","size":1,"value":"0x8"})"},
    {{AccessKind::PortWrite, 0xB2, 1, 0x90, {}, {}, 0},
     R"({"t":0,"op":"port_write","port":"0xB2","size":1,"value":"0x90"})"},
    {{AccessKind::MsrRead, 0x150, 8, 0xFFFFFFFFFFFFFFFF, {}, {}, 5},
     R"({"t":5,"op":"msr_read","msr":"0x150","value":"0xFFFFFFFFFFFFFFFF"})"},
    {{AccessKind::MsrWrite, 0x1A0, 8, 0, {}, {}, 5},
     R"({"t":5,"op":"msr_write","msr":"0x1A0","value":"0x0"})"},
    // Accesses the processor refused with a general-protection fault.
    {{AccessKind::MsrRead, 0x1B0, 8, 0, {}, "#GP", 6},
     R"({"t":6,"op":"msr_read","msr":"0x1B0","value":"0x0","fault":"#GP"})"},
    {{AccessKind::MsrWrite, 0x1B0, 8, 0x5, {}, "#GP", 6},
     R"({"t":6,"op":"msr_write","msr":"0x1B0","value":"0x5","fault":"#GP"})"},
    {{AccessKind::MmioRead, 0xFE010004, 1, 0x1, {}, {}, 7},
     R"({"t":7,"op":"mmio_read","phys":"0xFE010004","size":1,"value":"0x1"})"},
    {{AccessKind::MmioWrite, 0xFE010006, 2, 0x3F01, {}, {}, 7},
     R"({"t":7,"op":"mmio_write","phys":"0xFE010006","size":2,"value":"0x3F01"})"},
    {{AccessKind::Map, 0xC00FC000, 4096, 0x1003, {}, {}, 3100},
     R"({"t":3100,"op":"map","phys":"0xC00FC000","length":4096,"handle":"0x1003"})"},
    {{AccessKind::Unmap, 0, 0, 0x1003, {}, {}, 1},
     R"({"t":1,"op":"unmap","phys":"0x0","length":0,"handle":"0x1003"})"},
    {{AccessKind::Allocate, 0x7E000000, 0x20000, 0x2000, {}, {}, 1},
     R"({"t":1,"op":"allocate","phys":"0x7E000000","length":131072,"handle":"0x2000"})"},
    {{AccessKind::Free, 0x7E000000, 0x20000, 0x2000, {}, {}, 1},
     R"({"t":1,"op":"free","phys":"0x7E000000","length":131072,"handle":"0x2000"})"},
    {{AccessKind::Smi, 0xB2, 1, 0x90, {0, 0x6F001000, 2, 3, 4, 5, 0xFFFFFFFF}, {}, 9},
     R"({"t":9,"op":"smi","port":"0xB2","value":"0x90","regs":["0x0","0x6F001000","0x2","0x3","0x4","0x5","0xFFFFFFFF"]})"},
    {{AccessKind::Debug, 0, 0, 0, {}, "register item 000600A0\r\n", 3200},
     R"({"t":3200,"op":"debug","text":"register item 000600A0\r\n"})"},
    {{AccessKind::Debug, 0, 0, 0, {}, "plain text", 1},
     R"({"t":1,"op":"debug","text":"plain text"})"},
    // Quotes, backslashes and control bytes escaped; invalid UTF-8 replaced, valid kept.
    {{AccessKind::Debug, 0, 0, 0, {}, "a\"b\\c\x01\x7F\xFF\xC3\xA9", 1},
     "{\"t\":1,\"op\":\"debug\",\"text\":\"a\\\"b\\\\c\\u0001\x7F\xEF\xBF\xBD\xC3\xA9\"}"},
    {{AccessKind::Variable, 0x10, 4, 0x55, {0x3, 0x0}, "Setup", 2},
     R"({"t":2,"op":"variable","name":"Setup","command":"0x3","offset":"0x10","size":4,"value":"0x55","status":"0x0"})"},
};

TEST(AccessLogLines, EveryKindGivesItsLine) {
    // The kind is attached to a failure because the table rows have no names of their own.
    for (const auto& c : kLineCases) {
        EXPECT_EQ(board::ToJsonLine(c.access), c.line) << board::ToString(c.access.kind);
    }
    // Appending adds to what the buffer holds.
    std::string out = "x";
    board::AppendJsonLine(out, kLineCases[0].access);
    // The leading x must survive, which tells appending apart from overwriting.
    EXPECT_EQ(out, std::string("x") + kLineCases[0].line);
}

// Recording depends on somebody wanting the entries: with keeping switched off and nothing else
// attached, Record drops the access.
TEST(AccessLogLines, NothingIsRecordedWithoutAConsumer) {
    board::AccessLog log;
    log.SetKeepEntries(false);
    EXPECT_FALSE(log.HasConsumer());
    log.Record({AccessKind::PortRead, 0x80, 1, 0, {}, {}, 0});
    EXPECT_TRUE(log.Entries().empty());
    int observed = 0;
    // The observer must be called exactly once over the next three calls, so neither a repeated
    // call nor a missing one passes.
    log.SetConsumerObserver([&] { ++observed; });
    log.SetKeepEntries(true);
    log.Record({AccessKind::PortRead, 0x80, 1, 0, {}, {}, 0});
    // Only the second access is present; the one recorded while keeping was off is not delivered
    // later.
    EXPECT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(observed, 1);
}

}  // namespace
