// The POSIX layer as the host's own platform.
#include "platform/posix/PosixPlatform.h"

namespace tavorn {

Platform& HostPlatform() {
    static PosixPlatform posix;
    return posix;
}

} // namespace tavorn
