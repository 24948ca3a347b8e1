// The platform in use, and the pieces of the interface that every platform shares.
#include "platform/Platform.h"

namespace tavorn {

namespace {
Platform* installed = nullptr;
} // namespace

FindRecord::FindRecord() = default;
FindRecord::~FindRecord() {
    // A record still searching belongs to a level of the platform in use.
    if (state)
        Host().FindClose(*this);
}

Platform::~Platform() = default;

Platform& Host() {
    return installed ? *installed : HostPlatform();
}

void SetHost(Platform* platform) { installed = platform; }

} // namespace tavorn
