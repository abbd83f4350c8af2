#pragma once

#include <cstddef>

namespace StateBytes
{
/** True when the bytes start with one well-formed value tree in the framework's
    binary stream format, every count and length lying inside the data. The
    framework's own reader trusts the counts it finds, so without this check a
    damaged block could make it reserve gigabytes or read past the data.

    With requiredType, the tree's type must be that name; with wholeBlock,
    nothing may follow the tree. */
bool isWellFormedTree (const void* data, size_t numBytes, const char* requiredType, bool wholeBlock);
} // namespace StateBytes
