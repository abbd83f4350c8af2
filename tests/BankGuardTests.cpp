// The shipped networks on their own (the runtime, without the plug-in's
// input guard), on the two faults a listener hears first: gain reduction that
// never lets go after a loud passage, and bursts from a DC offset. The bank
// does not pass these yet, so they are not part of the ctest run; see
// training/README.md for the command.

#include "EngineTestSupport.h"
#include "dsp/ModelSlots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <vector>

namespace
{
constexpr double groupRates[] = { 44100.0, 48000.0, 96000.0 };

struct Fault
{
    int model;
    std::string scene;
    double figureDb;
};

/** Runs check over every model, four at a time, and collects what it finds. */
template <typename Check>
std::vector<Fault> acrossTheBank (Check check)
{
    const auto processor = enginetest::makeProcessor (1);
    std::vector<std::future<std::vector<Fault>>> jobs;

    for (int first = 0; first < 4; ++first)
        jobs.push_back (
            std::async (std::launch::async,
                        [&, first]
                        {
                            std::vector<Fault> found;

                            for (int m = first; m < ModelSlots::numModels; m += 4)
                            {
                                RT_LSTM model (processor->getBankModel (0, ModelSlots::slotForModel (m)));
                                check (m, model, groupRates[m / ModelSlots::modelsPerGroup], found);
                            }

                            return found;
                        }));

    std::vector<Fault> all;

    for (auto& job : jobs)
        for (auto& f : job.get())
            all.push_back (f);

    return all;
}

std::vector<float> runModel (RT_LSTM& model, const std::vector<float>& x)
{
    model.reset();
    std::vector<float> y (x.size());
    model.process (x.data(), y.data(), static_cast<int> (x.size()));
    return y;
}

double gainDb (const std::vector<float>& x, const std::vector<float>& y, std::size_t start, std::size_t count)
{
    return 20.0 * std::log10 (enginetest::rms (y, start, count) / enginetest::rms (x, start, count));
}

std::string describe (const std::vector<Fault>& faults, const char* unit)
{
    std::string text;

    for (const auto& f : faults)
        text += "model " + std::to_string (f.model) + ", " + f.scene + ": " + std::to_string (f.figureDb) +
                unit + "\n";

    return text;
}
} // namespace

/** At the model's input: 0.5 s of silence, 1.5 s of a sine at -33 dBFS, 1 s
    at -12 dBFS, then the bed again for 5 s. The teacher recovers within 1.2 s
    at every setting; the gain of the last second must be within 2 dB of the
    first bed's. */
TEST (BankGuards, GainReductionLetsGoAfterALoudSteadyPassage)
{
    const auto faults = acrossTheBank (
        [] (int m, RT_LSTM& model, double rate, std::vector<Fault>& found)
        {
            for (const auto frequency : { 100.0, 440.0, 1000.0, 3000.0 })
            {
                const auto at = [rate] (double seconds) { return static_cast<std::size_t> (seconds * rate); };
                std::vector<float> x (at (8.0));

                for (std::size_t i = at (0.5); i < x.size(); ++i)
                {
                    const auto level = i >= at (2.0) && i < at (3.0) ? -12.0 : -33.0;
                    x[i] = static_cast<float> (
                        std::pow (10.0, level / 20.0) *
                        std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / rate));
                }

                const auto y = runModel (model, x);
                const auto before = gainDb (x, y, at (1.5), at (0.5));
                const auto after = gainDb (x, y, at (7.0), at (1.0));

                if (!(std::abs (after - before) <= 2.0))
                    found.push_back (
                        { m, std::to_string (static_cast<int> (frequency)) + " Hz", after - before });
            }
        });

    EXPECT_TRUE (faults.empty()) << describe (faults, " dB against the gain before the burst");
}

/** A constant offset alone at the model's input, from -71 to -20 dBFS. After
    the plug-in's 10 Hz high-pass the teacher gives silence; the bursting
    networks give -23 to -42 dBFS there. The limit sits 20 dB above the
    strongest of the rest (near -70 dBFS, a slow ripple, not a burst), which
    the acceptance evaluation's -90 dBFS floor still counts against them. */
TEST (BankGuards, AnOffsetAloneGivesNoBursts)
{
    const auto faults = acrossTheBank (
        [] (int m, RT_LSTM& model, double rate, std::vector<Fault>& found)
        {
            const auto n = static_cast<std::size_t> (3.5 * rate);
            const auto settled = static_cast<std::size_t> (2.0 * rate);
            auto highPass = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 10.0f);

            for (double level = -71.0; level <= -20.0; level += 3.0)
            {
                const std::vector<float> x (n, static_cast<float> (std::pow (10.0, level / 20.0)));
                auto y = runModel (model, x);
                juce::dsp::IIR::Filter<float> filter (highPass);

                float peak = 0.0f;

                for (std::size_t i = 0; i < n; ++i)
                {
                    const auto v = filter.processSample (y[i]);

                    if (i >= settled)
                        peak = std::max (peak, std::abs (v));
                }

                const auto peakDb = 20.0 * std::log10 (std::max (static_cast<double> (peak), 1e-15));

                if (peakDb > -50.0)
                    found.push_back (
                        { m, std::to_string (static_cast<int> (level)) + " dBFS offset", peakDb });
            }
        });

    EXPECT_TRUE (faults.empty()) << describe (faults, " dBFS peak");
}
