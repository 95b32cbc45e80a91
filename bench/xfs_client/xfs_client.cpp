// The C++ side of bench/xfs_bench.py: the same APDU by the library
// directly and through q8xfs, both timed from C++, so that the service's
// figure holds what the service adds and not what a Python client costs.
//   q8xfs_bench_client LIB_PORT BAUD HOST PORT PATH BLOCKS PER_BLOCK
// LIB_PORT is an emulator's port for the library; the service runs on an
// emulator of its own, paced alike.  Blocks of PER_BLOCK APDUs alternate
// between the two (library first), so that both see the machine's load
// alike; each block gives its median.  Prints, in microseconds, the
// medians of the library's and the service's blocks, the median of the
// neighbouring blocks' ratios and differences, and the median round trip
// of Common.Status (answered without the reader):
//   library US service US ratio R added US status US
#include <q8api.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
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

// The median time of `count` calls of `one`, in microseconds.
double Block(int count, const std::function<void()>& one) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        one();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    return Median(times);
}

struct Direct {
    Q8_HANDLE h = nullptr;
    uint8_t code = '3';

    Direct(int32_t port, uint32_t baud) {
        Q8_RESULT r = Q8_Connect(port, baud, 0, &h);
        uint8_t atr[64];
        uint32_t n = sizeof atr;
        if (r == Q8_OK) r = Q8_CpuActivate(h, &code, atr, &n, 0);
        Check(r, "connecting and activating the card");
    }
    ~Direct() {
        if (h) Q8_Disconnect(h);
    }
    void Apdu() {
        uint8_t out[1024];
        uint32_t m = sizeof out;
        Check(Q8_CpuTransmit(h, code, kApdu, sizeof kApdu, out, &m), "Q8_CpuTransmit");
    }
    static void Check(Q8_RESULT r, const char* what) {
        if (r == Q8_OK) return;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s: result 0x%04X", what, static_cast<unsigned>(r));
        throw std::runtime_error(buf);
    }
};

struct Service {
    asio::io_context ioc;
    beast::websocket::stream<asio::ip::tcp::socket> ws{ioc};
    beast::flat_buffer buf;
    int next = 1;

    Service(const char* host, const char* port, const char* path) {
        asio::ip::tcp::resolver resolver(ioc);
        asio::connect(ws.next_layer(), resolver.resolve(host, port));
        ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
        ws.handshake(std::string(host) + ":" + port, path);
        ws.text(true);
        Call("CardReader.ChipPower", "{\"chipPower\":\"cold\"}");
    }
    ~Service() {
        beast::error_code ignored;
        ws.close(beast::websocket::close_code::normal, ignored);
    }
    // One command, as an application sends it and reads its answers;
    // returns once its completion came.
    void Call(const char* name, const char* payload) {
        int id = next = next % 100000 + 1;
        std::string text = "{\"header\":{\"type\":\"command\",\"name\":\"" + std::string(name) +
                           "\",\"requestId\":" + std::to_string(id) +
                           ",\"version\":\"2.0\"},\"payload\":" + payload + "}";
        ws.write(asio::buffer(text));
        for (;;) {
            buf.clear();
            ws.read(buf);
            json::value m = json::parse(beast::buffers_to_string(buf.data()));
            const json::object& header = m.at("header").as_object();
            if (header.at("type") != "completion" || header.at("requestId").to_number<int>() != id)
                continue;
            if (header.at("completionCode") != "success")
                throw std::runtime_error(name + std::string(": ") + json::serialize(m));
            return;
        }
    }
};

int Compare(char** argv) {
    int blocks = std::atoi(argv[6]), per = std::atoi(argv[7]);
    Direct lib(std::atoi(argv[1]), static_cast<uint32_t>(std::atol(argv[2])));
    Service svc(argv[3], argv[4], argv[5]);
    std::string apdu =
        std::string("{\"chipProtocol\":\"chipT0\",\"chipData\":\"") + kApduBase64 + "\"}";
    std::vector<double> d, s, ratio, added;
    for (int b = 0; b < blocks; ++b) {
        d.push_back(Block(per, [&] { lib.Apdu(); }));
        s.push_back(Block(per, [&] { svc.Call("CardReader.ChipIO", apdu.c_str()); }));
        ratio.push_back(s.back() / d.back());
        added.push_back(s.back() - d.back());
    }
    double status = Block(per, [&] { svc.Call("Common.Status", "{}"); });
    std::printf("library %.1f service %.1f ratio %.4f added %.1f status %.1f\n", Median(d),
                Median(s), Median(ratio), Median(added), status);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::printf("q8xfs_bench_client %s\n", Q8API_VERSION_STRING);
        return 0;
    }
    if (argc == 8 && first != "--help") {
        try {
            return Compare(argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "q8xfs_bench_client: %s\n", e.what());
            return 1;
        }
    }
    std::fprintf(first == "--help" ? stdout : stderr,
                 "usage: q8xfs_bench_client LIB_PORT BAUD HOST PORT PATH BLOCKS PER_BLOCK\n"
                 "Times an APDU by the library on emulator port LIB_PORT against the same\n"
                 "through q8xfs at ws://HOST:PORT/PATH (on an emulator of its own), in\n"
                 "alternating blocks; run by bench/xfs_bench.py, which starts all three.\n");
    return first == "--help" ? 0 : 2;
}
