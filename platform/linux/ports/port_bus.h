// The ISA bus behind port_in and port_out of pc.h. One backend at a time
// answers every access: the card PXB7342_CARD names, opened when the program
// starts (before main, so that every failure is one line on standard error
// and exit status 2 while the terminal is still untouched), or a recorder in
// unit tests (recording_bus.h).
#pragma once

#include "card_selection.h"

#include <cstdint>

struct PortBackend {
    uint8_t (*read)(uint16_t port);
    void (*write)(uint16_t port, uint8_t value);
};

// Nothing on the bus: reads give 0xFF, writes go nowhere.
PortBackend empty_port_backend();

// Puts a backend on the bus; returns the one it replaces.
PortBackend install_port_backend(PortBackend backend);

// Opens the selected card and puts it on the bus. Throws std::exception
// whose what() is one line.
void open_card_on_bus(const CardSelection& selection);

// Whether the program opens the PXB7342_CARD card at start. The library's
// own definition is weak and says yes; the recording bus's says no, so a unit
// test starts on the empty bus and reads no environment variable.
bool port_bus_opens_card_at_start();
