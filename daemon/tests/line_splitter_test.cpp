/*
 * Tests LineSplitter, which takes byte chunks and hands back the lines they finish, keeping the
 * unfinished tail pending. Fixed cases show that every carriage return is dropped, zero bytes and
 * blanks are kept, and a line may span chunks. A random stream cut at random sizes must give the
 * same lines and pending count as one whole feed. The bound is shown to count only pending bytes,
 * and each fuzz corpus seed must pass the oracle's checkSplit under several chunkings.
 */
#include "line_splitter.hpp"
#include "line_splitter_oracle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace glossd {
namespace {

using namespace std::string_literals;

// One case: the chunks fed in order, the lines expected from all feeds together, and the bytes
// left pending after the last feed (only their count is compared).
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
        // A bound of 1024 is far above any case's pending bytes, so overflow plays no part here.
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
    // A fixed seed makes a failing round repeatable; an alphabet heavy in CR, LF and NUL gives
    // many lines and CR LF pairs that chunk cuts split apart.
    std::mt19937 random(20261212);
    std::string stream;
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'R', ' '};
    for (int i = 0; i < 5000; ++i) {
        stream.push_back(alphabet[random() % sizeof alphabet]);
    }
    // With the whole stream's size as bound no chunking can overflow, so only the split itself is
    // compared.
    LineSplitter whole(stream.size());
    const std::vector<std::string> expected = whole.feed(stream);

    for (int round = 0; round < 20; ++round) {
        LineSplitter splitter(stream.size());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size();) {
            // Chunks of 1 to 40 bytes, clipped at the end: with 10 bytes left and a draw of 25,
            // size is 10.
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
    // Bound 8: eight pending bytes are allowed, a ninth overflows.
    LineSplitter splitter(8);
    splitter.feed("12345678");
    EXPECT_FALSE(splitter.overflowed()) << "exactly at the bound is still fine";
    splitter.feed("9");
    EXPECT_TRUE(splitter.overflowed());

    LineSplitter finished(8);
    // The 12-byte line is over the bound but finished within one feed; only the four pending bytes
    // "1234" count.
    EXPECT_EQ(finished.feed("123456789012\n1234"), std::vector<std::string>{"123456789012"});
    EXPECT_FALSE(finished.overflowed()) << "finished lines do not count, only what is pending";
}

// Every seed of the fuzz corpus, through the fuzz target's check: as its own reads,
// then the same bytes in one read, a byte at a time, and in reads of a few sizes
// that cut "\r\n" pairs and lines apart. Here the sanitizer builds run the seeds too.
TEST(LineSplitter, fuzz_corpus_holds_whatever_the_chunking) {
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(GLOSSD_TEST_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // The seed gives the bound and its own chunks; joined into stream, they let the other
        // chunkings carry exactly the same bytes.
        const oracle::SplitInput input = oracle::parseSplitInput(data);
        std::string stream;
        for (const std::string_view chunk : input.chunks) {
            stream.append(chunk);
        }
        // Cuts stream into pieces of `size`, the last possibly shorter; the views point into
        // stream, which outlives them.
        const auto cutEvery = [&](std::size_t size) {
            std::vector<std::string_view> chunks;
            for (std::size_t at = 0; at < stream.size(); at += size) {
                chunks.push_back(std::string_view(stream).substr(at, size));
            }
            return chunks;
        };
        // A nullptr result means the check found no disagreement.
        EXPECT_EQ(oracle::checkSplit(input.bound, input.chunks), nullptr) << "as the seed's own reads";
        EXPECT_EQ(oracle::checkSplit(input.bound, {stream}), nullptr) << "in one read";
        for (const std::size_t size : {1, 2, 3, 7}) {
            EXPECT_EQ(oracle::checkSplit(input.bound, cutEvery(size)), nullptr) << "in reads of " << size;
        }
        ++seeds;
    }
    // An empty or missing corpus would otherwise let the test pass with nothing checked.
    EXPECT_GT(seeds, 0U) << "no corpus at " << GLOSSD_TEST_FUZZ_CORPUS;
}

}  // namespace
}  // namespace glossd
