# Reference models run by CTest with the system python (numpy).
if(PYTHON3_SYSTEM)
    # Digital AGC: the library against the integer model, bit for bit, on a set of signals.
    add_executable(agc_dump ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/agc_dump.cpp)
    target_link_libraries(agc_dump PRIVATE dravik)
    add_test(NAME audio_process_agc_model
             COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/agc_model.py
                     compare $<TARGET_FILE:agc_dump>)
    set_tests_properties(audio_process_agc_model PROPERTIES LABELS "audio_process")
endif()
