// The Windows layer as the host's own platform.
#include "platform/windows/WindowsPlatform.h"

namespace tavorn {

Platform& HostPlatform() {
    static WindowsPlatform windows;
    return windows;
}

} // namespace tavorn
