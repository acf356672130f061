# End to end: noisy speech through the whole road, and refusals of bad files.
# The top level enables testing only after the tools, so this folder enables it for itself.
enable_testing()
find_program(PYTHON3_FOR_TOOLS /usr/bin/python3)
if(PYTHON3_FOR_TOOLS)
    add_test(NAME orvela_process_road
             COMMAND ${PYTHON3_FOR_TOOLS} ${CMAKE_CURRENT_LIST_DIR}/road_check.py $<TARGET_FILE:orvela-process>
                     ${CMAKE_SOURCE_DIR}/tests/data/speech_16k.wav)
    set_tests_properties(orvela_process_road PROPERTIES LABELS "audio_process")
endif()
