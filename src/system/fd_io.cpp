/*
 * Loops on write() until every byte is taken, retrying after EINTR and turning a write that takes
 * nothing into EIO.
 */
#include "system/fd_io.h"

#include <cerrno>

#include <unistd.h>

namespace corvel {

int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace corvel
