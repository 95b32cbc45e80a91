// The C++ side of bench/xfs_bench.py: the same APDU by the library
// directly and through q8xfs, both timed from C++, so that the service's
// figure holds what the service adds and not what a Python client costs.
//   q8xfs_bench_client direct PORT BAUD COUNT
//   q8xfs_bench_client service HOST PORT PATH COUNT
// Prints medians in microseconds: "library US", or "chipio US status US"
// (status: Common.Status, answered without the reader).
#include <q8api.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

const uint8_t kApdu[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x51, 0x38, 0x45, 0x4D, 0x55, 0x01};
const char* kApduBase64 = "AKQEAAfwUThFTVUB";

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

int Direct(int32_t port, uint32_t baud, int count) {
    Q8_HANDLE h = nullptr;
    Q8_RESULT r = Q8_Connect(port, baud, 0, &h);
    if (r != Q8_OK) {
        std::fprintf(stderr, "q8xfs_bench_client: Q8_Connect: 0x%04X\n", r);
        return 1;
    }
    uint8_t code = '3', atr[64], out[1024];
    uint32_t n = sizeof atr;
    r = Q8_CpuActivate(h, &code, atr, &n, 0);
    std::vector<double> times;
    for (int i = 0; i < count && r == Q8_OK; ++i) {
        uint32_t m = sizeof out;
        auto t = Clock::now();
        r = Q8_CpuTransmit(h, code, kApdu, sizeof kApdu, out, &m);
        times.push_back(Us(t, Clock::now()));
    }
    Q8_Disconnect(h);
    if (r != Q8_OK) {
        std::fprintf(stderr, "q8xfs_bench_client: the APDU failed: 0x%04X\n", r);
        return 1;
    }
    std::printf("library %.1f\n", Median(times));
    return 0;
}

// One command; returns once its completion came, false unless success.
bool Call(beast::websocket::stream<asio::ip::tcp::socket>& ws, beast::flat_buffer& buf, int id,
          const char* name, const std::string& payload) {
    std::string text = "{\"header\":{\"type\":\"command\",\"name\":\"" + std::string(name) +
                       "\",\"requestId\":" + std::to_string(id) +
                       ",\"version\":\"2.0\"},\"payload\":" + payload + "}";
    ws.write(asio::buffer(text));
    for (;;) {
        buf.clear();
        ws.read(buf);
        json::value m = json::parse(beast::buffers_to_string(buf.data()));
        const json::object& header = m.at("header").as_object();
        if (header.at("type") == "completion" && header.at("requestId").to_number<int>() == id) {
            if (header.at("completionCode") == "success") return true;
            std::fprintf(stderr, "q8xfs_bench_client: %s\n", json::serialize(m).c_str());
            return false;
        }
    }
}

int Service(const char* host, const char* port, const char* path, int count) {
    asio::io_context ioc;
    asio::ip::tcp::resolver resolver(ioc);
    beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
    asio::connect(ws.next_layer(), resolver.resolve(host, port));
    ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws.handshake(std::string(host) + ":" + port, path);
    ws.text(true);
    beast::flat_buffer buf;
    if (!Call(ws, buf, 1, "CardReader.ChipPower", "{\"chipPower\":\"cold\"}")) return 1;
    std::string apdu =
        std::string("{\"chipProtocol\":\"chipT0\",\"chipData\":\"") + kApduBase64 + "\"}";
    std::vector<double> chip, status;
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        if (!Call(ws, buf, 2 + i % 1000, "CardReader.ChipIO", apdu)) return 1;
        chip.push_back(Us(t, Clock::now()));
    }
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        if (!Call(ws, buf, 2 + i % 1000, "Common.Status", "{}")) return 1;
        status.push_back(Us(t, Clock::now()));
    }
    ws.close(beast::websocket::close_code::normal);
    std::printf("chipio %.1f status %.1f\n", Median(chip), Median(status));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--version") {
        std::printf("q8xfs_bench_client %s\n", Q8API_VERSION_STRING);
        return 0;
    }
    bool help = mode == "--help";
    try {
        if (mode == "direct" && argc == 5)
            return Direct(std::atoi(argv[2]), static_cast<uint32_t>(std::atol(argv[3])),
                          std::atoi(argv[4]));
        if (mode == "service" && argc == 6)
            return Service(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "q8xfs_bench_client: %s\n", e.what());
        return 1;
    }
    std::fprintf(help ? stdout : stderr,
                 "usage: q8xfs_bench_client direct PORT BAUD COUNT\n"
                 "       q8xfs_bench_client service HOST PORT PATH COUNT\n"
                 "Times an APDU by the library, or through q8xfs (start q8xfs and q8emu\n"
                 "first); run by bench/xfs_bench.py, which starts both.\n");
    return help ? 0 : 2;
}
