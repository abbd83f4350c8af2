/*
 * Synthesises a short stereo piece of drums, bass and pads without reading any audio. The voice
 * functions each return a mono vector, which Mixer pans and adds into the output at a given time.
 * Drum hits are generated once and reused, while bass notes and chords are made afresh for each
 * bar. Snare and hats draw from one seeded generator in turn, so reordering those calls changes
 * their noise. Levels are relative until the end, when the whole mix is scaled to a fixed peak.
 */
#include "DemoSong.h"

#include <array>
#include <cmath>
#include <random>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double tempo = 96.0;
constexpr int bars = 4;
// At 96 beats per minute a beat lasts 0.625 s and a bar 2.5 s.
constexpr double beatSeconds = 60.0 / tempo;
constexpr double barSeconds = 4.0 * beatSeconds;
// Room for the last bar to ring out: its later pad starts at 7.51 s and lasts 2.7 s, ending at
// 10.21 s of the 10.5 s total.
constexpr double tailSeconds = 0.5;

// Note 69 is 440 Hz and each 12 notes double the frequency, so note 57 gives 220 Hz.
double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** Adds a mono voice into both channels with a constant-power pan. */
struct Mixer
{
    // Held by reference, so the buffer must outlive the mixer.
    juce::AudioBuffer<float>& out;
    double sampleRate;

    // Sums into what is already there, so voices may overlap and the order of calls hardly
    // matters. The start must not be negative, as it is cast to an unsigned index.
    void add (int start, const std::vector<float>& voice, float gain, float pan) const
    {
        // Maps pan from -1..1 to an angle of 0..pi/2. Centre gives pi/4 and about 0.707 on both
        // sides; the squares of the two gains add up to the same value at any pan.
        const auto angle = (pan + 1.0f) * 0.25f * static_cast<float> (pi);
        const float gains[2] = { gain * std::cos (angle), gain * std::sin (angle) };

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            auto* data = out.getWritePointer (ch);

            for (size_t i = 0; i < voice.size(); ++i)
            {
                const auto index = static_cast<size_t> (start) + i;

                // A voice that runs past the end of the buffer is cut off there.
                if (index >= static_cast<size_t> (out.getNumSamples()))
                    break;

                data[index] += gains[ch] * voice[i];
            }
        }
    }

    // Rounds down to a whole sample: 0.625 s at 44100 Hz is 27562.5 and becomes 27562.
    int at (double seconds) const { return static_cast<int> (seconds * sampleRate); }
};

std::vector<float> kick (double sr)
{
    std::vector<float> v (static_cast<size_t> (0.45 * sr));
    double phase = 0.0;

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sr;
        const auto freq = 48.0 + 110.0 * std::exp (-t * 28.0);
        // The pitch drops from 158 Hz towards 48 Hz, so phase is accumulated step by step;
        // computing it as frequency times t would bend the pitch differently.
        phase += 2.0 * pi * freq / sr;
        const auto body = std::sin (phase) * std::exp (-t * 7.0);
        const auto click = std::exp (-t * 400.0) * 0.4;
        // tanh rounds off the sum of body and click and keeps it within -1..1.
        v[i] = static_cast<float> (std::tanh (1.6 * (body + click)));
    }

    return v;
}

std::vector<float> snare (double sr, std::mt19937& rng)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> v (static_cast<size_t> (0.3 * sr));
    float lowState = 0.0f;

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sr;
        const auto n = noise (rng);
        // A one-pole low-pass follows the noise; subtracting it leaves the bright part for the
        // rattle.
        lowState += 0.35f * (n - lowState);
        const auto bright = n - lowState;
        const auto tone = std::sin (2.0 * pi * 185.0 * t) * std::exp (-t * 30.0);
        v[i] = static_cast<float> (0.8 * bright * std::exp (-t * 16.0) + 0.6 * tone);
    }

    return v;
}

// A larger decay gives a shorter hat: after 50 ms a decay of 55 leaves about 6 % of the level, 14
// about 50 %.
std::vector<float> hat (double sr, std::mt19937& rng, double decay)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> v (static_cast<size_t> (0.12 * sr));
    float previous = 0.0f;

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sr;
        const auto n = noise (rng);
        // The difference between neighbouring samples weakens the lows. It can reach 2 in size,
        // which the factor 0.5 below brings back to 1.
        const auto high = n - previous;
        previous = n;
        v[i] = static_cast<float> (0.5 * high * std::exp (-t * decay));
    }

    return v;
}

/** A saw through a one-pole low-pass whose cutoff falls after the attack. */
std::vector<float> bass (double sr, int note, double seconds)
{
    std::vector<float> v (static_cast<size_t> (seconds * sr));
    const auto freq = midiToHz (note);
    double phase = 0.0;
    float state = 0.0f;

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sr;
        phase += freq / sr;
        phase -= std::floor (phase);
        const auto saw = 2.0 * phase - 1.0;
        const auto cutoff = 180.0 + 1400.0 * std::exp (-t * 9.0);
        // Recomputed per sample because the cutoff moves. The exponential form stays between 0 and
        // 1, which keeps the filter stable: 1580 Hz at 44100 Hz gives about 0.20.
        const auto a = static_cast<float> (1.0 - std::exp (-2.0 * pi * cutoff / sr));
        state += a * (static_cast<float> (saw) - state);
        // Rises over 5 ms and fades over the last 1/60 s, so that a note neither starts nor stops
        // with a click.
        const auto env =
            std::min (1.0, t * 200.0) * std::exp (-t * 1.5) * std::min (1.0, (seconds - t) * 60.0);
        v[i] = static_cast<float> (std::tanh (2.0 * state) * env);
    }

    return v;
}

/** Three detuned saws per note, slow attack, gentle low-pass: a warm pad. */
std::vector<float> chord (double sr, const std::array<int, 4>& notes, double seconds, float width)
{
    std::vector<float> v (static_cast<size_t> (seconds * sr));
    // One phase per oscillator, four notes times three saws, indexed as n * 3 + d; changing either
    // count means changing this size and the divisor 12 below.
    std::array<double, 12> phases{};
    const std::array<double, 3> detune{ -0.09, 0.0, 0.11 };
    float state1 = 0.0f, state2 = 0.0f;
    const auto a = static_cast<float> (1.0 - std::exp (-2.0 * pi * 2200.0 / sr));

    for (size_t i = 0; i < v.size(); ++i)
    {
        const auto t = static_cast<double> (i) / sr;
        double sum = 0.0;

        for (size_t n = 0; n < notes.size(); ++n)
        {
            for (size_t d = 0; d < detune.size(); ++d)
            {
                auto& phase = phases[n * 3 + d];
                // Detune is in semitones and scaled by width: 0.11 is 11 cents at width 1 and
                // about 19 cents at 1.7.
                phase += midiToHz (notes[n]) * std::pow (2.0, (detune[d] * width) / 12.0) / sr;
                phase -= std::floor (phase);
                sum += 2.0 * phase - 1.0;
            }
        }

        state1 += a * (static_cast<float> (sum / 12.0) - state1);
        state2 += a * (state1 - state2);
        // A 2.7 s chord is at full level from 0.35 s to 2.45 s, then fades while the next bar's
        // chord rises.
        const auto env = std::min (1.0, t / 0.35) * std::min (1.0, (seconds - t) / 0.25);
        v[i] = static_cast<float> (state2 * env);
    }

    return v;
}
} // namespace

juce::AudioBuffer<float> DemoSong::render (double sampleRate)
{
    const auto totalSeconds = bars * barSeconds + tailSeconds;
    juce::AudioBuffer<float> out (2, static_cast<int> (totalSeconds * sampleRate));
    // Needed because the mixer adds to the existing samples, which start out uninitialised.
    out.clear();

    Mixer mix{ out, sampleRate };
    std::mt19937 rng (20261220u);

    const auto kickVoice = kick (sampleRate);
    const auto snareVoice = snare (sampleRate, rng);
    const auto closedHat = hat (sampleRate, rng, 55.0);
    const auto openHat = hat (sampleRate, rng, 14.0);

    // Am - F - C - G, voiced around middle C; the bass follows the roots.
    const std::array<std::array<int, 4>, bars> chords{ {
        { 57, 60, 64, 69 },
        { 53, 57, 60, 65 },
        { 55, 60, 64, 67 },
        { 55, 59, 62, 67 },
    } };
    const std::array<int, bars> roots{ 33, 29, 36, 31 };
    const std::array<double, 8> bassRhythm{ 0.0, 0.75, 1.5, 2.0, 2.5, 3.0, 3.25, 3.5 };

    for (int bar = 0; bar < bars; ++bar)
    {
        const auto barStart = bar * barSeconds;
        const auto index = static_cast<size_t> (bar);

        // The same chord is added twice, the second 10 ms later, detuned wider and panned to the
        // other side, which spreads the pad across the stereo field.
        mix.add (mix.at (barStart), chord (sampleRate, chords[index], barSeconds + 0.2, 1.0f), 0.22f, -0.35f);
        mix.add (mix.at (barStart + 0.01), chord (sampleRate, chords[index], barSeconds + 0.2, 1.7f), 0.18f,
                 0.4f);

        for (size_t step = 0; step < bassRhythm.size(); ++step)
        {
            // Each note lasts until the next onset, the last one until beat 4. The first spans
            // 0.75 beats, and the factor 0.92 shortens it to about 0.43 s, leaving a small gap.
            const auto length =
                (step + 1 < bassRhythm.size() ? bassRhythm[step + 1] : 4.0) - bassRhythm[step];
            // Raises the fourth and eighth notes of the bar by an octave.
            const auto octave = (step % 4 == 3) ? 12 : 0;
            mix.add (mix.at (barStart + bassRhythm[step] * beatSeconds),
                     bass (sampleRate, roots[index] + octave, length * beatSeconds * 0.92), 0.42f, 0.0f);
        }

        for (int beat = 0; beat < 4; ++beat)
        {
            const auto beatStart = barStart + beat * beatSeconds;

            if (beat == 0 || beat == 2)
                mix.add (mix.at (beatStart), kickVoice, 0.85f, 0.0f);

            // An extra, softer kick in the second and fourth bars, three quarters of a beat after
            // the third beat.
            if (beat == 2 && bar % 2 == 1)
                mix.add (mix.at (beatStart + 0.75 * beatSeconds), kickVoice, 0.6f, 0.0f);

            if (beat == 1 || beat == 3)
                mix.add (mix.at (beatStart), snareVoice, 0.55f, 0.08f);

            for (int eighth = 0; eighth < 2; ++eighth)
            {
                const bool open = (beat == 3 && eighth == 1);
                mix.add (mix.at (beatStart + eighth * 0.5 * beatSeconds), open ? openHat : closedHat,
                         eighth == 0 ? 0.32f : 0.22f, 0.45f);
            }
        }
    }

    // Leave headroom: peak at -3 dBFS.
    const auto peak = out.getMagnitude (0, out.getNumSamples());

    // Skips a silent mix, which would divide by zero. The peak is taken over both channels and one
    // gain applied to both, so the stereo balance stays: a peak of 1.4 gives a gain of about 0.51.
    if (peak > 0.0f)
        out.applyGain (juce::Decibels::decibelsToGain (-3.0f) / peak);

    return out;
}
