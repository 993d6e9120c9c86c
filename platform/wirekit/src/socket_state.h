#pragma once

// What the kernel tells of the bytes a connection has sent: how many the
// client's side has acknowledged, and how many still wait for it. Apart
// from the Asio code, since the kernel's own TCP header does not mix with
// the C library's.

#include <cstdint>

namespace wirekit {

struct SentBytes {
    std::uint64_t acknowledged = 0;  // since the connection began
    std::uint64_t waiting = 0;       // not sent yet, or sent and not acknowledged
};

// False when the socket tells neither (not a TCP socket, an old kernel).
bool ReadSentBytes(int fd, SentBytes* out);

}  // namespace wirekit
