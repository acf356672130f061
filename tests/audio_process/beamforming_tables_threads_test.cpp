// dravik-test-labels: threaded
// The built-in two-microphone weights are filled once per process: beamformers created on two
// threads at once both see complete rows.
#include "orvela_beamforming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

TEST(BeamformingTables, BuiltOnceWhileTwoThreadsCreate) {
    orvela_beamforming_state *made[2] = {};
    auto make = [&](int i) {
        orvela_beamforming_cfg c;
        orvela_beamforming_cfg_init(&c);
        made[i] = orvela_beamforming_create(1, 256, 2, 16000, &c, 0.06f);
    };
    std::thread a(make, 0), b(make, 1);
    a.join();
    b.join();
    for (orvela_beamforming_state *bf : made) {
        ASSERT_NE(bf, nullptr);
        orvela_beamforming_set_parameters(bf, 1, 0, -15, 20, 0, 1, 30);
        for (int k = 0; k < 257; k++) {
            float re = 0, im = 0;
            for (int m = 0; m < 2; m++) {
                const auto w = bf->ds_weights[m * 257 + k], s = bf->steering[m * 257 + k];
                re += w.re * s.re + w.im * s.im;
                im += w.re * s.im - w.im * s.re;
            }
            ASSERT_NEAR(re, 1.0f, 1e-5f) << k;
            ASSERT_NEAR(im, 0.0f, 1e-5f) << k;
        }
        orvela_beamforming_destroy(bf);
    }
}

}  // namespace
