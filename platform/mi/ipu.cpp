// Neural unit: one shared, reference-counted device sized by its first creation, channels
// loaded from model files, and inferences on tensors in the system module's contiguous memory
// (inputs as the device saw them at their last flush). Inferences run one at a time.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipu_model.h"
#include "mi_internal.h"
#include "mi_ipu.h"
#include "sim.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_IPU;
constexpr uint32_t kMaxChannels = 32;
inline int32_t err(int reason) { return MI_DEF_ERR(kMod, reason); }

// Assigning a default Channel frees the slot: it clears used and destroys the engine with it.
struct Channel {
    bool used = false;
    ipu::ModelHeader header;
    std::unique_ptr<ipu::Engine> engine;
};

// The lock guards all the other fields. size means something only while refs is above 0, and
// invokes outlives the device.
struct IpuState {
    std::mutex lock;
    uint32_t refs = 0;
    uint32_t size = 0;
    uint64_t invokes = 0;
    Channel chn[kMaxChannels];
    // Scratch of the last inference, kept so that a hop allocates nothing once warm.
    std::vector<std::vector<float>> in, out;
    // Pointers into in and out, set again for each inference because a resize can move the
    // buffers.
    std::vector<const float *> in_p;
    std::vector<float *> out_p;
};

IpuState &st() {
    // Allocated once and never deleted, so the state and its mutex stay usable while static
    // objects are being set up or destroyed.
    static IpuState *s = new IpuState;
    return *s;
}

// Caller holds the lock. invokes is left alone, so the count runs on across devices; reset_hook
// clears it separately.
void drop_all(IpuState &s) {
    for (Channel &c : s.chn) c = Channel{};
    s.refs = 0;
    s.size = 0;
}

void reset_hook() {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    drop_all(s);
    s.invokes = 0;
}

struct Registrar {
    Registrar() { sim_register_reset(reset_hook); }
} registrar;

// Rounds up to a multiple of the alignment. If that were 64, 100 would give 163 / 64 = 2 and so
// 128, while 128 would stay 128.
uint32_t aligned(uint32_t bytes) { return (bytes + MI_IPU_TENSOR_ALIGN - 1) / MI_IPU_TENSOR_ALIGN * MI_IPU_TENSOR_ALIGN; }

void describe(const ipu::TensorInfo &t, MI_IPU_TensorDesc_t *d) {
    memset(d, 0, sizeof *d);
    d->u32Dims = (MI_U32)t.shape.size();
    for (size_t i = 0; i < t.shape.size(); i++) d->au32Shape[i] = t.shape[i];
    // A name too long for the field is cut, and still ends in a zero byte.
    snprintf(d->szName, sizeof d->szName, "%s", t.name.c_str());
    // Elements are 4-byte floats: 257 of them make 1028 bytes before rounding up.
    d->u32DataSize = t.elements * 4;
    d->u32AlignedBufSize = aligned(d->u32DataSize);
}

// For failed results only: ok would come out as MI_ERR_ILLEGAL_PARAM too.
int32_t parse_error(ipu::ParseResult r) {
    return r == ipu::ParseResult::unreadable ? err(MI_ERR_UNEXIST) : err(MI_ERR_ILLEGAL_PARAM);
}

// Caller holds the lock and must keep it while using the Channel, since another thread can empty
// the slot as soon as it is released.
int32_t channel_of(IpuState &s, MI_IPU_CHN chn, Channel **out) {
    if (s.refs == 0) return err(MI_ERR_UNEXIST);
    if (chn >= kMaxChannels) return err(MI_ERR_INVALID_CHNID);
    if (!s.chn[chn].used) return err(MI_ERR_UNEXIST);
    *out = &s.chn[chn];
    return 0;
}

// Every tensor of a vector in its place: count as the model's, each buffer valid for its
// aligned size.
int32_t check_vector(const MI_IPU_TensorVector_t *v, const std::vector<ipu::TensorInfo> &tensors) {
    if (v->u32TensorCount != tensors.size()) return err(MI_ERR_ILLEGAL_PARAM);
    for (size_t i = 0; i < tensors.size(); i++) {
        const MI_IPU_Tensor_t &t = v->astTensors[i];
        if (!t.pVirAddr) return err(MI_ERR_NULL_PTR);
        // The whole aligned size must be valid, although an inference moves only elements * 4
        // bytes.
        if (mi::sys_device_check(t.phyAddr, t.pVirAddr, aligned(tensors[i].elements * 4)) != 0)
            return err(MI_ERR_BADADDR);
    }
    return 0;
}

}  // namespace

namespace mi {

// An exit ends the device however many references are left; a MI_IPU_DestroyDevice after it gets
// MI_ERR_UNEXIST.
void ipu_release_for_exit() {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    drop_all(s);
}

}  // namespace mi

extern "C" {

MI_S32 MI_IPU_GetOfflineModeStaticInfo(MI_IPU_ReadFunc pReadFunc, const char *pszModelPath,
                                       MI_IPU_OfflineModelStaticInfo_t *pstInfo) {
    SIM_ENTER("MI_IPU_GetOfflineModeStaticInfo", "%s,%s", pReadFunc ? "func" : "NULL",
              pszModelPath ? pszModelPath : "NULL");
    if (pReadFunc) return err(MI_ERR_NOT_SUPPORT);
    if (!pszModelPath || !pstInfo) return err(MI_ERR_NULL_PTR);
    ipu::ModelHeader h;
    // Needs neither a device nor the lock, so a caller can learn a model's buffer size before it
    // sizes the device in MI_IPU_CreateDevice.
    ipu::ParseResult r = ipu::read_header(pszModelPath, &h);
    if (r != ipu::ParseResult::ok) return parse_error(r);
    memset(pstInfo, 0, sizeof *pstInfo);
    pstInfo->u32VariableBufferSize = h.vbuf;
    pstInfo->u32InputCount = (MI_U32)h.inputs.size();
    pstInfo->u32OutputCount = (MI_U32)h.outputs.size();
    return MI_SUCCESS;
}

MI_S32 MI_IPU_CreateDevice(MI_IPU_DevAttr_t *pstDevAttr, MI_IPU_ReadFunc pReadFunc, const char *pszFirmwarePath,
                           MI_U32 u32FirmwareSize) {
    SIM_ENTER("MI_IPU_CreateDevice", "%u,%s,%s,%u", pstDevAttr ? pstDevAttr->u32MaxVariableBufSize : 0,
              pReadFunc ? "func" : "NULL", pszFirmwarePath ? pszFirmwarePath : "NULL", u32FirmwareSize);
    if (pReadFunc) return err(MI_ERR_NOT_SUPPORT);
    if (!pstDevAttr) return err(MI_ERR_NULL_PTR);
    // Only the built-in firmware exists here.
    if (pszFirmwarePath && pszFirmwarePath[0]) return err(MI_ERR_NOT_SUPPORT);
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Only a creation that finds no references sets the size. After one with 1000 and another with
    // 2000, size is 1000 and refs is 2, and it takes two destroys to end the device.
    if (s.refs == 0) s.size = pstDevAttr->u32MaxVariableBufSize;
    s.refs++;
    return MI_SUCCESS;
}

MI_S32 MI_IPU_DestroyDevice(void) {
    SIM_ENTER("MI_IPU_DestroyDevice", "%s", "");
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.refs == 0) return err(MI_ERR_UNEXIST);
    // The last reference also drops the channels that were not destroyed one by one.
    if (--s.refs == 0) drop_all(s);
    return MI_SUCCESS;
}

MI_S32 MI_IPU_CreateCHN(MI_IPU_CHN *pChn, MI_IPU_ChnAttr_t *pstChnAttr, MI_IPU_ReadFunc pReadFunc,
                        const char *pszModelPath) {
    SIM_ENTER("MI_IPU_CreateCHN", "%s,%s", pReadFunc ? "func" : "NULL", pszModelPath ? pszModelPath : "NULL");
    if (pReadFunc) return err(MI_ERR_NOT_SUPPORT);
    if (!pChn || !pstChnAttr || !pszModelPath) return err(MI_ERR_NULL_PTR);
    {
        IpuState &s = st();
        std::lock_guard<std::mutex> g(s.lock);
        // Spares the load when there is no device to load for.
        if (s.refs == 0) return err(MI_ERR_UNEXIST);
    }
    // Loading runs outside the lock: it reads a file and runs the graph once.
    ipu::ModelHeader h;
    std::vector<uint8_t> onnx;
    ipu::ParseResult r = ipu::read_model(pszModelPath, &h, &onnx);
    if (r != ipu::ParseResult::ok) return parse_error(r);
    auto engine = std::make_unique<ipu::Engine>();
    std::string why;
    if (!engine->load(h, onnx, &why)) {
        fprintf(stderr, "emulated IPU: %s: %s\n", pszModelPath, why.c_str());
        return err(MI_ERR_ILLEGAL_PARAM);
    }
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // The device may have been destroyed, or created again with another size, during the load. On
    // a failure from here on, the unique_ptr frees the loaded engine.
    if (s.refs == 0) return err(MI_ERR_UNEXIST);
    // Each model is held against the full size on its own; the buffers of several channels are not
    // added up.
    if (h.vbuf > s.size) return err(MI_ERR_NOMEM);
    // The lowest free slot is taken, so the number of a destroyed channel comes back into use.
    for (MI_IPU_CHN i = 0; i < kMaxChannels; i++) {
        if (s.chn[i].used) continue;
        s.chn[i].used = true;
        s.chn[i].header = h;
        s.chn[i].engine = std::move(engine);
        *pChn = i;
        return MI_SUCCESS;
    }
    return err(MI_ERR_NOBUF);
}

MI_S32 MI_IPU_DestroyCHN(MI_IPU_CHN chn) {
    SIM_ENTER("MI_IPU_DestroyCHN", "%u", chn);
    IpuState &s = st();
    // MI_IPU_Invoke holds the same lock for its whole run, so this waits for an inference in
    // progress instead of destroying its engine.
    std::lock_guard<std::mutex> g(s.lock);
    Channel *c = nullptr;
    if (int32_t rc = channel_of(s, chn, &c)) return rc;
    *c = Channel{};
    return MI_SUCCESS;
}

MI_S32 MI_IPU_GetInOutTensorDesc(MI_IPU_CHN chn, MI_IPU_InOutDesc_t *pstDesc) {
    SIM_ENTER("MI_IPU_GetInOutTensorDesc", "%u", chn);
    if (!pstDesc) return err(MI_ERR_NULL_PTR);
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    Channel *c = nullptr;
    if (int32_t rc = channel_of(s, chn, &c)) return rc;
    memset(pstDesc, 0, sizeof *pstDesc);
    // The answer comes from the header kept at creation; the model file is not read again.
    pstDesc->u32InputTensorCount = (MI_U32)c->header.inputs.size();
    pstDesc->u32OutputTensorCount = (MI_U32)c->header.outputs.size();
    for (size_t i = 0; i < c->header.inputs.size(); i++) describe(c->header.inputs[i], &pstDesc->astInputTensorDescs[i]);
    for (size_t i = 0; i < c->header.outputs.size(); i++)
        describe(c->header.outputs[i], &pstDesc->astOutputTensorDescs[i]);
    return MI_SUCCESS;
}

MI_S32 MI_IPU_Invoke(MI_IPU_CHN chn, MI_IPU_TensorVector_t *pstInputs, MI_IPU_TensorVector_t *pstOutputs) {
    SIM_ENTER("MI_IPU_Invoke", "%u", chn);
    if (!pstInputs || !pstOutputs) return err(MI_ERR_NULL_PTR);
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    Channel *c = nullptr;
    if (int32_t rc = channel_of(s, chn, &c)) return rc;
    const ipu::ModelHeader &h = c->header;
    // Both vectors are checked before anything is copied or run, so a bad output buffer costs no
    // inference.
    if (int32_t rc = check_vector(pstInputs, h.inputs)) return rc;
    if (int32_t rc = check_vector(pstOutputs, h.outputs)) return rc;
    s.in.resize(h.inputs.size());
    s.out.resize(h.outputs.size());
    std::vector<const float *> &in_p = s.in_p;
    std::vector<float *> &out_p = s.out_p;
    in_p.resize(h.inputs.size());
    out_p.resize(h.outputs.size());
    for (size_t i = 0; i < h.inputs.size(); i++) {
        s.in[i].resize(h.inputs[i].elements);
        const MI_IPU_Tensor_t &t = pstInputs->astTensors[i];
        // Copies the exact data size, without the alignment padding.
        if (mi::sys_device_read(t.phyAddr, t.pVirAddr, h.inputs[i].elements * 4, s.in[i].data()) != 0)
            return err(MI_ERR_BADADDR);
        in_p[i] = s.in[i].data();
    }
    for (size_t i = 0; i < h.outputs.size(); i++) {
        s.out[i].resize(h.outputs[i].elements);
        out_p[i] = s.out[i].data();
    }
    std::string why;
    // The engine writes to scratch, so a failed run leaves the caller's output buffers untouched.
    if (!c->engine->run(in_p, out_p, &why)) return err(MI_ERR_FAILED);
    for (size_t i = 0; i < h.outputs.size(); i++) {
        MI_IPU_Tensor_t &t = pstOutputs->astTensors[i];
        // Outputs are stored in order, so a failure at output 1 leaves output 0 already written.
        if (mi::sys_device_write(t.phyAddr, t.pVirAddr, h.outputs[i].elements * 4, out_p[i]) != 0)
            return err(MI_ERR_BADADDR);
    }
    // Reached only when all outputs have been stored; failed calls are not counted.
    s.invokes++;
    return MI_SUCCESS;
}

// ---- test inspectors ----

unsigned sim_ipu_device_refs(void) {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.refs;
}

// Gives 0 once the last reference is gone, because drop_all clears it.
uint32_t sim_ipu_device_size(void) {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.size;
}

unsigned sim_ipu_channel_count(void) {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    unsigned n = 0;
    for (const Channel &c : s.chn) n += c.used ? 1 : 0;
    return n;
}

uint64_t sim_ipu_invoke_count(void) {
    IpuState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.invokes;
}

}  // extern "C"
