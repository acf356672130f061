# The microphone-array benchmark times LAPACK's Hermitian inversion on its own as the MVDR peer.
if(TARGET bench_mic_array)
    target_link_libraries(bench_mic_array PRIVATE ${LAPACK_LIBRARIES})
endif()
