# Reference models run by CTest with the system python (numpy).
if(PYTHON3_SYSTEM)
    # Digital AGC: the library against the integer model, bit for bit, on a set of signals.
    add_executable(agc_dump ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/agc_dump.cpp)
    target_link_libraries(agc_dump PRIVATE dravik dravik_host)
    add_test(NAME audio_process_agc_model
             COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/agc_model.py
                     compare $<TARGET_FILE:agc_dump>)
    set_tests_properties(audio_process_agc_model PROPERTIES LABELS "audio_process")

    # MSR noise suppressor: the library against an independent float32 model on noisy speech.
    add_executable(msr_ns_dump ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/msr_ns_dump.cpp)
    target_link_libraries(msr_ns_dump PRIVATE dravik dravik_host)
    add_test(NAME audio_process_msr_ns_model
             COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/msr_ns_model.py
                     $<TARGET_FILE:msr_ns_dump> ${CMAKE_CURRENT_SOURCE_DIR}/data/speech_16k.wav)
    set_tests_properties(audio_process_msr_ns_model PROPERTIES LABELS "audio_process")

    # The instance with the neural noise suppressor or echo canceller on the emulated neural
    # unit against a numpy model of the whole road, within 1 LSB, over speech.
    add_executable(neural_road_dump ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/neural_road_dump.cpp)
    target_link_libraries(neural_road_dump PRIVATE dravik dravik_host mi_emul)
    add_test(NAME audio_process_neural_road_model
             COMMAND ${PYTHON3_SYSTEM} ${CMAKE_CURRENT_SOURCE_DIR}/audio_process/model/neural_road_model.py
                     $<TARGET_FILE:neural_road_dump> ${CMAKE_CURRENT_SOURCE_DIR}/support/ipu_model_gen.py
                     ${CMAKE_CURRENT_SOURCE_DIR}/data/speech_16k.wav)
    set_tests_properties(audio_process_neural_road_model PROPERTIES LABELS "audio_process")
endif()
