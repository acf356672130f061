# What the shipped library exports (entry points present; no emulator, host or codec symbol).
add_test(NAME board_exports
         COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:dravik> $<TARGET_FILE:audio_codecs>)
set_tests_properties(board_exports PROPERTIES LABELS board)
