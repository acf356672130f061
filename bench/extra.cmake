# The neural benchmark runs its peer, the same graph, on OpenCV's dnn module directly.
if(TARGET bench_neural_ns)
    target_include_directories(bench_neural_ns PRIVATE ${OPENCV_INCLUDE_DIR})
    target_link_libraries(bench_neural_ns PRIVATE ${OPENCV_DNN_LIB} ${OPENCV_CORE_LIB} dl)
endif()
