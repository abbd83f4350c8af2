#pragma once

#include "lstm/LstmKernels.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** One trained saturation model for one audio channel: a one-layer LSTM of 40
    units and a linear output, run sample by sample with the input added back
    to the network's output.

    The object has a one-input network, used by the plain process call, and a
    two-input network, used by the conditioned call. A model file fills the
    network its "input_size" names; the other stays at zero weights and passes
    audio through unchanged. Only the loaded network owns memory: its weights
    live in an immutable block that copies of the object share, while the
    recurrent state belongs to each object.
*/
class RT_LSTM
{
public:
    /** Input count 1, zero weights, zero state: passes audio through. */
    RT_LSTM() noexcept;

    /** Copies share the loaded weights and take a copy of the state. */
    RT_LSTM (const RT_LSTM&);
    RT_LSTM& operator= (const RT_LSTM&);

    /** Reads a model file (the PyTorch state dictionary of the network plus a
        "model_data" header). Throws the JSON library's exceptions on malformed
        text, missing keys, wrong types or shapes; the object is then back in its
        constructed state. A file whose input count is not 1, 2 or 3 stores that
        count and leaves the weights as they were. The recurrent state is kept.
    */
    void load_json (const juce::MemoryBlock& fileData);
    void load_json (const void* data, std::size_t numBytes);

    /** Clears the recurrent state of the network that input_size selects. */
    void reset() noexcept;

    /** Runs the one-input network; input may equal output. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Runs the two-input network with the conditioning value, ramped linearly
        over the block from the previous call's value; input may equal output. */
    void process (const float* input, float condition, float* output, int numSamples) noexcept;

    /** Both channels, one step at a time, reading the weights once per step for
        the two of them. Only valid when left.hasSameWeights (right); runs the
        one-input network like the plain process call. */
    static void processStereo (RT_LSTM& left, RT_LSTM& right, const float* inLeft, float* outLeft,
                               const float* inRight, float* outRight, int numSamples) noexcept;

    /** True when both objects run bitwise identical one-input or two-input
        weights (or both none). Cheap when they share one block, as copies do;
        otherwise it compares the weights. */
    bool hasSameWeights (const RT_LSTM& other) const noexcept;

    /** Chooses the step kernels; every object starts with the fastest set the
        processor runs. For comparisons in tests and benchmarks. */
    void setKernels (const zandek::lstm::KernelSet& kernelsToUse) noexcept { kernels = &kernelsToUse; }
    const zandek::lstm::KernelSet& getKernels() const noexcept { return *kernels; }

    /** Bytes of weight memory this object refers to (shared with its copies). */
    std::size_t getWeightBytes() const noexcept { return weights != nullptr ? weights->allocatedBytes() : 0; }

    int input_size = 1;
    float cond_prev = 0.0f, cond_step = 0.0f;
    bool cond_ramping = false;

private:
    using WeightPointer = std::shared_ptr<const zandek::lstm::WeightBlock>;

    const zandek::lstm::WeightBlock* networkWithInputs (int inputs) const noexcept;
    void clearState() noexcept;
    void recoverFromNonFiniteState() noexcept;
    void restoreConstructedState() noexcept;

    WeightPointer weights;
    const zandek::lstm::KernelSet* kernels;
    zandek::lstm::State state;

    JUCE_LEAK_DETECTOR (RT_LSTM)
};
