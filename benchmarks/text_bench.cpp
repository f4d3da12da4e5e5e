// Throughput of the core's text layer on a file, without Python in the way (not a test).
//
//   text_bench validate|decode ENCODING FILE     FILE is in ENCODING
//   text_bench encode ENCODING FILE              FILE is UTF-8, encoded into ENCODING
//   text_bench regex PATTERN REPLACEMENT FILE    FILE is UTF-8; every field between "," and line
//                                                breaks is a cell given to replace_all
//
// Prints the best of 5 runs in MB/s of FILE's size (MB = 10^6 bytes).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/codec.hpp"
#include "text/regex.hpp"

namespace {

using core::text::Encoding;

std::string read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

template <class Run>
double best_seconds(Run run) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

int fail(const char* message) {
    std::fprintf(stderr, "text_bench: %s\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return fail("usage: text_bench validate|decode|encode ENCODING FILE | regex PATTERN REPLACEMENT FILE");
    std::string_view mode = argv[1];
    std::string data = read_file(argv[argc - 1]);
    double seconds;
    std::string detail;
    if (mode == "regex") {
        std::string why_not;
        auto regex = core::text::Regex::compile(argv[2], argv[3], why_not);
        if (!regex) return fail(why_not.c_str());
        std::vector<std::string_view> cells;
        size_t start = 0;
        for (size_t i = 0; i <= data.size(); ++i) {
            if (i == data.size() || data[i] == ',' || data[i] == '\n') {
                cells.emplace_back(data.data() + start, i - start);
                start = i + 1;
            }
        }
        size_t replaced = 0;
        std::string out;
        seconds = best_seconds([&] {
            replaced = 0;
            for (std::string_view cell : cells) {
                out.clear();
                size_t count = regex->replace_all(cell, out);
                if (count == core::text::Regex::failed) std::abort();
                replaced += count;
            }
        });
        detail = std::to_string(cells.size()) + " cells, " + std::to_string(replaced) + " replaced";
    } else {
        Encoding encoding;
        if (!core::text::encoding_named(argv[2], encoding)) return fail("unknown encoding");
        std::string out;
        size_t stop = 0;
        if (mode == "validate") {
            seconds = best_seconds([&] { stop = core::text::valid_prefix(encoding, data.data(), data.size(), true); });
            if (stop != data.size()) return fail("invalid input");
        } else if (mode == "decode" || mode == "encode") {
            out.reserve(data.size() * 2);
            seconds = best_seconds([&] {
                out.clear();
                stop = mode == "decode" ? core::text::decode_utf8(encoding, data, out) : core::text::encode_utf8(encoding, data, out);
            });
            if (stop != std::string::npos) return fail("input that cannot be converted");
        } else {
            return fail("unknown mode");
        }
        detail = std::to_string(out.size()) + " bytes out";
    }
    std::printf("%.0f MB/s (%.3f s for %zu bytes; %s)\n", data.size() / seconds / 1e6, seconds, data.size(), detail.c_str());
    return 0;
}
