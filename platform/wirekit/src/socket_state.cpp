/*
 * Asks the kernel how many bytes a TCP socket's peer has acknowledged and how many still wait in
 * its send queue.
 */
#include "socket_state.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace wirekit {

bool ReadSentBytes(int fd, SentBytes* out)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    // A shorter tcp_info from an older kernel lacks tcpi_bytes_acked, so that counts as failure.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return false;
    }
    int waiting = 0;
    if (ioctl(fd, SIOCOUTQ, &waiting) != 0 || waiting < 0) {
        return false;
    }
    out->acknowledged = info.tcpi_bytes_acked;
    out->waiting = static_cast<std::uint64_t>(waiting);
    return true;
}

}  // namespace wirekit
