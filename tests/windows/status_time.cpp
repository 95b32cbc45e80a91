// Times single status transactions through the public interface, the same
// source for Windows (under Wine) and Linux, so the two can be set side by
// side.  Uses Q8_GetCRStatus when the reader answers it, else the connect
// command (Q8_Initialize with mode '3'), which every reader answers.
//   usage: q8_status_time PORT [COUNT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "q8api.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [COUNT]\n", argv[0]);
        return 2;
    }
    const int32_t port = std::atoi(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 200;
    Q8_HANDLE handle = nullptr;
    const Q8_RESULT connected = Q8_Connect(port, 115200, 0, &handle);
    if (connected != Q8_OK) {
        std::printf("Q8_Connect(%d) failed: 0x%04X\n", static_cast<int>(port), connected);
        return 1;
    }
    ReaderStatus status;
    const bool statusAnswered = Q8_GetCRStatus(handle, &status) == Q8_OK;
    auto transaction = [&] {
        return statusAnswered ? Q8_GetCRStatus(handle, &status)
                              : Q8_Initialize(handle, '3', 0, nullptr, nullptr);
    };
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Q8_RESULT r = transaction();
        const auto took = std::chrono::steady_clock::now() - start;
        if (r != Q8_OK) {
            std::printf("transaction %d failed: 0x%04X\n", i, r);
            Q8_Disconnect(handle);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    Q8_Disconnect(handle);
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("%s: %d transactions, median %.2f ms, mean %.2f ms, min %.2f ms, max %.2f ms\n",
                statusAnswered ? "Q8_GetCRStatus" : "connect command (Q8_Initialize '3')", count,
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.front(), ms.back());
    return 0;
}
