// MSR noise suppressor: creation limits, update timing, tone bin and apply handling, sizes kept
// until reset, and bounded gains after extreme input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "orvela_msr_ns.h"

namespace {

const int kHop = 256;
const int kRate = 16000;
const int kSpec = 2 * (kHop + 1);

orvela_msr_ns_cfg make_cfg(int hop = kHop, int rate = kRate) {
    orvela_msr_ns_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.hop_count = hop;
    cfg.sample_rate = rate;
    orvela_msr_ns_cfg_init(&cfg);
    return cfg;
}

struct Ns {
    orvela_msr_ns *h;
    explicit Ns(const orvela_msr_ns_cfg &cfg) : h(orvela_msr_ns_create(&cfg)) {}
    Ns() : Ns(make_cfg()) {}
    ~Ns() { orvela_msr_ns_destroy(h); }
    float *gains() { float *g = nullptr; EXPECT_EQ(0, orvela_msr_ns_get_final_gain(h, &g)); return g; }
    float *post() { float *g = nullptr; EXPECT_EQ(0, orvela_msr_ns_get_posterior_snr(h, &g)); return g; }
    float *presence() { float *g = nullptr; EXPECT_EQ(0, orvela_msr_ns_get_speech_presence_prob(h, &g)); return g; }
    float frame_prob() { float v = -1; EXPECT_EQ(0, orvela_msr_ns_get_frame_pres_prob(h, &v)); return v; }
    float snr() { float v = -1; EXPECT_EQ(0, orvela_msr_ns_get_snr(h, &v)); return v; }
};

// Noisy spectrum of hop + 1 bins: Gaussian real and imaginary parts, with a louder band.
std::vector<float> noisy_spectrum(std::mt19937 &rng, int hop = kHop, float sigma = 0.3f) {
    std::normal_distribution<float> g(0.0f, sigma);
    std::vector<float> s(2 * (hop + 1), 0.0f);
    for (int k = 1; k < hop; k++) {
        float scale = (k > 20 && k < 60) ? 4.0f : 1.0f;
        s[k] = g(rng) * scale;
        s[hop + 1 + k] = g(rng) * scale;
    }
    return s;
}

TEST(MsrNs, DefaultsAndCreateLimits) {
    orvela_msr_ns_cfg cfg;
    cfg.hop_count = 123;
    cfg.sample_rate = 456;
    orvela_msr_ns_cfg_init(&cfg);
    EXPECT_EQ(123, cfg.hop_count);
    EXPECT_EQ(456, cfg.sample_rate);
    const float expect[13] = {0.4f, 2.6817689f, 0.941634f, 0.05f, 0.99f, 0.01f, 0.870009f,
                              0.2f, 0.79f, 0.001f, 0.85f, 0.001f, 1000.0f};
    const float *fields = &cfg.tau_noise;
    for (int i = 0; i < 13; i++) EXPECT_EQ(expect[i], fields[i]) << "field " << i + 2;
    static_assert(sizeof(orvela_msr_ns_cfg) == 15 * 4, "fifteen 32-bit fields");

    // hop 0 would make the last bin wrap around; a rate of 0 divides by zero.
    struct Case { int hop, rate; bool ok; } cases[] = {
        {0, 16000, false}, {1, 16000, false}, {-256, 16000, false}, {256, 0, false},
        {256, -16000, false}, {2, 16000, true}, {256, 16000, true}, {160, 8000, true}};
    for (const Case &c : cases) {
        orvela_msr_ns_cfg k = make_cfg(c.hop, c.rate);
        orvela_msr_ns *h = orvela_msr_ns_create(&k);
        EXPECT_EQ(c.ok, h != nullptr) << c.hop << " " << c.rate;
        if (h) {
            std::vector<float> s(2 * (c.hop + 1), 0.5f);
            EXPECT_EQ(0, orvela_msr_ns_process(h, s.data(), 1, 0));
        }
        orvela_msr_ns_destroy(h);
    }
    EXPECT_EQ(nullptr, orvela_msr_ns_create(nullptr));
    orvela_msr_ns_destroy(nullptr);
}

TEST(MsrNs, NullArguments) {
    Ns ns;
    ASSERT_NE(nullptr, ns.h);
    std::vector<float> s(kSpec, 0.0f);
    orvela_msr_ns_cfg cfg = make_cfg();
    float v;
    float *p;
    EXPECT_EQ(-1, orvela_msr_ns_process(nullptr, s.data(), 1, 0));
    EXPECT_EQ(-1, orvela_msr_ns_process(ns.h, nullptr, 1, 0));
    EXPECT_EQ(-1, orvela_msr_ns_reset(nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_config(nullptr, &cfg));
    EXPECT_EQ(-1, orvela_msr_ns_get_config(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_set_config(nullptr, &cfg));
    EXPECT_EQ(-1, orvela_msr_ns_set_config(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_frame_pres_prob(nullptr, &v));
    EXPECT_EQ(-1, orvela_msr_ns_get_frame_pres_prob(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_snr(nullptr, &v));
    EXPECT_EQ(-1, orvela_msr_ns_get_snr(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_posterior_snr(nullptr, &p));
    EXPECT_EQ(-1, orvela_msr_ns_get_posterior_snr(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_speech_presence_prob(nullptr, &p));
    EXPECT_EQ(-1, orvela_msr_ns_get_speech_presence_prob(ns.h, nullptr));
    EXPECT_EQ(-1, orvela_msr_ns_get_final_gain(nullptr, &p));
    EXPECT_EQ(-1, orvela_msr_ns_get_final_gain(ns.h, nullptr));
}

TEST(MsrNs, InitialState) {
    Ns ns;
    for (int k = 0; k < kHop; k++) {
        ASSERT_EQ(1.0f, ns.gains()[k]);
        ASSERT_EQ(0.0f, ns.post()[k]);
        ASSERT_EQ(0.0f, ns.presence()[k]);
    }
    EXPECT_EQ(0.0f, ns.frame_prob());
    EXPECT_EQ(1.0f, ns.snr());
}

// On a constant spectrum Y the noise estimate is 0 after call 1 (posterior SNR Y / 1e-10), the
// running mean (n-1)/n x Y after calls 2 to 24, and from call 25 on the presence-weighted update.
TEST(MsrNs, NoiseUpdateTiming) {
    const float y_re = 2.0f;  // Y = 4 in every bin
    auto constant = [&]() {
        std::vector<float> s(kSpec, 0.0f);
        for (int k = 0; k <= kHop; k++) s[k] = y_re;
        return s;
    };
    {
        Ns ns;
        for (int n = 1; n <= 24; n++) {
            auto s = constant();
            ASSERT_EQ(0, orvela_msr_ns_process(ns.h, s.data(), 0, 0));
            float expect_lambda = 4.0f * (float)(n - 1) / (float)n;
            for (int k = 1; k < kHop; k++) {
                float post = ns.post()[k];
                if (n == 1) {
                    ASSERT_FLOAT_EQ(4.0f / 1e-10f, post);
                } else {
                    ASSERT_NEAR(4.0f / expect_lambda, post, 4e-6f * post) << "call " << n << " bin " << k;
                }
            }
        }
    }
    // A loud call tells the branches apart: the running mean takes a share 1/n of it, the
    // weighted update (the bins are then surely speech) next to nothing.
    for (int loud_call : {24, 25}) {
        Ns ns;
        for (int n = 1; n < loud_call; n++) {
            auto s = constant();
            orvela_msr_ns_process(ns.h, s.data(), 0, 0);
        }
        auto s = constant();
        for (int k = 0; k <= kHop; k++) s[k] = 10.0f * y_re;  // Y = 400
        orvela_msr_ns_process(ns.h, s.data(), 0, 0);
        const float before = 4.0f * (float)(loud_call - 2) / (float)(loud_call - 1);
        const float running = (1.0f - 1.0f / loud_call) * before + 400.0f / loud_call;
        const float expect = loud_call == 24 ? running : before;
        EXPECT_GT(ns.frame_prob(), 0.9f);
        for (int k = 1; k < kHop; k++) {
            float lambda = 400.0f / ns.post()[k];
            ASSERT_NEAR(expect, lambda, 1e-2f * expect) << "loud call " << loud_call << " bin " << k;
        }
    }
}

// On the first frame the noise is 0, so the likelihood ratio overflows to +inf and must land on
// its upper clamp of 1000 (no NaN): the odds and probabilities then follow in closed form.
TEST(MsrNs, LikelihoodOverflowClampsTo1000) {
    Ns ns;
    std::vector<float> s(kSpec, 0.0f);
    for (int k = 1; k < kHop; k++) s[k] = 2.0f;
    s[200] = 0.0f;  // Y = 0 (outside the band): likelihood 1 / (xi + 1), tiny but positive
    ASSERT_EQ(0, orvela_msr_ns_process(ns.h, s.data(), 1, 0));
    const float r = (0.05f * 1000.0f) / (1.0f - 0.05f);
    for (int k = 1; k < kHop; k++) {
        if (k == 200) {
            EXPECT_GT(ns.presence()[k], 0.0f);
            EXPECT_LT(ns.presence()[k], 1e-6f);
        } else {
            ASSERT_FLOAT_EQ(r / (r + 1.0f), ns.presence()[k]) << "bin " << k;
        }
    }
    const float o = (0.01f * 1000.0f) / (1.0f - 0.01f);
    EXPECT_NEAR(o / (o + 1.0f), ns.frame_prob(), 1e-5f);
    for (int k = 0; k < kHop; k++) ASSERT_TRUE(std::isfinite(ns.gains()[k]));
}

// With a tone bin the frame likelihood comes from the tone bin and its two neighbours only, and
// the tone bin passes unchanged.
TEST(MsrNs, ToneBinPassesAndNarrowsBand) {
    std::mt19937 rng(21);
    Ns a, b, plain;
    for (int frame = 0; frame < 40; frame++) {
        auto s = noisy_spectrum(rng);
        auto other = s;
        for (int k = 1; k < kHop; k++)
            if (k < 39 || k > 41) other[k] *= 3.0f;  // differs outside bins 39..41
        auto orig = s;
        auto s_plain = s;
        ASSERT_EQ(0, orvela_msr_ns_process(a.h, s.data(), 1, 40));
        ASSERT_EQ(0, orvela_msr_ns_process(b.h, other.data(), 1, 40));
        ASSERT_EQ(0, orvela_msr_ns_process(plain.h, s_plain.data(), 1, 0));
        EXPECT_EQ(a.frame_prob(), b.frame_prob()) << frame;
        EXPECT_EQ(orig[40], s[40]);
        EXPECT_EQ(orig[kHop + 1 + 40], s[kHop + 1 + 40]);
        EXPECT_EQ(1.0f, a.gains()[40]);
        EXPECT_EQ(orig[0], s[0]);
        EXPECT_EQ(orig[kHop], s[kHop]);
        if (frame > 30) {
            EXPECT_NE(orig[41], s[41]);
            EXPECT_NE(s_plain[40], orig[40]);
        }
    }
    EXPECT_NE(a.frame_prob(), plain.frame_prob());
}

// apply 0 leaves the spectrum as it was and still advances the state exactly as apply 1 does
// (save for the tone bin, whose gain apply 1 forces to 1).
TEST(MsrNs, AnalysisOnlyAdvancesState) {
    std::mt19937 rng(4);
    Ns analysed, applied;
    for (int frame = 0; frame < 30; frame++) {
        auto s = noisy_spectrum(rng);
        auto t = s;
        auto orig = s;
        orvela_msr_ns_process(analysed.h, s.data(), 0, 0);
        orvela_msr_ns_process(applied.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(orig.data(), s.data(), kSpec * sizeof(float))) << frame;
        for (int k = 1; k < kHop; k++) {
            ASSERT_EQ(applied.gains()[k], analysed.gains()[k]);
            ASSERT_FLOAT_EQ(orig[k] * applied.gains()[k], t[k]);
        }
        EXPECT_EQ(applied.frame_prob(), analysed.frame_prob());
    }
    EXPECT_EQ(1.0f, analysed.gains()[0]);
    EXPECT_NE(1.0f, analysed.gains()[100]);
    EXPECT_NE(0.0f, analysed.post()[100]);
}

// A new hop_count or rate waits for reset: before it the live arrays keep their size and the
// spectrum its offsets; a reset to an invalid size is refused and keeps the running state.
TEST(MsrNs, SizeChangesOnlyThroughReset) {
    std::mt19937 rng(9);
    Ns changed, reference;
    orvela_msr_ns_cfg big = make_cfg(512, 16000);
    ASSERT_EQ(0, orvela_msr_ns_set_config(changed.h, &big));
    orvela_msr_ns_cfg out;
    ASSERT_EQ(0, orvela_msr_ns_get_config(changed.h, &out));
    EXPECT_EQ(512, out.hop_count);
    for (int frame = 0; frame < 10; frame++) {
        auto s = noisy_spectrum(rng);
        auto t = s;
        orvela_msr_ns_process(changed.h, s.data(), 1, 0);
        orvela_msr_ns_process(reference.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(s.data(), t.data(), kSpec * sizeof(float))) << frame;
    }

    orvela_msr_ns_cfg bad = make_cfg(0, 16000);
    ASSERT_EQ(0, orvela_msr_ns_set_config(changed.h, &bad));
    EXPECT_EQ(-1, orvela_msr_ns_reset(changed.h));
    bad = make_cfg(256, 0);
    ASSERT_EQ(0, orvela_msr_ns_set_config(changed.h, &bad));
    EXPECT_EQ(-1, orvela_msr_ns_reset(changed.h));
    {
        auto s = noisy_spectrum(rng);
        auto t = s;
        orvela_msr_ns_process(changed.h, s.data(), 1, 0);
        orvela_msr_ns_process(reference.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(s.data(), t.data(), kSpec * sizeof(float)));
    }

    ASSERT_EQ(0, orvela_msr_ns_set_config(changed.h, &big));
    ASSERT_EQ(0, orvela_msr_ns_reset(changed.h));
    Ns fresh(big);
    for (int k = 0; k < 512; k++) ASSERT_EQ(1.0f, changed.gains()[k]);
    for (int frame = 0; frame < 10; frame++) {
        auto s = noisy_spectrum(rng, 512);
        auto t = s;
        orvela_msr_ns_process(changed.h, s.data(), 1, 0);
        orvela_msr_ns_process(fresh.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(s.data(), t.data(), s.size() * sizeof(float))) << frame;
    }
}

// Address space of this process in bytes, 0 when it cannot be read.
[[maybe_unused]] static size_t address_space() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? (size_t)pages * (size_t)sysconf(_SC_PAGESIZE) : 0;
}

// Lowers the address-space limit for its lifetime and puts the old limit back afterwards.
struct AddressSpaceLimit {
    rlimit old{};
    bool active = false;
    explicit AddressSpaceLimit(size_t bytes) {
        if (getrlimit(RLIMIT_AS, &old) != 0) return;
        rlimit lim = old;
        lim.rlim_cur = (rlim_t)bytes;
        active = setrlimit(RLIMIT_AS, &lim) == 0;
        // A user-mode processor emulator accepts the limit without enforcing it on the
        // programs it runs: a mapping as large as the whole limit must be refused.
        if (active) {
            void *probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (probe != MAP_FAILED) {
                munmap(probe, bytes);
                setrlimit(RLIMIT_AS, &old);
                active = false;
            }
        }
    }
    ~AddressSpaceLimit() {
        if (active) setrlimit(RLIMIT_AS, &old);
    }
};

// A reset that runs out of memory part-way through building the new arrays answers -1 and
// leaves the running state whole: the getters' arrays stay valid and the next hops come out as
// if the reset had never been tried.
TEST(MsrNs, ResetOutOfMemoryKeepsRunningState) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators do not run under a tight address-space limit";
#else
    std::mt19937 rng(23);
    Ns ns, reference;
    for (int frame = 0; frame < 30; frame++) {
        auto s = noisy_spectrum(rng);
        auto t = s;
        orvela_msr_ns_process(ns.h, s.data(), 1, 0);
        orvela_msr_ns_process(reference.h, t.data(), 1, 0);
    }
    float *gains_before = ns.gains();
    float *presence_before = ns.presence();

    // Arrays of 8 MiB each with room for about two of them: the build fails on a later array.
    const int big_hop = 2 * 1024 * 1024;
    orvela_msr_ns_cfg big = make_cfg(big_hop, kRate);
    ASSERT_EQ(0, orvela_msr_ns_set_config(ns.h, &big));
    const size_t now = address_space();
    if (now == 0) GTEST_SKIP() << "no /proc/self/statm";
    int answer;
    {
        AddressSpaceLimit limit(now + 20u * 1024 * 1024);
        if (!limit.active) GTEST_SKIP() << "address-space limit not available";
        answer = orvela_msr_ns_reset(ns.h);
    }
    ASSERT_EQ(-1, answer);
    EXPECT_EQ(gains_before, ns.gains());
    EXPECT_EQ(presence_before, ns.presence());

    orvela_msr_ns_cfg normal = make_cfg();
    ASSERT_EQ(0, orvela_msr_ns_set_config(ns.h, &normal));
    for (int frame = 0; frame < 10; frame++) {
        auto s = noisy_spectrum(rng);
        auto t = s;
        ASSERT_EQ(0, orvela_msr_ns_process(ns.h, s.data(), 1, 0));
        orvela_msr_ns_process(reference.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(s.data(), t.data(), kSpec * sizeof(float))) << frame;
        ASSERT_EQ(0, std::memcmp(reference.gains(), ns.gains(), kHop * sizeof(float))) << frame;
    }

    // With the memory there, the same size builds.
    ASSERT_EQ(0, orvela_msr_ns_set_config(ns.h, &big));
    ASSERT_EQ(0, orvela_msr_ns_reset(ns.h));
    EXPECT_EQ(1.0f, ns.gains()[big_hop - 1]);
#endif
}

// Reset returns every value to its initial one: the same input then gives the same output.
TEST(MsrNs, ResetRestartsFromInitialState) {
    Ns ns, fresh;
    std::mt19937 rng(17);
    for (int frame = 0; frame < 20; frame++) {
        auto s = noisy_spectrum(rng);
        orvela_msr_ns_process(ns.h, s.data(), 1, 0);
    }
    ASSERT_EQ(0, orvela_msr_ns_reset(ns.h));
    EXPECT_EQ(0.0f, ns.frame_prob());
    EXPECT_EQ(1.0f, ns.snr());
    for (int frame = 0; frame < 30; frame++) {
        auto s = noisy_spectrum(rng);
        auto t = s;
        orvela_msr_ns_process(ns.h, s.data(), 1, 0);
        orvela_msr_ns_process(fresh.h, t.data(), 1, 0);
        ASSERT_EQ(0, std::memcmp(s.data(), t.data(), kSpec * sizeof(float))) << frame;
    }
}

// A full-scale frame and then 1000 frames of silence: every gain and probability stays finite
// and in range, including with the tone bin at the band's edge.
TEST(MsrNs, GainsBoundedAfterFullScaleThenSilence) {
    for (int tone : {0, 1, 255}) {
        Ns ns;
        std::vector<float> s(kSpec, 0.0f);
        for (int k = 0; k <= kHop; k++) {
            s[k] = 256.0f;
            s[kHop + 1 + k] = (k == 0 || k == kHop) ? 0.0f : 256.0f;
        }
        orvela_msr_ns_process(ns.h, s.data(), 1, tone);
        for (int frame = 0; frame < 1000; frame++) {
            std::vector<float> z(kSpec, 0.0f);
            ASSERT_EQ(0, orvela_msr_ns_process(ns.h, z.data(), 1, tone));
            for (int k = 0; k < kSpec; k++) ASSERT_EQ(0.0f, z[k]);
        }
        for (int k = 0; k < kHop; k++) {
            float g = ns.gains()[k], p = ns.presence()[k];
            ASSERT_TRUE(std::isfinite(g) && g >= 0.0f && g <= 1.0f) << "bin " << k << " gain " << g;
            ASSERT_TRUE(std::isfinite(p) && p >= 0.0f && p <= 1.0f) << "bin " << k;
            ASSERT_TRUE(std::isfinite(ns.post()[k]));
        }
        float P = ns.frame_prob();
        EXPECT_TRUE(std::isfinite(P) && P >= 0.0f && P <= 1.0f);
        EXPECT_TRUE(std::isfinite(ns.snr()));
    }
}

}  // namespace
