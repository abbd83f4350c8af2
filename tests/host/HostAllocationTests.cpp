// The audio thread's allocations through each wrapper, with the built plug-ins
// loaded as a DAW loads them: every process call, parameter changes and a
// model switch included, is counted on the calling thread.

#include "../AllocationCounter.h"
#include "PluginLoading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <link.h>

namespace
{
using namespace hosting;

/** What a wrapper is known to allocate in each process call; it is not the
    plug-in's code, and anything beyond it is a fault. */
struct KnownAllocation
{
    long perCall = 0;
    std::size_t largestBytes = 0;
};

KnownAllocation knownWrapperAllocation ([[maybe_unused]] const juce::String& formatName,
                                        [[maybe_unused]] int numChannels)
{
#if JUCE_VERSION < 0x070006
    // JUCE 7.0.5's VST3 wrapper copies the input bus's channel mapping, a
    // vector of one int per channel, for every block (ClientBufferMapperData::
    // setUpInputChannels takes it by value); 7.0.6 takes a reference.
    if (formatName == "VST3")
        return { 1, static_cast<std::size_t> (numChannels) * sizeof (int) };
#endif
    return {};
}

/** The code of this program: JUCE's hosting side, which allocates on its
    first process calls, is not what is measured. */
std::pair<const void*, const void*> ownCode()
{
    std::pair<const char*, const char*> range{ nullptr, nullptr };

    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            auto& found = *static_cast<std::pair<const char*, const char*>*> (data);

            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];

                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
                    continue;

                const auto* begin = reinterpret_cast<const char*> (info->dlpi_addr + segment.p_vaddr);
                const auto* end = begin + segment.p_memsz;
                found.first = found.first == nullptr ? begin : std::min (found.first, begin);
                found.second = std::max (found.second, end);
            }

            return 1; // the program itself comes first
        },
        &range);

    return range;
}

class HostAllocations : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto [begin, end] = ownCode();
        ASSERT_NE (begin, nullptr);
        allocationcounter::ignoreCallersIn (begin, end);
    }

    void TearDown() override { allocationcounter::ignoreCallersIn (nullptr, nullptr); }
};
} // namespace

TEST_P (HostAllocations, ProcessCallsAllocateNothingButTheWrappersKnownCopy)
{
    const auto& format = GetParam();
    constexpr double rate = 48000.0;
    constexpr int prepared = 512;

    // An LV2 bundle declares stereo ports only; LV2 hosts never run it mono.
    const auto lv2 = juce::String (format.name) == "LV2";

    for (const auto channels : { 2, 1 })
    {
        if (lv2 && channels != 2)
            continue;

        auto plugin = instantiate (format, rate, prepared);
        ASSERT_NE (plugin, nullptr) << "could not load " << format.identifier;

        auto layout = plugin->getBusesLayout();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.getMainInputChannelSet() = set;
        layout.getMainOutputChannelSet() = set;
        ASSERT_TRUE (plugin->setBusesLayout (layout)) << channels << " channels";

        plugin->setPlayConfigDetails (channels, channels, rate, prepared);
        plugin->prepareToPlay (rate, prepared);
        dispatchPendingMessages (50);

        const auto known = knownWrapperAllocation (format.name, channels);
        auto* drive = findByName (*plugin, "Drive");
        auto* ultra = findByName (*plugin, "Ultra Mode");
        ASSERT_TRUE (drive != nullptr && ultra != nullptr);

        juce::AudioBuffer<float> buffer (channels, prepared);
        juce::MidiBuffer midi;
        long calls = 0, allocations = 0, releases = 0;
        std::size_t largest = 0;
        juce::int64 position = 0;

        // Full, short and odd blocks; every few blocks the host moves a
        // control, and once the model pair changes.
        for (const auto blockSize : { prepared, 64, 37, 1 })
        {
            for (int b = 0; b < 120; ++b)
            {
                if (b % 8 == 0)
                    drive->setValueNotifyingHost (static_cast<float> (b % 64) / 64.0f);

                if (b == 60)
                    ultra->setValueNotifyingHost (ultra->getValue() < 0.5f ? 1.0f : 0.0f);

                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, 0, blockSize);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (
                            ch, i,
                            0.3f * static_cast<float> (std::sin (0.02 * static_cast<double> (position + i))));

                allocationcounter::Counts counts;

                {
                    allocationcounter::Scope scope;
                    plugin->processBlock (block, midi);
                    counts = scope.counts();
                }

                position += blockSize;
                ++calls;
                allocations += counts.allocations;
                releases += counts.releases;
                largest = std::max (largest, counts.largestAllocation);

                ASSERT_LE (counts.allocations, known.perCall)
                    << format.name << ", " << channels << " ch, block " << blockSize << ", call " << b << ": "
                    << counts.allocations << " allocations, the largest " << counts.largestAllocation
                    << " bytes";
                ASSERT_LE (counts.largestAllocation, known.largestBytes)
                    << format.name << ", " << channels << " ch, block " << blockSize << ", call " << b;
                ASSERT_LE (counts.releases, known.perCall)
                    << format.name << ", " << channels << " ch, block " << blockSize << ", call " << b;
            }
        }

        plugin->releaseResources();
        std::cout << format.name << ", " << channels << " ch: " << calls << " process calls, " << allocations
                  << " allocations (the largest " << largest << " bytes), " << releases << " releases\n";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostAllocations, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });
