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

void Platform::ExpectArchives(const char* const*, std::size_t, std::size_t) {}

void Platform::SetReadAhead(long) {}

int Platform::GiveBackMemory() {
    return -1;
}

int Platform::OnProgramThread() {
    return 0;
}

int Platform::HostFailure(std::string&, HostFailureKind&) {
    return -1;
}

// A host whose main receives the arguments in UTF-8 keeps them.
int Platform::CommandLine(int&, char**&) {
    return -1;
}

// A host whose C library reads every TZ knows every zone TZ can name.
int Platform::TimeZoneKnown() {
    return 0;
}

Platform& Host() {
    // Asked for every entry of every directory: the host's own platform is looked up
    // once, not through its guarded static each time.
    if (!installed)
        installed = &HostPlatform();
    return *installed;
}

void SetHost(Platform* platform) {
    installed = platform;
}

} // namespace tavorn
