// The reader configuration's DEVICENAME: the device path (a link such as
// /dev/serial/by-id/... included), then optional fields separated by ':'
//   /dev/ttyUSB0:115200:sams=2:address=0x15:position=keep:insertion=permit
// read from the right, so that a path holding ':' itself (the by-path links)
// stays whole.
#pragma once

#include <cstdint>
#include <string>

namespace q8pcsc {

struct LineOptions {
    std::string path;
    uint32_t baud = 9600;
    uint8_t address = 0;
    int sams = 4;              // SAM slots offered after the two card slots
    bool autoPosition = true;  // take an arriving contactless card to the antenna
    // Permit insertion each time the line is opened (:insertion=permit).  Off
    // by default: pcscd starts on demand and exits when idle, so the line is
    // opened often, and an application's refusal of insertion must outlive
    // the restart.
    bool permitAtOpen = false;
};

// False with a message for a field that names no option or a value out of
// range.
bool ParseDeviceName(const std::string& text, LineOptions& out, std::string& error);

// The library's port number of a device path, links followed: false when the
// path does not exist, or resolves to a device outside the library's port
// scheme (ttyS, ttyUSB, ttyACM, pts).
bool PortOfDevice(const std::string& path, int32_t& port, std::string& error);

}  // namespace q8pcsc
