#include "LevelPlot.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (ModelGainTrace, BlocksAreSharedOutAmongTheWindowsTheyCover)
{
    // Windows of 100 samples over 250: the last window is short.
    LevelPlot::ModelGain trace (100, 250);

    trace.addBlock (0.1f, 0.05f, 150); // all of window 0, half of window 1
    trace.addBlock (0.1f, 0.1f, 50);   // the other half of window 1
    trace.addBlock (0.0f, 0.0f, 30);   // window 2: silent input, then
    trace.addBlock (0.1f, 0.2f, 100);  // 20 samples before the end, the rest ignored

    const auto gains = trace.gainDb();
    ASSERT_EQ (gains.size(), 3u);
    EXPECT_NEAR (gains[0], -6.02f, 0.01f);
    // Half the window at -6 dB and half at 0 dB, averaged as energy.
    EXPECT_NEAR (gains[1], 10.0f * std::log10 (0.5f * (0.25f + 1.0f)), 0.01f);
    EXPECT_NEAR (gains[2], 6.02f, 0.01f);
}

TEST (ModelGainTrace, WindowsWithoutInputHaveNoGainAndQuantilesSkipThem)
{
    LevelPlot::ModelGain trace (10, 40);
    const float levels[][2] = { { 0.0f, 0.3f }, { 0.5f, 0.25f }, { 0.5f, 0.5f }, { 0.5f, 1.0f } };

    for (const auto& [in, out] : levels)
        trace.addBlock (in, out, 10);

    const auto gains = trace.gainDb();
    EXPECT_TRUE (std::isnan (gains[0]));
    EXPECT_NEAR (LevelPlot::gainQuantile (gains, 0.0), -6.02f, 0.01f);
    EXPECT_NEAR (LevelPlot::gainQuantile (gains, 0.5), 0.0f, 0.01f);
    EXPECT_NEAR (LevelPlot::gainQuantile (gains, 1.0), 6.02f, 0.01f);
    EXPECT_TRUE (std::isnan (LevelPlot::gainQuantile ({}, 0.5)));
}
