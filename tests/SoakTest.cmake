# Short runs of the renderer's soak mode, and its argument errors. The long
# soak is a stage of scripts/test.sh. Run by ctest with -DRENDER=<binary>
# -DWORK_DIR=<dir>.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Stereo at 48 kHz in ultra mode with random automation, streamed to a file;
# then mono at 44.1 kHz with blocks longer than the automation step.
set(runs
    "--generate|30|--automate|7|--set|ultraButton=on|--set|powerButton=on|-o|${WORK_DIR}/soak.wav"
    "--generate|10|--rate|44100|--channels|1|--block|1000|--automate|8")
foreach(run IN LISTS runs)
    string(REPLACE "|" ";" args "${run}")
    execute_process(COMMAND "${RENDER}" ${args} --quiet
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0 OR NOT out MATCHES "every sample finite, normal and within \\+24 dBFS")
        message(FATAL_ERROR "soak ${run} failed (${result}): ${out} ${err}")
    endif()
    if(NOT out MATCHES "music [1-9][0-9.]* s" OR NOT out MATCHES "parameter changes \\(seed")
        message(FATAL_ERROR "soak summary lacks the material or automation figures: ${out}")
    endif()
endforeach()

# 30 s of 24-bit stereo at 48 kHz, less the latency, is about 8.6 MB.
file(SIZE "${WORK_DIR}/soak.wav" size)
if(size LESS 8500000)
    message(FATAL_ERROR "soak.wav is too small (${size} bytes)")
endif()

set(cases
    "need --generate|--automate|3|-o|${WORK_DIR}/x.wav"
    "replaces the input file|${WORK_DIR}/soak.wav|--generate|1"
    "expects a length in seconds|--generate|-5"
    "expects a sample rate|--generate|1|--rate|1000"
    "expects 1 or 2|--generate|1|--channels|3"
    "expects a seed|--generate|1|--automate|-1"
    "expects a seed|--generate|1|--automate|4294967296")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(POP_FRONT parts expected)
    execute_process(COMMAND "${RENDER}" ${parts}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(result EQUAL 0 OR NOT err MATCHES "${expected}")
        message(FATAL_ERROR "'${case}': expected a failure mentioning '${expected}', got ${result}: ${out} ${err}")
    endif()
endforeach()
