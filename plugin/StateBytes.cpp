#include "StateBytes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace
{
/** Walks the framework's binary value-tree format without building anything,
    checking every count and length against the bytes that are actually there.
    The framework's own reader trusts the counts it finds, so a damaged or
    foreign file could make it reserve gigabytes or read far past the data. */
class TreeBytesChecker
{
public:
    TreeBytesChecker (const void* data, size_t numBytes)
        : bytes (static_cast<const uint8_t*> (data))
        , end (numBytes)
    {
    }

    bool check (const char* requiredType, bool wholeBlock)
    {
        const auto type = readString();

        if (!type.has_value() || (requiredType != nullptr && *type != requiredType))
            return false;

        return readTreeBody (0) && (!wholeBlock || position == end);
    }

private:
    static constexpr int maxDepth = 16;
    static constexpr size_t minPropertyBytes = 3; // name, terminator, an empty value
    static constexpr size_t minChildBytes = 4;    // type, terminator, two zero counts

    size_t remaining() const noexcept { return end - position; }

    /** UTF-8 that the framework writes back byte for byte. Its validity test
        lets overlong forms through, and for those the writer counts fewer
        bytes than it copies and drops the terminator: a state taken once
        would then save as a stream that no longer parses. */
    static bool isValidText (const uint8_t* text, size_t numBytes)
    {
        const auto* chars = reinterpret_cast<const char*> (text);

        // A string value's payload carries its own terminator.
        while (numBytes > 0 && chars[numBytes - 1] == 0)
            --numBytes;

        if (!juce::CharPointer_UTF8::isValidString (chars, static_cast<int> (numBytes)))
            return false;

        const auto decoded = juce::String::fromUTF8 (chars, static_cast<int> (numBytes));
        return decoded.getNumBytesAsUTF8() == numBytes &&
               std::memcmp (decoded.toRawUTF8(), chars, numBytes) == 0;
    }

    /** A non-empty, terminated UTF-8 string such as a type or property name. */
    std::optional<std::string_view> readString()
    {
        const auto* start = bytes + position;
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (start, 0, remaining()));

        if (terminator == nullptr || terminator == start)
            return std::nullopt;

        const auto length = static_cast<size_t> (terminator - start);

        if (!isValidText (start, length))
            return std::nullopt;

        position += length + 1;
        return std::string_view (reinterpret_cast<const char*> (start), length);
    }

    /** A non-negative count or size as written by writeCompressedInt. */
    std::optional<size_t> readCount()
    {
        if (remaining() < 1)
            return std::nullopt;

        const auto sizeByte = bytes[position++];

        if (sizeByte == 0)
            return size_t{ 0 };

        const auto numBytes = static_cast<size_t> (sizeByte & 0x7f);

        if ((sizeByte & 0x80) != 0 || numBytes > 4 || numBytes > remaining())
            return std::nullopt;

        uint32_t value = 0;

        for (size_t i = 0; i < numBytes; ++i)
            value |= static_cast<uint32_t> (bytes[position + i]) << (8 * i);

        position += numBytes;

        if (value > static_cast<uint32_t> (std::numeric_limits<int>::max()))
            return std::nullopt;

        return static_cast<size_t> (value);
    }

    bool readTreeBody (int depth)
    {
        if (depth > maxDepth)
            return false;

        const auto numProperties = readCount();

        if (!numProperties.has_value() || *numProperties > remaining() / minPropertyBytes)
            return false;

        for (size_t i = 0; i < *numProperties; ++i)
            if (!readString().has_value() || !readValue (end, depth))
                return false;

        const auto numChildren = readCount();

        if (!numChildren.has_value() || *numChildren > remaining() / minChildBytes)
            return false;

        for (size_t i = 0; i < *numChildren; ++i)
            if (!readString().has_value() || !readTreeBody (depth + 1))
                return false;

        return true;
    }

    /** One juce::var, which must end at or before `limit`. */
    bool readValue (size_t limit, int depth)
    {
        const auto savedEnd = end;
        end = limit;
        const auto ok = readValueWithin (depth);
        end = savedEnd;
        return ok;
    }

    bool readValueWithin (int depth)
    {
        enum Marker : uint8_t
        {
            intMarker = 1,
            trueMarker = 2,
            falseMarker = 3,
            doubleMarker = 4,
            stringMarker = 5,
            int64Marker = 6,
            arrayMarker = 7,
            binaryMarker = 8,
            undefinedMarker = 9
        };

        const auto numBytes = readCount();

        if (!numBytes.has_value() || *numBytes > remaining())
            return false;

        if (*numBytes == 0)
            return true;

        const auto marker = bytes[position];
        const auto payload = *numBytes - 1;
        const auto valueEnd = position + *numBytes;
        ++position;

        switch (marker)
        {
            case intMarker:
                if (payload != 4)
                    return false;
                break;

            case int64Marker:
            case doubleMarker:
                if (payload != 8)
                    return false;
                break;

            case trueMarker:
            case falseMarker:
            case undefinedMarker:
                if (payload != 0)
                    return false;
                break;

            case stringMarker:
                if (!isValidText (bytes + position, payload))
                    return false;
                break;

            case binaryMarker:
                break;

            case arrayMarker:
            {
                if (depth >= maxDepth)
                    return false;

                const auto savedEnd = end;
                end = valueEnd;
                const auto count = readCount();
                auto ok = count.has_value() && *count <= remaining();

                for (size_t i = 0; ok && i < *count; ++i)
                    ok = readValue (valueEnd, depth + 1);

                ok = ok && position == valueEnd;
                end = savedEnd;
                return ok;
            }

            default:
                return false;
        }

        position = valueEnd;
        return true;
    }

    const uint8_t* bytes;
    size_t end;
    size_t position = 0;
};
} // namespace

bool StateBytes::isWellFormedTree (const void* data, size_t numBytes, const char* requiredType,
                                   bool wholeBlock)
{
    if (data == nullptr || numBytes == 0)
        return false;

    return TreeBytesChecker (data, numBytes).check (requiredType, wholeBlock);
}
