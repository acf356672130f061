// dravik-test-labels: threaded
// The emulated neural unit: model files, the shared device, channels, and inference on
// contiguous memory as the device sees it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_test.h"
#include "mi_ipu.h"
#include "sim.h"

namespace {

// The expected codes carry the neural unit's module id. UNEXIST serves several cases below: a
// missing file, no device, and a channel that was never created or is already gone.
const MI_S32 kUnexist = MI_DEF_ERR(E_MI_MODULE_ID_IPU, MI_ERR_UNEXIST);
const MI_S32 kIllegal = MI_DEF_ERR(E_MI_MODULE_ID_IPU, MI_ERR_ILLEGAL_PARAM);
const MI_S32 kNoMem = MI_DEF_ERR(E_MI_MODULE_ID_IPU, MI_ERR_NOMEM);
const MI_S32 kBadAddr = MI_DEF_ERR(E_MI_MODULE_ID_IPU, MI_ERR_BADADDR);
const MI_S32 kNotSupport = MI_DEF_ERR(E_MI_MODULE_ID_IPU, MI_ERR_NOT_SUPPORT);

// Set by SetUpTestSuite and deleted by TearDownTestSuite, so paths from model() are valid only in
// between. The derived fixture forms a suite of its own and gets a new directory.
std::string g_dir;

std::string model(const std::string &name) { return g_dir + "/" + name; }

std::vector<unsigned char> bytes_of(const std::string &path) { return dravik_test::read_bytes(path); }

// Binary mode keeps line ends and graph bytes exactly as given, which the CRLF case depends on.
// Opening the file also empties it, so one path can serve case after case.
void write_bytes(const std::string &path, const std::string &text, const std::vector<unsigned char> &tail = {}) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.write(reinterpret_cast<const char *>(tail.data()), (std::streamsize)tail.size());
}

// Its only use is to be a non-null reader, which the calls below must refuse with kNotSupport.
int dummy_read(void *, MI_U32, MI_U32, char *) { return 0; }

// A tensor buffer in contiguous memory, mapped.
struct Buffer {
    MI_PHY phys = 0;
    void *virt = nullptr;
    uint32_t size = 0;
    // EXPECT is used because gtest's fatal assertions cannot stand in a constructor. There is no
    // destructor: copies made while a vector grows share one block, and a destructor that freed it
    // would release it too early.
    explicit Buffer(uint32_t n) : size(n) {
        EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, n, &phys), 0);
        EXPECT_EQ(MI_SYS_Mmap(phys, n, &virt, 1), 0);
    }
    float *f() const { return static_cast<float *>(virt); }
    // Both addresses must belong to the same block, since an inference checks them against each
    // other.
    MI_IPU_Tensor_t tensor() const { return MI_IPU_Tensor_t{virt, phys}; }
};

// The model file is written once per suite, while the simulator is reset and initialised for each
// test. Tests may therefore leave devices, channels and blocks behind.
class MiIpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dravik-ipu-XXXXXX";
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        // The result points into that array and is copied before it goes out of scope.
        g_dir = mkdtemp(tmpl);
        // bins 2: inputs of 6 floats (aligned 64 bytes), outputs the oldest frame, 2 floats.
        ASSERT_TRUE(dravik_test::make_ipu_model(model("oldest.img"), "ns_oldest", "bins=2 vbuf=1000"));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_dir); }
    void SetUp() override {
        sim_reset();
        ASSERT_EQ(MI_SYS_Init(0), 0);
    }
    void TearDown() override { sim_reset(); }

    // Each call takes another reference on the shared device, which the caller or a reset has to
    // give back. The size must be at least the model's 1000. EXPECT is used because a function
    // that returns a value cannot contain ASSERT.
    MI_IPU_CHN open_model(uint32_t size = 4096) {
        MI_IPU_DevAttr_t dev{};
        dev.u32MaxVariableBufSize = size;
        EXPECT_EQ(MI_IPU_CreateDevice(&dev, nullptr, nullptr, 0), 0);
        MI_IPU_ChnAttr_t attr{};
        // The odd start value makes it visible if creation reports success without storing an id.
        MI_IPU_CHN chn = 99;
        EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, nullptr, model("oldest.img").c_str()), 0);
        return chn;
    }
};

TEST_F(MiIpu, DescribesTensorsOfTheHeader) {
    MI_IPU_CHN chn = open_model();
    MI_IPU_InOutDesc_t d;
    ASSERT_EQ(MI_IPU_GetInOutTensorDesc(chn, &d), 0);
    ASSERT_EQ(d.u32InputTensorCount, 2u);
    ASSERT_EQ(d.u32OutputTensorCount, 2u);
    EXPECT_STREQ(d.astInputTensorDescs[1].szName, "imag");
    EXPECT_EQ(d.astInputTensorDescs[0].u32Dims, 2u);
    EXPECT_EQ(d.astInputTensorDescs[0].au32Shape[1], 6u);
    // Six floats of 4 bytes are 24 bytes of data, and the buffer for them is rounded up to 64. The
    // output's two floats give the 8 bytes below.
    EXPECT_EQ(d.astInputTensorDescs[0].u32DataSize, 24u);
    EXPECT_EQ(d.astInputTensorDescs[0].u32AlignedBufSize, 64u);
    EXPECT_EQ(d.astOutputTensorDescs[0].u32DataSize, 8u);
    MI_IPU_OfflineModelStaticInfo_t info;
    ASSERT_EQ(MI_IPU_GetOfflineModeStaticInfo(nullptr, model("oldest.img").c_str(), &info), 0);
    EXPECT_EQ(info.u32VariableBufferSize, 1000u);
}

// Files that are not whole, well-formed models: the header read and the channel refuse them
// (the header read alone does not see a cut graph).
TEST_F(MiIpu, BadModelFiles) {
    // The bad files are variations of this good one. It is split just after the line that starts
    // with "onnx ", so that a case can spoil the header or the graph and leave the other as it
    // was.
    const std::vector<unsigned char> good = bytes_of(model("oldest.img"));
    const std::string text(good.begin(), good.end());
    const size_t onnx_at = text.find("onnx ");
    const size_t graph_at = text.find('\n', onnx_at) + 1;
    const std::vector<unsigned char> graph(good.begin() + (long)graph_at, good.end());
    const std::string head = text.substr(0, graph_at);
    // header_ok tells whether reading the header alone should succeed. Creating a channel must
    // fail in each case, whatever this says.
    struct Case {
        const char *what;
        std::string header;
        std::vector<unsigned char> body;
        bool header_ok;
    };
    std::string renamed = head;
    // The 12 is the length of the text being replaced. The new name is shorter, which does no harm
    // to the graph, since its bytes are stored separately.
    renamed.replace(renamed.find("out out_real"), 12, "out nosuch");
    std::string wrong_shape = head;
    wrong_shape.replace(wrong_shape.find("out_real 1x2"), 12, "out_real 1x3");
    std::string many_inputs = "ORVIPU1\nvbuf 1\n";
    // The names run from t0 to t60, each line well formed on its own, so the refusal must come
    // from the header as a whole.
    for (int i = 0; i < 61; i++) many_inputs += "in t" + std::to_string(i) + " 1x1\n";
    many_inputs += "onnx 1\n";
    // Rows marked false break the header itself. Rows marked true have a header that reads well,
    // and the fault shows only when the graph is loaded or compared with it. The size 4000000000
    // is among them: the header reader does not hold it against the file's real length.
    const std::vector<Case> cases = {
        {"foreign magic", "ORVIPU2\n" + head.substr(8), graph, false},
        {"two blanks", std::string(head).replace(head.find("vbuf "), 5, "vbuf  "), graph, false},
        {"CRLF line", std::string(head).replace(head.find("\n"), 1, "\r\n"), graph, false},
        {"unknown line", std::string(head).insert(head.find("in "), "note x\n"), graph, false},
        {"zero dimension", std::string(head).replace(head.find("1x6"), 3, "0x6"), graph, false},
        {"input after output", std::string(head).insert(head.find("onnx"), "in late 1x1\n"), graph, false},
        {"61 inputs", many_inputs, {0}, false},
        {"vbuf not decimal", std::string(head).replace(head.find("vbuf 1000"), 9, "vbuf 0x10"), graph, false},
        {"cut graph", head, std::vector<unsigned char>(graph.begin(), graph.end() - 10), true},
        {"graph size past the file's end", std::string(head).replace(onnx_at, graph_at - 1 - onnx_at, "onnx 4000000000"),
         graph, true},
        {"graph not ONNX", head, std::vector<unsigned char>(graph.size(), 0x55), true},
        {"output name not in graph", renamed, graph, true},
        {"declared shape differs from the graph's", wrong_shape, graph, true},
        {"empty file", "", {}, false},
    };
    MI_IPU_DevAttr_t dev{};
    // One mebibyte is far above the model's 1000 bytes, so lack of space is not what refuses these
    // files.
    dev.u32MaxVariableBufSize = 1 << 20;
    ASSERT_EQ(MI_IPU_CreateDevice(&dev, nullptr, "", 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = model("bad.img");
        write_bytes(path, c.header, c.body);
        MI_IPU_OfflineModelStaticInfo_t info;
        EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(nullptr, path.c_str(), &info) == 0, c.header_ok);
        MI_IPU_ChnAttr_t attr{};
        MI_IPU_CHN chn = 0;
        dravik_test::StderrCapture quiet;
        EXPECT_NE(MI_IPU_CreateCHN(&chn, &attr, nullptr, path.c_str()), 0);
        // A refused file must leave no channel behind, or the cases would affect one another.
        EXPECT_EQ(sim_ipu_channel_count(), 0u);
    }
    MI_IPU_OfflineModelStaticInfo_t info;
    EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(nullptr, model("missing.img").c_str(), &info), kUnexist);
    // The model file is good here, so the refusal is about the custom reader alone.
    EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(dummy_read, model("oldest.img").c_str(), &info), kNotSupport);
}

// One device for every user: sized by its first creation, counted, and gone with its channels
// at the last destroy.
TEST_F(MiIpu, SharedDevicePolicy) {
    MI_IPU_ChnAttr_t attr{};
    MI_IPU_CHN chn = 0;
    // The file is good, so the answer refers to the missing device.
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, nullptr, model("oldest.img").c_str()), kUnexist);
    EXPECT_EQ(MI_IPU_DestroyDevice(), kUnexist);
    MI_IPU_DevAttr_t dev{};
    dev.u32MaxVariableBufSize = 999;  // below the model's 1000
    // Neither of these two refused creations counts as a user: after the two successful ones
    // below, the count is 2.
    EXPECT_EQ(MI_IPU_CreateDevice(&dev, dummy_read, nullptr, 0), kNotSupport);
    EXPECT_EQ(MI_IPU_CreateDevice(&dev, nullptr, "/lib/firmware/ipu.bin", 0), kNotSupport);
    ASSERT_EQ(MI_IPU_CreateDevice(&dev, nullptr, "", 0), 0);
    dev.u32MaxVariableBufSize = 1 << 20;
    ASSERT_EQ(MI_IPU_CreateDevice(&dev, nullptr, nullptr, 0), 0);
    EXPECT_EQ(sim_ipu_device_refs(), 2u);
    EXPECT_EQ(sim_ipu_device_size(), 999u);
    // The second creation asked for a mebibyte, but the device keeps its first size of 999, one
    // byte short of the model's 1000.
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, nullptr, model("oldest.img").c_str()), kNoMem);
    EXPECT_EQ(MI_IPU_DestroyDevice(), 0);
    EXPECT_EQ(MI_IPU_DestroyDevice(), 0);
    EXPECT_EQ(sim_ipu_device_refs(), 0u);

    // Exactly 1000 is enough. This is also the only reference, so the single destroy below is the
    // last one and takes the channel with it.
    chn = open_model(1000);
    ASSERT_EQ(sim_ipu_channel_count(), 1u);
    EXPECT_EQ(MI_IPU_DestroyDevice(), 0);
    EXPECT_EQ(sim_ipu_channel_count(), 0u);
    MI_IPU_InOutDesc_t d;
    EXPECT_EQ(MI_IPU_GetInOutTensorDesc(chn, &d), kUnexist);

    open_model();
    ASSERT_EQ(MI_SYS_Exit(0), 0);  // the system takes the neural unit down with it
    EXPECT_EQ(sim_ipu_device_refs(), 0u);
    EXPECT_EQ(sim_ipu_channel_count(), 0u);
}

// Adds an open channel with two input and two output buffers to the base fixture. The inputs are
// filled but not flushed, because the first test depends on the device not seeing them yet.
class MiIpuInvoke : public MiIpu {
protected:
    void SetUp() override {
        MiIpu::SetUp();
        chn = open_model();
        for (int i = 0; i < 2; i++) {
            // 64 bytes is the aligned size the model asks for, although an input holds only 24
            // bytes of data.
            in.emplace_back(64);
            out.emplace_back(64);
        }
        // The comma makes both assignments the body of the loop: the first input becomes 1 to 6,
        // the second -1 to -6.
        for (int i = 0; i < 6; i++) in[0].f()[i] = (float)(i + 1), in[1].f()[i] = (float)(-i - 1);
        inputs.u32TensorCount = outputs.u32TensorCount = 2;
        for (int i = 0; i < 2; i++) {
            inputs.astTensors[i] = in[i].tensor();
            outputs.astTensors[i] = out[i].tensor();
            // The marker 42 appears in no input, so an untouched output can be told from one the
            // device wrote, even when it wrote zeros.
            out[i].f()[0] = out[i].f()[1] = 42.0f;
        }
    }
    void flush_inputs() {
        // Only the 24 bytes that hold the six floats need flushing.
        for (Buffer &b : in) ASSERT_EQ(MI_SYS_FlushInvCache(b.virt, 24), 0);
    }
    MI_IPU_CHN chn = 0;
    std::vector<Buffer> in, out;
    MI_IPU_TensorVector_t inputs{}, outputs{};
};

TEST_F(MiIpuInvoke, DeviceSeesInputsAsOfTheirLastFlush) {
    ASSERT_EQ(MI_IPU_Invoke(chn, &inputs, &outputs), 0);
    EXPECT_EQ(out[0].f()[0], 0.0f);  // never flushed: the device read zeros
    flush_inputs();
    ASSERT_EQ(MI_IPU_Invoke(chn, &inputs, &outputs), 0);
    // Oldest frame of each bin: elements 0 and 3.
    EXPECT_EQ(out[0].f()[0], 1.0f);
    EXPECT_EQ(out[0].f()[1], 4.0f);
    // Two bins over six values take three each, so the second bin starts at element 3, and -3 - 1
    // gives -4 in the second input.
    EXPECT_EQ(out[1].f()[1], -4.0f);
    in[0].f()[0] = 100.0f;  // written, not flushed: unseen
    ASSERT_EQ(MI_IPU_Invoke(chn, &inputs, &outputs), 0);
    // The device still works from the 1 flushed earlier, not from the 100 written since.
    EXPECT_EQ(out[0].f()[0], 1.0f);
    EXPECT_EQ(sim_ipu_invoke_count(), 3u);
}

// Vectors that do not name the model's tensors in live memory are refused before anything
// is written.
TEST_F(MiIpuInvoke, ForeignAddressesWriteNothing) {
    flush_inputs();
    // A real, mapped block whose only defect is its size, 16 bytes where 64 are needed.
    Buffer small(16);
    Buffer other(64);
    struct Case {
        const char *what;
        // Spoils copies of the valid vectors in one respect, so each row tests a single rule and
        // leaves the fixture's own vectors intact.
        std::function<void(MI_IPU_TensorVector_t &, MI_IPU_TensorVector_t &)> spoil;
        MI_S32 code;
    };
    const std::vector<Case> cases = {
        {"one input missing", [](auto &i, auto &) { i.u32TensorCount = 1; }, kIllegal},
        {"an output too many", [](auto &, auto &o) { o.u32TensorCount = 3; }, kIllegal},
        {"block smaller than the aligned size", [&](auto &i, auto &) { i.astTensors[1] = small.tensor(); }, kBadAddr},
        {"mapping of another block", [&](auto &i, auto &) { i.astTensors[0].pVirAddr = other.virt; }, kBadAddr},
        {"physical address of another block", [&](auto &, auto &o) { o.astTensors[1].phyAddr = other.phys; }, kBadAddr},
        {"address inside, past the start", [&](auto &i, auto &) {
             // Both addresses move by the same 4 bytes and so still agree with each other. The
             // refusal is for not naming the start of a block.
             i.astTensors[0].phyAddr += 4;
             i.astTensors[0].pVirAddr = (char *)i.astTensors[0].pVirAddr + 4;
         }, kBadAddr},
        {"physical address never allocated", [](auto &i, auto &) { i.astTensors[0].phyAddr = 0x10; }, kBadAddr},
        {"processor pointer on the heap", [](auto &, auto &o) {
             // Static storage keeps the array alive after the lambda returns, so the pointer is
             // valid for the processor but lies outside the mapped memory.
             static float heap[16];
             o.astTensors[0].pVirAddr = heap;
         }, kBadAddr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MI_IPU_TensorVector_t i = inputs, o = outputs;
        c.spoil(i, o);
        EXPECT_EQ(MI_IPU_Invoke(chn, &i, &o), c.code);
        // Both outputs are checked, because a row may spoil only the second one, and the first
        // must not be written before that is noticed.
        EXPECT_EQ(out[0].f()[0], 42.0f);
        EXPECT_EQ(out[1].f()[0], 42.0f);
    }
    ASSERT_EQ(MI_SYS_MMA_Free(0, other.phys), 0);  // freed blocks are foreign too
    MI_IPU_TensorVector_t i = inputs;
    // The buffer object still holds the old addresses after the free, so they agree with each
    // other but no longer name a live block.
    i.astTensors[0] = other.tensor();
    EXPECT_EQ(MI_IPU_Invoke(chn, &i, &outputs), kBadAddr);
    EXPECT_EQ(MI_IPU_Invoke(chn + 1, &inputs, &outputs), kUnexist);
    // Refused calls do not count as inferences.
    EXPECT_EQ(sim_ipu_invoke_count(), 0u);
}

// Every call can be made to fail from a test, and is traced.
TEST_F(MiIpu, EveryCallFailsOnDemand) {
    // The order matters: entry k names the call whose result is stored in rc[k] below.
    const std::vector<std::string> calls = {"MI_IPU_GetOfflineModeStaticInfo", "MI_IPU_CreateDevice", "MI_IPU_CreateCHN",
                                            "MI_IPU_GetInOutTensorDesc", "MI_IPU_Invoke", "MI_IPU_DestroyCHN",
                                            "MI_IPU_DestroyDevice"};
    for (const std::string &name : calls) {
        SCOPED_TRACE(name);
        sim_reset();
        ASSERT_EQ(MI_SYS_Init(0), 0);
        // The fault hits the next call of that name only, which is why the retries below can
        // succeed.
        sim_fault_inject(name.c_str(), 1, -77);
        MI_IPU_OfflineModelStaticInfo_t info;
        MI_S32 rc[7];
        rc[0] = MI_IPU_GetOfflineModeStaticInfo(nullptr, model("oldest.img").c_str(), &info);
        MI_IPU_DevAttr_t dev{};
        dev.u32MaxVariableBufSize = 4096;
        rc[1] = MI_IPU_CreateDevice(&dev, nullptr, nullptr, 0);
        // The first result stays in rc for the check. The retry gives the later steps a device to
        // work with, and the channel gets the same treatment below.
        if (rc[1] != 0) {
            ASSERT_EQ(MI_IPU_CreateDevice(&dev, nullptr, nullptr, 0), 0);
        }
        MI_IPU_ChnAttr_t attr{};
        MI_IPU_CHN chn = 0;
        rc[2] = MI_IPU_CreateCHN(&chn, &attr, nullptr, model("oldest.img").c_str());
        if (rc[2] != 0) {
            ASSERT_EQ(MI_IPU_CreateCHN(&chn, &attr, nullptr, model("oldest.img").c_str()), 0);
        }
        MI_IPU_InOutDesc_t d;
        rc[3] = MI_IPU_GetInOutTensorDesc(chn, &d);
        Buffer a(64), b(64), c(64), e(64);
        MI_IPU_TensorVector_t in{}, out{};
        in.u32TensorCount = out.u32TensorCount = 2;
        in.astTensors[0] = a.tensor(), in.astTensors[1] = b.tensor();
        out.astTensors[0] = c.tensor(), out.astTensors[1] = e.tensor();
        rc[4] = MI_IPU_Invoke(chn, &in, &out);
        rc[5] = MI_IPU_DestroyCHN(chn);
        // When destroying the channel was the call made to fail, the channel is still open here.
        // The last destroy of the device must succeed all the same.
        rc[6] = MI_IPU_DestroyDevice();
        // The other six results have to be 0, so a fault must touch no call but its own.
        for (size_t k = 0; k < calls.size(); k++) EXPECT_EQ(rc[k], calls[k] == name ? -77 : 0) << calls[k];
        // The opening bracket makes the search match the end of the function name, not just its
        // beginning.
        EXPECT_GE(sim_trace_find((name + "(").c_str(), 0), 0);
    }
}

}  // namespace
