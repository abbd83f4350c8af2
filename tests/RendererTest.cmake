# Renders the built-in demo and checks the files and the error paths of the
# command-line renderer. Run by ctest with -DRENDER=<binary> -DWORK_DIR=<dir>.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND "${RENDER}" -o "${WORK_DIR}/demo.wav" --plot "${WORK_DIR}/demo.png" --quiet
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "demo render failed (${result}): ${out} ${err}")
endif()
foreach(f demo.wav demo.png)
    if(NOT EXISTS "${WORK_DIR}/${f}")
        message(FATAL_ERROR "missing ${f}")
    endif()
endforeach()
file(SIZE "${WORK_DIR}/demo.wav" size)
# 10.5 s of 24-bit stereo at 44.1 kHz is about 2.8 MB.
if(size LESS 2500000)
    message(FATAL_ERROR "demo.wav is too small (${size} bytes)")
endif()
if(NOT out MATCHES "latency compensated: [0-9]+ samples")
    message(FATAL_ERROR "summary lacks the latency line: ${out}")
endif()

# The rendered demo can be rendered again, at another block size, as float.
execute_process(COMMAND "${RENDER}" "${WORK_DIR}/demo.wav" -o "${WORK_DIR}/again.wav" --block 97 --float
    --set driveKnob=0.2 --set ultraButton=on --quiet
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "file render failed (${result}): ${out} ${err}")
endif()

# Each bad invocation fails with a one-line message naming the problem and
# leaves no output file behind.
set(cases
    "unknown parameter ID 'noSuchKnob'|--set|noSuchKnob=1"
    "out of range|--set|driveKnob=0.9"
    "not a number|--set|driveKnob=abc"
    "is a switch|--set|ultraButton=maybe"
    "input file not found|${WORK_DIR}/missing.wav"
    "cannot read audio|${WORK_DIR}/demo.png"
    "--block expects|--block|0"
    "unknown option|--frobnicate"
    "cannot read preset|--preset|${WORK_DIR}/missing.rcp"
    "not a Zandek preset|--preset|${WORK_DIR}/demo.png"
    "not a regular file|${WORK_DIR}"
    "not a regular file|--preset|${WORK_DIR}"
    "-o needs a value|-o|--quiet"
    "--preset needs a value|--preset|--float")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 expected)
    list(REMOVE_AT parts 0)
    file(REMOVE "${WORK_DIR}/bad.wav")
    execute_process(COMMAND "${RENDER}" ${parts} -o "${WORK_DIR}/bad.wav" --quiet
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(result EQUAL 0)
        message(FATAL_ERROR "expected failure for ${parts}")
    endif()
    if(NOT err MATCHES "${expected}")
        message(FATAL_ERROR "for ${parts}: expected '${expected}' in: ${err}")
    endif()
    if(EXISTS "${WORK_DIR}/bad.wav")
        message(FATAL_ERROR "for ${parts}: an output file was left behind")
    endif()
endforeach()

execute_process(COMMAND "${RENDER}" RESULT_VARIABLE result ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "no output file")
    message(FATAL_ERROR "missing -o must fail: ${err}")
endif()
