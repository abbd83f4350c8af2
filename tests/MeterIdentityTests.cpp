// The peak meters run their followers on local copies within a block; the
// published value must still be, bit for bit, a follower fed every output
// sample in turn.

#include "EngineTestSupport.h"
#include "dsp/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace enginetest;

TEST (MeterIdentity, PublishedPeaksEqualAFollowerFedEveryOutputSample)
{
    struct Case
    {
        int numChannels;
        double sampleRate;
        bool ultra;
    };

    for (const auto c : { Case{ 2, 44100.0, false }, Case{ 2, 48000.0, true }, Case{ 1, 96000.0, false } })
    {
        SCOPED_TRACE (testing::Message()
                      << c.numChannels << " channels at " << c.sampleRate << " Hz, ultra " << c.ultra);
        auto p = makeProcessor (c.numChannels);
        setParameter (*p, ParameterIDs::ultra, c.ultra ? 1.0f : 0.0f);
        prepare (*p, c.sampleRate, 512);

        EnvelopeFollower left (static_cast<float> (c.sampleRate)), right (static_cast<float> (c.sampleRate));
        std::mt19937 random (23);
        long long position = 0;
        const auto source = sineSource (220.0, c.sampleRate, 0.6f);

        // Bursts and silences, so that the followers both attack and release,
        // in blocks of every length up to twice the prepared size.
        for (int block = 0; block < 200; ++block)
        {
            const auto n = std::uniform_int_distribution<int> (1, 1024) (random);
            const auto level = block % 10 < 3 ? 1.0f : 0.0f;
            const auto out = run (
                *p, [&] (int ch, long long i) { return level * source (ch, i); }, 1, n, position);

            for (int i = 0; i < n; ++i)
            {
                left.process (out[0][static_cast<std::size_t> (i)]);
                right.process (out[c.numChannels > 1 ? 1 : 0][static_cast<std::size_t> (i)]);
            }

            const auto publishedLeft = p->levelLeft.peak.load(), publishedRight = p->levelRight.peak.load();
            ASSERT_EQ (std::memcmp (&publishedLeft, &left.envelope, sizeof (float)), 0)
                << "block " << block << ": " << publishedLeft << " against " << left.envelope;
            ASSERT_EQ (std::memcmp (&publishedRight, &right.envelope, sizeof (float)), 0)
                << "block " << block << ": " << publishedRight << " against " << right.envelope;
        }
    }
}
