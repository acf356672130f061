# End to end: noisy speech through the whole road, and refusals of bad files; the detector's
# lines, every one of them, from a file fed faster than real time.
# The top level enables testing only after the tools, so this folder enables it for itself.
enable_testing()
find_program(PYTHON3_FOR_TOOLS /usr/bin/python3)
if(PYTHON3_FOR_TOOLS)
    set(checks "road_check\;${CMAKE_SOURCE_DIR}/tests/data/speech_16k.wav"
               "detector_check\;${CMAKE_SOURCE_DIR}/tests/support/ipu_model_gen.py")
    foreach(check ${checks})
        list(GET check 0 script)
        list(GET check 1 input)
        string(REPLACE "_check" "" name "orvela_process_${script}")
        add_test(NAME ${name} COMMAND ${PYTHON3_FOR_TOOLS} ${CMAKE_CURRENT_LIST_DIR}/${script}.py
                 $<TARGET_FILE:orvela-process> ${input})
        set_tests_properties(${name} PROPERTIES LABELS "audio_process")
    endforeach()
endif()
