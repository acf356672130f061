# The microphone-array benchmark times LAPACK's Hermitian inversion on its own as the MVDR peer.
if(TARGET bench_mic_array)
    target_link_libraries(bench_mic_array PRIVATE ${LAPACK_LIBRARIES})
endif()
# The neural benchmark runs its peer, the same graph, on OpenCV's dnn module directly.
if(TARGET bench_neural_ns)
    target_include_directories(bench_neural_ns PRIVATE ${OPENCV_INCLUDE_DIR})
    target_link_libraries(bench_neural_ns PRIVATE ${OPENCV_DNN_LIB} ${OPENCV_CORE_LIB} dl)
endif()
