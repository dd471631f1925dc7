#include "line_splitter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace glossd {
namespace {

using namespace std::string_literals;

struct SplitCase {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string pendingAfter;
};

TEST(LineSplitter, turns_chunks_into_cleaned_lines) {
    const SplitCase cases[] = {
        {"plain command", {"RESULT\n"}, {"RESULT"}, ""},
        {"carriage return before line end is removed", {"RESULT\r\n"}, {"RESULT"}, ""},
        {"carriage return inside a word is removed", {"RES\rULT\n"}, {"RESULT"}, ""},
        {"every carriage return goes", {"\r\rA\rB\r\r\n"}, {"AB"}, ""},
        {"line end alone is an empty line", {"\n"}, {""}, ""},
        {"CR LF alone is an empty line", {"\r\n"}, {""}, ""},
        {"two lines in one chunk, in order", {"RESET\nRESULT\n"}, {"RESET", "RESULT"}, ""},
        {"a line split across chunks", {"RES", "ULT\n"}, {"RESULT"}, ""},
        {"CR and LF in separate chunks", {"RESULT\r", "\n"}, {"RESULT"}, ""},
        {"unfinished line stays pending", {"abc"}, {}, "abc"},
        {"bytes after the last line end stay pending", {"one\ntw", "o\nthr"}, {"one", "two"}, "thr"},
        {"zero bytes are kept", {"RES\0ULT\n"s}, {"RES\0ULT"s}, ""},
        {"blank lines in a row", {"\n\n\n"}, {"", "", ""}, ""},
        {"blanks are not trimmed", {" RESULT \n"}, {" RESULT "}, ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        LineSplitter splitter(1024);
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) {
            for (std::string& line : splitter.feed(chunk)) {
                lines.push_back(std::move(line));
            }
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.pendingBytes(), c.pendingAfter.size());
    }
}

TEST(LineSplitter, any_chunking_gives_the_same_lines) {
    std::mt19937 random(20261212);
    std::string stream;
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'R', ' '};
    for (int i = 0; i < 5000; ++i) {
        stream.push_back(alphabet[random() % sizeof alphabet]);
    }
    LineSplitter whole(stream.size());
    const std::vector<std::string> expected = whole.feed(stream);

    for (int round = 0; round < 20; ++round) {
        LineSplitter splitter(stream.size());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min<std::size_t>(1 + random() % 40, stream.size() - at);
            for (std::string& line : splitter.feed(std::string_view(stream).substr(at, size))) {
                lines.push_back(std::move(line));
            }
            at += size;
        }
        ASSERT_EQ(lines, expected) << "round " << round;
        ASSERT_EQ(splitter.pendingBytes(), whole.pendingBytes());
    }
}

TEST(LineSplitter, only_an_unfinished_line_past_the_bound_overflows) {
    LineSplitter splitter(8);
    splitter.feed("12345678");
    EXPECT_FALSE(splitter.overflowed()) << "exactly at the bound is still fine";
    splitter.feed("9");
    EXPECT_TRUE(splitter.overflowed());

    LineSplitter finished(8);
    EXPECT_EQ(finished.feed("123456789012\n1234"), std::vector<std::string>{"123456789012"});
    EXPECT_FALSE(finished.overflowed()) << "finished lines do not count, only what is pending";
}

}  // namespace
}  // namespace glossd
