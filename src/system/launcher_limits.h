// Inside the launcher: the resource limits of a program, set in the child
// between fork and exec (system calls only).
#pragma once

#include "system/launcher.h"

namespace corvel {

// Sets `limits` on the calling process and turns core dumps off.
void apply_limits(const Limits& limits);

}  // namespace corvel
