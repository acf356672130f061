// dravik-test-labels: threaded
// The processing instance with the neural noise suppressor or echo canceller on the emulated
// neural unit, over speech.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "processing_instance.h"
#include "sigmastar_backend.h"
#include "sim.h"

using dravik_test::StderrCapture;
using dravik_test::StdoutCapture;

namespace {

std::string g_dir;

// Tail stages off: only the float DC notch follows the neural stage, so the road is linear
// and time-invariant from silence on.
const char kBase[] = "enable_noise_gate=0\nenable_limiter=0\nenable_pre_de_emphasis=0\nenable_dsp_ns=0\n";

class NeuralInstance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-neural-road-XXXXXX";
        g_dir = mkdtemp(tmpl);
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/ns.img", "ns_oldest", "bins=257"));
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/aec.img", "aec_plain", "bins=257"));
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/other.img", "ns_oldest", "bins=129"));
        ASSERT_TRUE(dravik_test::make_ipu_model(g_dir + "/twin.img", "ns_twin", "bins=257"));
        dravik_test::Wav wav;
        ASSERT_TRUE(dravik_test::read_wav(std::string(DRAVIK_TEST_DATA) + "/speech_16k.wav", wav));
        speech().assign(wav.samples.begin(), wav.samples.begin() + 640 * 25);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    static std::vector<int16_t> &speech() {
        static std::vector<int16_t> s;
        return s;
    }
    void SetUp() override { sim_reset(); }
    void TearDown() override { sim_reset(); }

    static std::vector<int16_t> run(const std::string &config, const std::vector<int16_t> &ref, std::string *errors = nullptr) {
        StdoutCapture quiet;
        StderrCapture err;
        std::vector<int16_t> out;
        {
            Instance inst(std::string(kBase) + config);
            EXPECT_NE(inst.h, nullptr) << config;
            if (!inst.h) return out;
            std::vector<int16_t> block(640);
            for (size_t at = 0; at + 640 <= speech().size(); at += 640) {
                EXPECT_EQ(orvela_audio_process_algo_process(inst.h, &speech()[at], &ref[at], block.data()), 0);
                out.insert(out.end(), block.begin(), block.end());
            }
        }
        if (errors) *errors = err.text();
        // Uninit takes the model's blocks, channel and device down.
        EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
        EXPECT_EQ(sim_ipu_channel_count(), 0u);
        EXPECT_EQ(sim_ipu_device_refs(), 0u);
        return out;
    }
};

// A model that hands back each bin's oldest frame delays the spectrum by two hops, so the
// road's output is the pass-through road's (no backend: the microphone through the STFT and
// the float notch) 512 samples later.
TEST_F(NeuralInstance, NoiseSuppressorOnTheRoad) {
    const std::vector<int16_t> silence(speech().size(), 0);
    std::string errors;
    const std::vector<int16_t> through = run("enable_ai_ns=1\nbackend_type=1\n", silence, &errors);
    EXPECT_NE(errors.find("AI NS Error: Backend type 1 not available or not compiled.\n"), std::string::npos);
    const std::vector<int16_t> modelled =
        run("enable_ai_ns=1\nbackend_type=ipu\nipu_variable_buffersize=4096\nmodel_path=" + g_dir + "/ns.img\n", silence);
    ASSERT_EQ(through.size(), modelled.size());
    int worst = 0;
    for (size_t n = 0; n < 512; n++) ASSERT_EQ(modelled[n], 0) << n;
    for (size_t n = 512; n < through.size(); n++) worst = std::max(worst, std::abs(modelled[n] - through[n - 512]));
    EXPECT_LE(worst, 1);
    int energy = 0;
    for (size_t n = 4000; n < 4100; n++) energy += std::abs(through[n]);
    EXPECT_GT(energy, 0);  // speech came through, so the comparison above compared something
}

// The echo canceller with both flags set: only it is made; mic - reference of other frames.
TEST_F(NeuralInstance, EchoCancellerTakesPrecedence) {
    StdoutCapture quiet;
    StderrCapture err;
    Instance both(std::string(kBase) + "enable_ai_aec=1\nenable_ai_ns=1\nbackend_type=2\nmodel_path=" + g_dir + "/aec.img\n");
    ASSERT_NE(both.h, nullptr);
    EXPECT_NE(both.ctx()->ai_aec, nullptr);
    EXPECT_EQ(both.ctx()->ai_ns, nullptr);
    EXPECT_NE(both.ctx()->ref_stft, nullptr);
    // One inference per hop: 25 blocks of 640 samples at hop 256.
    std::vector<int16_t> out(640);
    for (size_t at = 0; at + 640 <= speech().size(); at += 640)
        ASSERT_EQ(orvela_audio_process_algo_process(both.h, &speech()[at], &speech()[at], out.data()), 0);
    EXPECT_EQ(sim_ipu_invoke_count(), 25u * 640u / 256u + 1u);
}

// A default backend or a model for another frame size: the front end's line, the instance's
// line, and the microphone through the STFT with the spectrum untouched.
TEST_F(NeuralInstance, MissingBackendPassesTheMicrophoneThrough) {
    const std::vector<int16_t> silence(speech().size(), 0);
    std::string errors;
    const std::vector<int16_t> through = run("enable_ai_ns=1\n", silence, &errors);
    struct Case {
        std::string config, line;
    };
    const std::vector<Case> cases = {
        {"enable_ai_ns=1\nbackend_type=2\nmodel_path=" + g_dir + "/other.img\n", "AI NS Error: Failed to initialize backend type 2.\n"},
        {"enable_ai_aec=1\nbackend_type=0\n", "AI AEC Error: Backend type 0 not available or not compiled.\n"},
        {"enable_ai_aec=1\nbackend_type=2\nmodel_path=" + g_dir + "/missing.img\n", "AI AEC Error: Failed to initialize backend type 2.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(run(c.config, silence, &errors), through);
        EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
    }
    StdoutCapture out;
    {
        StderrCapture quiet;
        Instance inst(std::string(kBase) + "enable_ai_ns=1\n");
        Instance echo(std::string(kBase) + "enable_ai_aec=1\n");
    }
    EXPECT_NE(out.text().find("Failed to create AI NS instance"), std::string::npos);
    EXPECT_NE(out.text().find("Failed to create AI ASP instance"), std::string::npos);
}

// Uninit releases the model as the helper made it, in reverse: each input tensor (unmapped at
// its aligned size, then freed), each output tensor, the channel, the device; nothing else of
// the platform is called and nothing stays.
TEST_F(NeuralInstance, UninitReleasesTheModelTensorsChannelAndDevice) {
    StdoutCapture quiet;
    Instance inst(std::string(kBase) + "enable_ai_ns=1\nbackend_type=2\nipu_variable_buffersize=4096\nmodel_path=" +
                  g_dir + "/twin.img\n");
    ASSERT_NE(inst.ctx()->ai_ns, nullptr);
    std::vector<int16_t> out(640);
    ASSERT_EQ(orvela_audio_process_algo_process(inst.h, speech().data(), speech().data(), out.data()), 0);
    const auto *handle = static_cast<ai_model_handle *>(inst.ctx()->ai_ns);
    const ipu_context_t *ipu = static_cast<sigmastar_ns_context *>(handle->context)->helper;
    ASSERT_NE(ipu, nullptr);
    ASSERT_EQ(ipu->inputs.u32TensorCount, 4u);
    ASSERT_EQ(ipu->outputs.u32TensorCount, 4u);
    std::vector<std::string> expect;
    auto tensor = [&](const MI_IPU_Tensor_t &t, const MI_IPU_TensorDesc_t &d) {
        char line[128];
        snprintf(line, sizeof line, "MI_SYS_Munmap(%p,%u)", t.pVirAddr, d.u32AlignedBufSize);
        expect.push_back(line);
        snprintf(line, sizeof line, "MI_SYS_MMA_Free(0,0x%llx)", (unsigned long long)t.phyAddr);
        expect.push_back(line);
    };
    for (uint32_t i = 0; i < 4; i++) tensor(ipu->inputs.astTensors[i], ipu->desc.astInputTensorDescs[i]);
    for (uint32_t i = 0; i < 4; i++) tensor(ipu->outputs.astTensors[i], ipu->desc.astOutputTensorDescs[i]);
    expect.push_back("MI_IPU_DestroyCHN(" + std::to_string(ipu->channel) + ")");
    expect.push_back("MI_IPU_DestroyDevice()");
    EXPECT_EQ(ipu->desc.astInputTensorDescs[0].u32AlignedBufSize, 3136u);  // 771 floats, rounded up to 64 bytes

    sim_trace_clear();
    ASSERT_EQ(orvela_audio_process_algo_uninit(inst.h), 0);
    inst.h = nullptr;
    std::vector<std::string> got;
    char line[256];
    for (size_t i = 0; i < sim_trace_count(); i++)
        if (sim_trace_get(i, line, sizeof line) == 0) got.push_back(line);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    EXPECT_EQ(sim_ipu_channel_count(), 0u);
    EXPECT_EQ(sim_ipu_device_refs(), 0u);
}

}  // namespace
