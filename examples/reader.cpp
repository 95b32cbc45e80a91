// examples/reader.cpp: the reader's status, then a contact CPU card's answer to
// reset and eight bytes of its challenge.
// Build: c++ -std=c++17 reader.cpp -lq8api   Run: ./a.out PORT (q8emu --card cpu prints it)
#include <cstdio>
#include <cstdlib>
#include <q8api.hpp>

static void print(const char* label, q8::bytes_view bytes) {
    std::printf("%s", label);
    for (std::uint8_t b : bytes) std::printf(" %02X", b);
    std::printf("\n");
}

int main(int argc, char** argv) try {
    q8::reader reader(argc > 1 ? std::atoi(argv[1]) : 1, 9600);
    const ReaderStatus status = reader.status();
    std::printf("status St0 '%c' St1 '%c' St2 %d\n", status.st0, status.st1, int(status.st2));

    const q8::activation card = reader.cpu().activate();
    print("ATR", card.atr);
    const auto challenge =
        reader.cpu().transmit(card.transmit_code, {0x00, 0x84, 0x00, 0x00, 0x08});
    print("challenge", challenge);
    reader.cpu().deactivate();
    return q8::status_word(challenge) == 0x9000 ? 0 : 1;
} catch (const q8::error& e) {
    std::fprintf(stderr, "%s\n", e.what());  // "Q8_E_PORT_UNAVAILABLE: the serial port is ..."
    return 1;
}
