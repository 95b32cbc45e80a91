/*
 * Turns a configured device name into line settings and a device path into the library's port
 * number. The name is peeled field by field from its right end, each field changing a local set of
 * defaults, until what remains is the path. Resolving that path is a separate step, so a name can
 * parse although its device is absent.
 */
#include "device_name.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "link/posix/port_numbers.h"

namespace q8pcsc {

namespace {

// Decimal, or hexadecimal after 0x.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& out) {
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and refused at
    // the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtoul would itself skip a leading space and accept a sign, turning "-1" into a huge value.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

bool IsDigits(const std::string& s) {
    // Nine digits are at most 999999999, which fits the 32-bit baud rate without an overflow
    // check.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseChoice(const std::string& value, const char* yes, const char* no, bool& out) {
    if (value == yes) return out = true, true;
    if (value == no) return out = false, true;
    return false;
}

bool ApplyOption(const std::string& field, LineOptions& o, std::string& error) {
    const size_t eq = field.find('=');
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    unsigned long n = 0;
    bool ok = false;
    if (key == "sams") {
        ok = ParseUnsigned(value, 4, n);
        // After a failed parse n is still 0; the caller then drops the whole set of options.
        o.sams = static_cast<int>(n);
    } else if (key == "address") {
        ok = ParseUnsigned(value, 0xFF, n);
        o.address = static_cast<uint8_t>(n);
    } else if (key == "position") {
        ok = ParseChoice(value, "auto", "keep", o.autoPosition);
    } else if (key == "insertion") {
        ok = ParseChoice(value, "permit", "keep", o.permitAtOpen);
    } else {
        error = "unknown option '" + key + "' (options: sams=0..4, address=0..255, " +
                "position=auto|keep, insertion=permit|keep)";
        return false;
    }
    if (!ok) error = "bad value in '" + field + "'";
    return ok;
}

}  // namespace

bool ParseDeviceName(const std::string& text, LineOptions& out, std::string& error) {
    LineOptions o;
    std::string rest = text;
    bool haveBaud = false;
    // With "/dev/a:1:9600:sams=2" the loop takes sams=2, then 9600 as the baud rate; the 1 is a
    // second number, so it stops and the path is "/dev/a:1".
    for (size_t colon; (colon = rest.rfind(':')) != std::string::npos;) {
        const std::string field = rest.substr(colon + 1);
        if (field.find('=') != std::string::npos) {
            if (!ApplyOption(field, o, error)) return false;
        } else if (IsDigits(field) && !haveBaud) {
            o.baud = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
            if (o.baud == 0) return error = "baud rate 0", false;
            haveBaud = true;
        } else {
            break;  // part of the path
        }
        rest.erase(colon);
    }
    if (rest.empty()) return error = "no device path", false;
    o.path = rest;
    // The caller's options change only here, once every field has been accepted.
    out = o;
    return true;
}

bool PortOfDevice(const std::string& path, int32_t& port, std::string& error) {
    // Given a null buffer, realpath allocates the result, which must be freed once copied.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string device = real;
    std::free(real);
    // The library opens devices by port number, by the one table that its
    // POSIX backend, q8ctl and q8emu number devices by.
    if (q8::DevicePathToPort(device.c_str(), port)) return true;
    error = path + " is " + device +
            ", which q8api cannot open: it reaches /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and "
            "/dev/pts/*";
    return false;
}

}  // namespace q8pcsc
