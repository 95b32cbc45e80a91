// A fixture for the library's trace in the unit suites: a file in a
// directory of the test's own, which the trace is turned on to through its
// test seam (as Q8_TRACE would at the first call) and off again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "link/trace.h"
#include "link/trace_sink.h"
#include "trace_lines.h"

namespace q8trace {

class TraceFile : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("q8trace-" + std::to_string(q8::ThreadNumber()) + "-" +
                                             std::to_string(stamp) + "-" + std::to_string(attempt));
            std::error_code error;
            if (fs::create_directory(candidate, error)) dir_ = candidate.string();
        }
        ASSERT_FALSE(dir_.empty());
        path_ = (fs::path(dir_) / "trace.log").string();
    }
    void TearDown() override {
        q8::TraceRestart(nullptr, false);
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

    // Turns the trace on to the file; `secrets` as Q8_TRACE_SECRETS=1.
    void Start(bool secrets = false) { ASSERT_TRUE(q8::TraceRestart(path_.c_str(), secrets)); }
    // Turns it off and reads what it wrote.
    std::vector<Line> Stop() {
        q8::TraceRestart(nullptr, false);
        return ReadLines(path_);
    }
    std::vector<Line> Lines() const { return ReadLines(path_); }

    std::string dir_, path_;
};

}  // namespace q8trace
