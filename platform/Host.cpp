// The platform in use, and the pieces of the interface that every platform shares.
#include "platform/Platform.h"

#include "platform/PosixPlatform.h"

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
    if (installed)
        return *installed;
    static PosixPlatform posix;
    return posix;
}

void SetHost(Platform* platform) { installed = platform; }

} // namespace tavorn
