// The buffers one thread's directory reads keep from one read to the next.
#pragma once

#include "names/FallibleArray.h"
#include "names/ShortNames.h"
#include "platform/posix/ListedEntry.h"
#include "platform/posix/ListingSort.h"
#include "platform/posix/RawEntries.h"

namespace tavorn {

// The scratch of one thread's reads, kept for the next.
struct ListingScratch {
    ListingScratch() = default;
    ~ListingScratch() { DeleteAliasTables(tables); }
    ListingScratch(const ListingScratch&) = delete;
    ListingScratch& operator=(const ListingScratch&) = delete;
    ReadBuffer buffer; // made at the first read
    SortScratch sort;
    FallibleArray<AliasText> aliases;
    NameStore orderedNames;        // the store being made in name order
    AliasTables* tables = nullptr; // its own alias tables, else the thread's
};

} // namespace tavorn
