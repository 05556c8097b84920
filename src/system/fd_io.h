// Writing to an open descriptor.
#pragma once

#include <cstddef>

namespace corvel {

// Writes all `size` bytes of `data` to `fd`, going on after a signal or a
// short write. 0, or the errno value of the write that failed (EIO when the
// system takes nothing and names no error).
int write_all(int fd, const char* data, std::size_t size);

}  // namespace corvel
