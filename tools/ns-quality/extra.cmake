# The quality tool runs speexdsp's preprocessor on the same noisy speech for comparison.
target_link_libraries(ns-quality PRIVATE PkgConfig::SPEEXDSP)
