/*
 * Helpers for facade tests. ReceivedEvent records the last event a callback saw; gtest compares it
 * field by field and prints it through PrintTo. RecordEvent is a callback that fills such a
 * record, and StatusEntry builds a device status entry.
 */
#pragma once
// Small helpers shared by the facade's tests.

#include <cstring>
#include <ostream>

#include "veneer/veneer.h"

// What the application's event callback last received.
struct ReceivedEvent {
    // Each call adds one here, so a test can tell a single event from several. The other fields
    // start at -1 or null, showing that nothing arrived.
    int calls = 0;
    int kind = -1;
    int resultClass = -1;
    int code = -1;
    VigilEventInfo* info = nullptr;
    void* user = nullptr;

    bool operator==(const ReceivedEvent& o) const {
        return calls == o.calls && kind == o.kind && resultClass == o.resultClass &&
               code == o.code && info == o.info && user == o.user;
    }
};

inline void PrintTo(const ReceivedEvent& r, std::ostream* os) {
    *os << "{calls " << r.calls << ", kind " << r.kind << ", class " << r.resultClass << ", code "
        << r.code << ", info " << r.info << ", user " << r.user << "}";
}

// A VeneerEventCallback whose user pointer is a ReceivedEvent.
inline void RecordEvent(int kind, int resultClass, int code, VigilEventInfo* info, void* user) {
    ReceivedEvent* r = static_cast<ReceivedEvent*>(user);
    ++r->calls;
    r->kind = kind;
    r->resultClass = resultClass;
    r->code = code;
    r->info = info;
    // user is stored too, so a test can check that the callback received the same record it
    // registered.
    r->user = user;
}

inline DeviceStatusEntry StatusEntry(int kind, const char* id, int status = 0) {
    DeviceStatusEntry e{};
    e.kind = kind;
    // An id shorter than e.id is zero-padded to the end of the field.
    std::strncpy(e.id, id, sizeof e.id);
    e.status = status;
    return e;
}
