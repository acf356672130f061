// System module: start and stop, time stamps, contiguous memory with a ledger of live blocks,
// the bind graph with its rate conversion, port depths, private pools and user port buffers.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "mi_internal.h"
#include "sim.h"
#include "video_hw.h"

namespace {

constexpr uint32_t kMod = E_MI_MODULE_ID_SYS;
inline int32_t err(int reason) { return MI_DEF_ERR(kMod, reason); }

// Physical addresses handed out start here and never repeat within a session, so a stale
// address can never name a newer block.
constexpr uint64_t kPhysBase = 0x20000000ull;
// Block addresses are multiples of this, because the base is one and each step is rounded up to
// it.
constexpr uint64_t kPhysAlign = 4096;
// This is 536870912 bytes, the limit on live memory unless the sys.mma_bytes knob gives another.
constexpr int64_t kDefaultMmaBytes = 512ll << 20;
constexpr uint64_t kDefaultUuid = 0x00D2A71C5EED0001ull;

// The map entry in SysState is the sole owner of mem. There is no destructor and a copy shares the
// pointer, so whoever removes an entry must free mem first, as MI_SYS_MMA_Free and release_all do.
struct Block {
    uint64_t phys;
    uint32_t size;
    uint8_t *mem;
    // The bytes as the neural unit sees them: what the last flush of each range copied (made
    // at the first flush; zero like the block before that).
    std::vector<uint8_t> device;
};

// A mapping owns no memory: virt points into the mem of its block. It must leave the list before
// that block is freed.
struct Mapping {
    uint8_t *virt;
    uint32_t size;
    uint64_t phys;  // the block it belongs to
};

struct BindState {
    mi::Binding b;
    uint64_t counted = 0;  // source frames seen
};

// The user value limits how many frames may be taken and not yet put back; the queue value limits
// how many wait. MI_SYS_SetChnOutputPortDepth keeps user at or below queue and queue at or below
// 16.
struct PortDepth {
    uint32_t user = 0;
    uint32_t queue = 0;
};

// The entry keeps the frame while the user reads through the pointers in its buffer info. The port
// tells MI_SYS_ChnOutputPortPutBuf whose held count to lower.
struct HeldBuf {
    MI_SYS_ChnPort_t port;
    mi::FramePtr frame;
};

// An entry appears when a depth is first set for its port and stays until release_all. The waiting
// frames run from oldest to newest, and held counts the handles now out.
struct PortQueue {
    MI_SYS_ChnPort_t port;
    PortDepth depth;
    std::deque<mi::FramePtr> waiting;
    uint32_t held = 0;
};

// One lock guards all of this. A thread that needs the video lock too must take that one first,
// never the other way round.
struct SysState {
    std::mutex lock;
    bool ready = false;
    uint64_t pts_base = 0;
    uint64_t pts_t0 = 0;   // clock time at which pts_base held
    // This only moves forward while the process runs, even across MI_SYS_Exit; reset_hook alone
    // rewinds it.
    uint64_t next_phys = kPhysBase;
    uint64_t live_bytes = 0;
    uint64_t flushes = 0;
    std::map<uint64_t, Block> blocks;     // by physical address
    std::vector<Mapping> maps;
    std::vector<BindState> binds;
    std::vector<PortQueue> ports;
    std::vector<MI_SYS_GlobalPrivPoolConfig_t> pools;
    std::map<int32_t, HeldBuf> held;
    int32_t next_handle = 1;
    // Checkers are registered once during static initialisation, so neither release_all nor
    // reset_hook clears them. Without them, ports would go unchecked after a restart.
    mi::PortChecker checkers[256] = {};
};

// The state is built on first use, so registrars in other files can reach it whatever the
// initialisation order. It is never deleted and so stays usable while static objects are
// destroyed.
SysState &st() {
    static SysState *s = new SysState;
    return *s;
}

// Only these modules may appear in bindings, port depths, private pools and user buffer calls. The
// sensor module is not among them, so a port naming it is refused.
bool known_module(uint32_t m) {
    switch (m) {
    case E_MI_MODULE_ID_VENC:
    case E_MI_MODULE_ID_AI:
    case E_MI_MODULE_ID_VIF:
    case E_MI_MODULE_ID_ISP:
    case E_MI_MODULE_ID_SCL:
    case E_MI_MODULE_ID_AO:
    case E_MI_MODULE_ID_LDC:
        return true;
    default:
        return false;
    }
}

bool known_bind_type(uint32_t t) {
    return t == E_MI_SYS_BIND_TYPE_FRAME_BASE || t == E_MI_SYS_BIND_TYPE_SW_LOW_LATENCY || t == E_MI_SYS_BIND_TYPE_REALTIME ||
           t == E_MI_SYS_BIND_TYPE_HW_AUTOSYNC || t == E_MI_SYS_BIND_TYPE_HW_RING;
}

// Releases everything the module holds; caller has the lock.
void release_all(SysState &s) {
    // The memory goes before the map is cleared, because the map holds the only pointers to it.
    for (auto &kv : s.blocks) free(kv.second.mem);
    s.blocks.clear();
    s.maps.clear();
    s.live_bytes = 0;
    s.binds.clear();
    s.ports.clear();
    s.pools.clear();
    // Handles given out before this point become unknown, so putting one back later fails.
    s.held.clear();
}

// This returns the module to its state at process start, apart from the checkers. Addresses and
// handles begin again at their first values, so a run after a reset hands out the same ones.
void reset_hook() {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    release_all(s);
    s.ready = false;
    s.pts_base = 0;
    s.pts_t0 = 0;
    s.flushes = 0;
    s.next_phys = kPhysBase;
    s.next_handle = 1;
}

struct Registrar {
    Registrar() { sim_register_reset(reset_hook); }
} registrar;

// The whole range must lie inside a single mapping. In a 4096-byte mapping, offset 4000 allows a
// length of 96 but not 97. The length is compared with the bytes that remain, so no sum of pointer
// and length can overflow.
const Mapping *find_map_range(const SysState &s, const uint8_t *p, uint64_t len) {
    for (const Mapping &m : s.maps)
        if (p >= m.virt && p < m.virt + m.size && len <= (uint64_t)(m.virt + m.size - p)) return &m;
    return nullptr;
}

// The result points into a vector, so it is good only under the lock and until an entry is added.
PortQueue *find_port(SysState &s, const MI_SYS_ChnPort_t &p) {
    for (PortQueue &q : s.ports)
        if (mi::same_port(q.port, p)) return &q;
    return nullptr;
}

}  // namespace

namespace mi {

// This takes the system lock, so a caller must not hold it. The answer may be out of date once the
// lock is released, which is why MI_SYS_Exit asks a second time.
bool sys_ready() {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.ready;
}

uint64_t sys_pts_at(uint64_t clock_us) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // With a base of 5000 set at clock 1000000, clock 1250000 gives 255000. A clock value from
    // before the base was set works too, since unsigned arithmetic wraps: 999000 gives 4000.
    return s.pts_base + (clock_us - s.pts_t0);
}

// The bindings are returned as copies, so the caller can go through them without the system lock
// and is not disturbed by an unbind.
std::vector<Binding> sys_bindings_from(const MI_SYS_ChnPort_t &src) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<Binding> out;
    for (const BindState &b : s.binds)
        if (same_port(b.b.src, src)) out.push_back(b.b);
    return out;
}

bool sys_binding_to(const MI_SYS_ChnPort_t &dst, Binding *out) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // At most one entry can match, because MI_SYS_BindChnPort2 refuses a second source for the
    // same input.
    for (const BindState &b : s.binds)
        if (same_port(b.b.dst, dst)) {
            if (out) *out = b.b;
            return true;
        }
    return false;
}

// Each call counts one source frame, so it must be made exactly once per frame and binding. An
// extra call made just to look would shift the pattern. An unbound pair gives false.
bool sys_binding_pass(const MI_SYS_ChnPort_t &src, const MI_SYS_ChnPort_t &dst) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    for (BindState &b : s.binds) {
        if (!same_port(b.b.src, src) || !same_port(b.b.dst, dst)) continue;
        // The count rises whether or not the frame passes. From 30 to 10, frames 0, 3 and 6 pass;
        // from 30 to 20, the remainders 0, 20, 10 let frames 0 and 2 of every three through.
        uint64_t n = b.counted++;
        // Frame n passes when the destination's share of frames grows by a whole frame.
        return (n * b.b.dst_rate) % b.b.src_rate < b.b.dst_rate;
    }
    return false;
}

void sys_port_offer(const MI_SYS_ChnPort_t &port, const FramePtr &frame) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    PortQueue *q = find_port(s, port);
    // Frames are kept only for a port whose depth was set with both values above zero; for other
    // ports the offer is ignored.
    if (!q || q->depth.user == 0 || q->depth.queue == 0) return;
    // The new frame goes in before the trim below, so a slow reader loses old frames and not new
    // ones. With a queue depth of 2, offering A, B and C leaves B and C.
    q->waiting.push_back(frame);
    while (q->waiting.size() > q->depth.queue) q->waiting.pop_front();  // the oldest goes
}

bool sys_port_depth(const MI_SYS_ChnPort_t &port, uint32_t *user, uint32_t *queue) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    const PortQueue *q = find_port(s, port);
    // False means no depth was ever set for the port, and the two outputs are then left untouched.
    if (!q) return false;
    *user = q->depth.user;
    *queue = q->depth.queue;
    return true;
}

void sys_port_flush(uint32_t module, uint32_t dev, uint32_t chn) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // The port number is not compared, so all ports of the channel are emptied. Depths and held
    // counts stay, because frames already with the user still have to be put back.
    for (PortQueue &q : s.ports)
        if (q.port.eModId == module && q.port.u32DevId == dev && q.port.u32ChnId == chn) q.waiting.clear();
}

void sys_register_port_checker(uint32_t module, PortChecker checker) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Module ids beyond the table are ignored, and a later registration replaces an earlier one.
    if (module < 256) s.checkers[module] = checker;
}

bool sys_ring_pool(uint32_t module, uint32_t dev, MI_SYS_GlobalPrivPoolConfig_t *out) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // MI_SYS_ConfigPrivateMMAPool keeps at most one pool per module and device, so the first match
    // is the only one.
    for (const auto &p : s.pools)
        if (p.eModule == module && p.u32Devid == dev) {
            if (out) *out = p;
            return true;
        }
    return false;
}

// The block holding [phys, phys + size) with virt a live mapping of those same bytes; caller
// has the lock.
static Block *device_block(SysState &s, uint64_t phys, const void *virt, uint32_t size) {
    // upper_bound finds the first block starting after phys, so the one before it is the only
    // candidate. If there is none before it, the address lies below all live blocks.
    auto it = s.blocks.upper_bound(phys);
    if (it == s.blocks.begin()) return nullptr;
    --it;
    Block &b = it->second;
    const uint64_t off = phys - b.phys;
    // The offset is tested before the subtraction, which would otherwise wrap. An address in the
    // gap after a block ends up here with an offset past its size and is refused.
    if (size == 0 || off >= b.size || size > b.size - off) return nullptr;
    const uint8_t *p = (const uint8_t *)virt;
    // Both addresses must name the same byte, so a pair taken from two different offsets fails.
    if (p != b.mem + off) return nullptr;
    const Mapping *m = find_map_range(s, p, size);
    // Memory that is still allocated but no longer mapped fails here, since the range must also be
    // covered by a live mapping.
    return m && m->phys == b.phys ? &b : nullptr;
}

int32_t sys_device_check(uint64_t phys, const void *virt, uint32_t size) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Only this check tells a stopped system apart from a bad address; the read and write below
    // answer MI_ERR_BADADDR for both.
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    return device_block(s, phys, virt, size) ? 0 : err(MI_ERR_BADADDR);
}

int32_t sys_device_read(uint64_t phys, const void *virt, uint32_t size, void *dst) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = s.ready ? device_block(s, phys, virt, size) : nullptr;
    if (!b) return err(MI_ERR_BADADDR);
    // The read comes from the device copy and not from what the processor sees, so bytes written
    // without a flush stay invisible. An empty copy means no flush has happened yet, and zeros are
    // returned.
    if (b->device.empty())
        memset(dst, 0, size);
    else
        memcpy(dst, b->device.data() + (phys - b->phys), size);
    return 0;
}

int32_t sys_device_write(uint64_t phys, void *virt, uint32_t size, const void *src) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    Block *b = s.ready ? device_block(s, phys, virt, size) : nullptr;
    if (!b) return err(MI_ERR_BADADDR);
    // The result lands in the memory the processor reads. Where a device copy exists it is updated
    // as well, so both views agree on this range.
    memcpy(virt, src, size);
    if (!b->device.empty()) memcpy(b->device.data() + (phys - b->phys), src, size);
    return 0;
}

}  // namespace mi

namespace {

// The registered module's verdict on a port (0 when the module registered no checker).
int32_t check_port(const MI_SYS_ChnPort_t &p, mi::PortUse use) {
    // The checker is copied under the lock and called after its release. The scaler's checker
    // takes the video lock, and other threads take the system lock while holding that one, so
    // calling it under the system lock could deadlock.
    mi::PortChecker c;
    {
        SysState &s = st();
        std::lock_guard<std::mutex> g(s.lock);
        c = p.eModId < 256 ? s.checkers[p.eModId] : nullptr;
    }
    return c ? c(p, use) : 0;
}

}  // namespace

extern "C" {

MI_S32 MI_SYS_Init(MI_U16 u16SocId) {
    SIM_ENTER("MI_SYS_Init", "%u", u16SocId);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // A second init succeeds without touching anything, so a time base already set keeps running.
    if (!s.ready) {
        s.ready = true;
        s.pts_base = 0;
        s.pts_t0 = 0;  // until a base is set the time stamp is the clock itself
    }
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Exit(MI_U16 u16SocId) {
    SIM_ENTER("MI_SYS_Exit", "%u", u16SocId);
    // This early test keeps a call on a stopped system from tearing down the hardware state.
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    // The video hardware goes with the system: the frame thread stops, encoders close and
    // every device and channel is gone. Overlay regions stay: the board creates them once per
    // process and attaches them again to channels re-created with the same ids. Done before the system lock is taken, since
    // the data plane takes that lock while it holds the video lock.
    mi::pipeline_release_for_exit();
    mi::ipu_release_for_exit();
    mi::audio_release_for_exit();
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // The system lock was free during the releases above, so another exit may have finished in the
    // meantime.
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    release_all(s);
    s.ready = false;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetVersion(MI_U16 u16SocId, MI_SYS_Version_t *pstVersion) {
    SIM_ENTER("MI_SYS_GetVersion", "%u", u16SocId);
    if (!pstVersion) return err(MI_ERR_NULL_PTR);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    memset(pstVersion, 0, sizeof *pstVersion);
    snprintf((char *)pstVersion->u8Version, sizeof pstVersion->u8Version, "dravik-emulated-mi 1.0");
    return MI_SUCCESS;
}

MI_S32 MI_SYS_InitPtsBase(MI_U16 u16SocId, MI_U64 u64PtsBase) {
    SIM_ENTER("MI_SYS_InitPtsBase", "%u,0x%" PRIx64, u16SocId, (uint64_t)u64PtsBase);
    uint64_t now = sim_clock_now_us();
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // Base and clock reading change together under the lock, so no reader sees a new base with an
    // old start. At clock time now, the time stamp equals u64PtsBase exactly.
    s.pts_base = u64PtsBase;
    s.pts_t0 = now;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_SyncPts(MI_U16 u16SocId, MI_U64 u64Pts) {
    SIM_ENTER("MI_SYS_SyncPts", "%u,0x%" PRIx64, u16SocId, (uint64_t)u64Pts);
    uint64_t now = sim_clock_now_us();
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // The time line restarts at the given value, so time stamps can jump forwards or backwards at
    // this point.
    s.pts_base = u64Pts;
    s.pts_t0 = now;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetCurPts(MI_U16 u16SocId, MI_U64 *pu64Pts) {
    SIM_ENTER("MI_SYS_GetCurPts", "%u", u16SocId);
    if (!pu64Pts) return err(MI_ERR_NULL_PTR);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    *pu64Pts = mi::sys_pts_at(sim_clock_now_us());
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ReadUuid(MI_U16 u16SocId, MI_U64 *pu64Uuid) {
    SIM_ENTER("MI_SYS_ReadUuid", "%u", u16SocId);
    if (!pu64Uuid) return err(MI_ERR_NULL_PTR);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    *pu64Uuid = (MI_U64)sim_knob_get_int("sys.uuid", (int64_t)kDefaultUuid);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_MMA_Alloc(MI_U16 u16SocId, const MI_U8 *pstMMAHeapName, MI_U32 u32BlkSize, MI_PHY *phyAddr) {
    SIM_ENTER("MI_SYS_MMA_Alloc", "%u,%s,%u", u16SocId, pstMMAHeapName ? (const char *)pstMMAHeapName : "NULL",
              u32BlkSize);
    if (!phyAddr) return err(MI_ERR_NULL_PTR);
    if (u32BlkSize == 0) return err(MI_ERR_ILLEGAL_PARAM);
    // The limit is read at each allocation, so a test can lower it at run time to provoke
    // MI_ERR_NOMEM.
    int64_t limit = sim_knob_get_int("sys.mma_bytes", kDefaultMmaBytes);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // The ledger counts the bytes asked for and not the rounded size. A block of 100 bytes uses
    // 100 of the limit although it takes up 8192 bytes of address range.
    if ((int64_t)(s.live_bytes + u32BlkSize) > limit) return err(MI_ERR_NOMEM);
    // The memory starts as zeros, which matches what the device side reads before the first flush.
    uint8_t *mem = (uint8_t *)calloc(1, u32BlkSize);
    if (!mem) return err(MI_ERR_NOMEM);
    // For a first block of 5000 bytes at 0x20000000, the size rounds up to 8192 and one more page
    // is added, so the next block starts at 0x20003000.
    Block b{s.next_phys, u32BlkSize, mem, {}};
    // A page of distance between blocks: an address one past a block names no other block.
    s.next_phys += ((uint64_t)u32BlkSize + kPhysAlign - 1) / kPhysAlign * kPhysAlign + kPhysAlign;
    s.blocks[b.phys] = b;
    s.live_bytes += u32BlkSize;
    *phyAddr = b.phys;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_MMA_Free(MI_U16 u16SocId, MI_PHY phyAddr) {
    SIM_ENTER("MI_SYS_MMA_Free", "%u,0x%" PRIx64, u16SocId, (uint64_t)phyAddr);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // Only the start address of a block frees it; an address inside gives MI_ERR_BADADDR.
    auto it = s.blocks.find(phyAddr);
    if (it == s.blocks.end()) return err(MI_ERR_BADADDR);  // never allocated, or freed already
    // Mappings point into the block, so they leave the list before the memory is freed. Virtual
    // addresses the caller still holds are dead from here on, even without an unmap.
    s.maps.erase(std::remove_if(s.maps.begin(), s.maps.end(), [&](const Mapping &m) { return m.phys == phyAddr; }),
                 s.maps.end());
    free(it->second.mem);
    s.live_bytes -= it->second.size;
    s.blocks.erase(it);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 u32Size, void **ppVirtualAddress, MI_BOOL bCache) {
    SIM_ENTER("MI_SYS_Mmap", "0x%" PRIx64 ",%u,%u", (uint64_t)phyAddr, u32Size, bCache);
    if (!ppVirtualAddress) return err(MI_ERR_NULL_PTR);
    if (u32Size == 0) return err(MI_ERR_ILLEGAL_PARAM);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // The block that holds phyAddr: the last one starting at or before it.
    auto it = s.blocks.upper_bound(phyAddr);
    if (it == s.blocks.begin()) return err(MI_ERR_BADADDR);
    --it;
    const Block &b = it->second;
    uint64_t off = phyAddr - b.phys;
    // An address in the gap behind the block is a bad address, while a good address with too long
    // a size is a bad parameter. In an 8192-byte block, offset 4096 allows 4096 bytes but not
    // 4097.
    if (off >= b.size) return err(MI_ERR_BADADDR);
    if (u32Size > b.size - off) return err(MI_ERR_ILLEGAL_PARAM);
    // Nothing is allocated: the virtual address is a pointer straight into the block, so
    // overlapping mappings show the same bytes.
    uint8_t *virt = b.mem + off;
    for (const Mapping &m : s.maps)
        if (m.virt == virt && m.size == u32Size) {  // mapping the same range again gives the same address
            *ppVirtualAddress = virt;
            return MI_SUCCESS;
        }
    // Each distinct range has one entry however often it is mapped, so a single unmap ends it for
    // all who mapped it.
    s.maps.push_back(Mapping{virt, u32Size, b.phys});
    *ppVirtualAddress = virt;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Munmap(void *pVirtualAddress, MI_U32 u32Size) {
    SIM_ENTER("MI_SYS_Munmap", "%p,%u", pVirtualAddress, u32Size);
    if (!pVirtualAddress) return err(MI_ERR_NULL_PTR);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    for (auto it = s.maps.begin(); it != s.maps.end(); ++it) {
        if (it->virt != pVirtualAddress) continue;
        if (it->size != u32Size) return err(MI_ERR_ILLEGAL_PARAM);
        // Only the list entry goes; the block and its contents stay until MI_SYS_MMA_Free. Erasing
        // invalidates the iterator, so the loop has to end here.
        s.maps.erase(it);
        return MI_SUCCESS;
    }
    return err(MI_ERR_BADADDR);
}

MI_S32 MI_SYS_FlushInvCache(void *pVirtualAddress, MI_U32 u32Length) {
    SIM_ENTER("MI_SYS_FlushInvCache", "%p,%u", pVirtualAddress, u32Length);
    if (!pVirtualAddress) return err(MI_ERR_NULL_PTR);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // A length of zero is treated like an unmapped range and gives MI_ERR_BADADDR.
    const Mapping *m = u32Length ? find_map_range(s, (const uint8_t *)pVirtualAddress, u32Length) : nullptr;
    if (!m) return err(MI_ERR_BADADDR);
    // The lookup finds an existing entry and does not create one, because freeing a block also
    // removes its mappings.
    Block &b = s.blocks[m->phys];
    // The device copy covers the whole block from the first flush on, so parts that were never
    // flushed read as zeros.
    if (b.device.empty()) b.device.assign(b.size, 0);
    const size_t off = (size_t)((const uint8_t *)pVirtualAddress - b.mem);
    // Only the flushed range is copied; changes elsewhere in the block stay hidden from the device
    // until they are flushed too.
    memcpy(b.device.data() + off, pVirtualAddress, u32Length);
    s.flushes++;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_BindChnPort2(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstSrcChnPort, MI_SYS_ChnPort_t *pstDstChnPort,
                           MI_U32 u32SrcFrmrate, MI_U32 u32DstFrmrate, MI_U32 eBindType, MI_U32 u32BindParam) {
    if (!pstSrcChnPort || !pstDstChnPort) {
        SIM_ENTER("MI_SYS_BindChnPort2", "%u,NULL", u16SocId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &a = *pstSrcChnPort, &b = *pstDstChnPort;
    SIM_ENTER("MI_SYS_BindChnPort2", "%u,{%u,%u,%u,%u},{%u,%u,%u,%u},%u,%u,%u,%u", u16SocId, a.eModId, a.u32DevId,
              a.u32ChnId, a.u32PortId, b.eModId, b.u32DevId, b.u32ChnId, b.u32PortId, u32SrcFrmrate, u32DstFrmrate,
              eBindType, u32BindParam);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (!known_module(a.eModId) || !known_module(b.eModId)) return err(MI_ERR_ILLEGAL_PARAM);
    if (!known_bind_type(eBindType)) return err(MI_ERR_ILLEGAL_PARAM);
    // The source rate is the divisor in sys_binding_pass, so zero must not get through. The
    // destination rate may not exceed it, since a binding can drop frames but not add them.
    if (u32SrcFrmrate == 0 || u32DstFrmrate == 0 || u32DstFrmrate > u32SrcFrmrate) return err(MI_ERR_ILLEGAL_PARAM);
    // The checkers run before the system lock is taken below, because they take the video lock.
    if (int32_t rc = check_port(a, mi::PORT_USE_BIND_SRC)) return rc;
    if (int32_t rc = check_port(b, mi::PORT_USE_BIND_DST)) return rc;
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    for (const BindState &x : s.binds)
        if (mi::same_port(x.b.dst, b)) return err(MI_ERR_EXIST);  // an input has one source
    // A ring binding runs through the private ring pool of the source's module and device.
    if (eBindType == E_MI_SYS_BIND_TYPE_HW_RING &&
        std::none_of(s.pools.begin(), s.pools.end(), [&](const MI_SYS_GlobalPrivPoolConfig_t &p) {
            return p.eModule == a.eModId && p.u32Devid == a.u32DevId;
        }))
        return err(MI_ERR_NOT_CONFIG);
    // The frame count starts at 0, so the first frame after binding always passes.
    s.binds.push_back(BindState{mi::Binding{a, b, u32SrcFrmrate, u32DstFrmrate, eBindType, u32BindParam}, 0});
    return MI_SUCCESS;
}

MI_S32 MI_SYS_UnBindChnPort(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstSrcChnPort, MI_SYS_ChnPort_t *pstDstChnPort) {
    if (!pstSrcChnPort || !pstDstChnPort) {
        SIM_ENTER("MI_SYS_UnBindChnPort", "%u,NULL", u16SocId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &a = *pstSrcChnPort, &b = *pstDstChnPort;
    SIM_ENTER("MI_SYS_UnBindChnPort", "%u,{%u,%u,%u,%u},{%u,%u,%u,%u}", u16SocId, a.eModId, a.u32DevId, a.u32ChnId,
              a.u32PortId, b.eModId, b.u32DevId, b.u32ChnId, b.u32PortId);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    // Both ends have to match. Naming the right input with the wrong source gives MI_ERR_UNEXIST
    // and leaves the binding alone.
    for (auto it = s.binds.begin(); it != s.binds.end(); ++it)
        if (mi::same_port(it->b.src, a) && mi::same_port(it->b.dst, b)) {
            s.binds.erase(it);
            return MI_SUCCESS;
        }
    return err(MI_ERR_UNEXIST);
}

MI_S32 MI_SYS_SetChnOutputPortDepth(MI_U16 u16SocId, MI_SYS_ChnPort_t *pstChnPort, MI_U32 u32UserFrameDepth,
                                    MI_U32 u32BufQueueDepth) {
    if (!pstChnPort) {
        SIM_ENTER("MI_SYS_SetChnOutputPortDepth", "%u,NULL", u16SocId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_SYS_SetChnOutputPortDepth", "%u,{%u,%u,%u,%u},%u,%u", u16SocId, p.eModId, p.u32DevId, p.u32ChnId,
              p.u32PortId, u32UserFrameDepth, u32BufQueueDepth);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (!known_module(p.eModId)) return err(MI_ERR_ILLEGAL_PARAM);
    // Depths of 2 and 4 are accepted, 4 and 2 are not. Zero for both is allowed and makes
    // sys_port_offer ignore the port.
    if (u32UserFrameDepth > u32BufQueueDepth || u32BufQueueDepth > 16) return err(MI_ERR_ILLEGAL_PARAM);
    if (int32_t rc = check_port(p, mi::PORT_USE_DEPTH)) return rc;
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    PortQueue *q = find_port(s, p);
    if (!q) {
        s.ports.push_back(PortQueue{p, {}, {}, 0});
        // The pointer is taken after the insertion, because push_back may move the entries.
        q = &s.ports.back();
    }
    // The held count is kept. If the user depth drops below it, further takes give MI_ERR_NOBUF
    // until enough frames have been put back.
    q->depth = PortDepth{u32UserFrameDepth, u32BufQueueDepth};
    while (q->waiting.size() > u32BufQueueDepth) q->waiting.pop_front();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ConfigPrivateMMAPool(MI_U16 u16SocId, MI_SYS_GlobalPrivPoolConfig_t *pstGlobalPrivPoolConf) {
    if (!pstGlobalPrivPoolConf) {
        SIM_ENTER("MI_SYS_ConfigPrivateMMAPool", "%u,NULL", u16SocId);
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_GlobalPrivPoolConfig_t &c = *pstGlobalPrivPoolConf;
    SIM_ENTER("MI_SYS_ConfigPrivateMMAPool", "%u,{%u,%u,%u,%u,%u,%u,%u}", u16SocId, c.eConfigType, c.bCreate, c.eModule,
              c.u32Devid, c.u16MaxWidth, c.u16MaxHeight, c.u16RingLine);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (c.eConfigType != E_MI_SYS_PER_DEV_PRIVATE_RING_POOL) return err(MI_ERR_NOT_SUPPORT);
    if (!known_module(c.eModule)) return err(MI_ERR_ILLEGAL_PARAM);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find_if(s.pools.begin(), s.pools.end(),
                           [&](const MI_SYS_GlobalPrivPoolConfig_t &p) { return p.eModule == c.eModule && p.u32Devid == c.u32Devid; });
    // Removal looks only at the module and device, so the shape in the request does not matter.
    if (!c.bCreate) {
        if (it == s.pools.end()) return err(MI_ERR_UNEXIST);
        s.pools.erase(it);
        return MI_SUCCESS;
    }
    // The ring holds part of a picture, at least one line and at most the full height. For a
    // height of 1080, 1080 lines pass and 1081 do not.
    if (c.u16MaxWidth == 0 || c.u16MaxHeight == 0 || c.u16RingLine == 0 || c.u16RingLine > c.u16MaxHeight)
        return err(MI_ERR_ILLEGAL_PARAM);
    if (it != s.pools.end()) {
        // The same pool again (a second start-up) is fine; another shape needs a release first.
        if (it->u16MaxWidth == c.u16MaxWidth && it->u16MaxHeight == c.u16MaxHeight && it->u16RingLine == c.u16RingLine)
            return MI_SUCCESS;
        return err(MI_ERR_EXIST);
    }
    s.pools.push_back(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortGetBuf(MI_SYS_ChnPort_t *pstChnPort, MI_SYS_BufInfo_t *pstBufInfo, MI_SYS_BUF_HANDLE *phHandle) {
    if (!pstChnPort || !pstBufInfo || !phHandle) {
        SIM_ENTER("MI_SYS_ChnOutputPortGetBuf", "NULL");
        return err(MI_ERR_NULL_PTR);
    }
    const MI_SYS_ChnPort_t &p = *pstChnPort;
    SIM_ENTER("MI_SYS_ChnOutputPortGetBuf", "{%u,%u,%u,%u}", p.eModId, p.u32DevId, p.u32ChnId, p.u32PortId);
    if (!mi::sys_ready()) return err(MI_ERR_SYS_NOTREADY);
    if (!known_module(p.eModId)) return err(MI_ERR_ILLEGAL_PARAM);
    if (int32_t rc = check_port(p, mi::PORT_USE_TAKE)) return rc;
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    PortQueue *q = find_port(s, p);
    // The call never waits: with nothing queued it returns at once. This is tested first, so a
    // user who holds the full allowance still gets MI_ERR_BUF_EMPTY when no frame is waiting.
    if (!q || q->waiting.empty()) return err(MI_ERR_BUF_EMPTY);
    if (q->held >= q->depth.user) return err(MI_ERR_NOBUF);  // the user holds all it may
    mi::FramePtr f = q->waiting.front();
    q->waiting.pop_front();
    // Each successful take counts against the user depth until it is put back. With a user depth
    // of 1, a second take before the put gives MI_ERR_NOBUF.
    q->held++;
    int32_t h = s.next_handle++;
    if (s.next_handle <= 0) s.next_handle = 1;
    // The table keeps the frame after it has left the queue, so a later flush or overflow of the
    // queue does not affect it.
    s.held[h] = HeldBuf{p, f};

    memset(pstBufInfo, 0, sizeof *pstBufInfo);
    pstBufInfo->u64Pts = f->pts;
    pstBufInfo->eBufType = E_MI_SYS_BUFDATA_FRAME;
    MI_SYS_FrameData_t &fd = pstBufInfo->stFrameData;
    fd.ePixelFormat = f->format;
    fd.u16Width = (MI_U16)f->width;
    fd.u16Height = (MI_U16)f->height;
    fd.u32BufSize = (MI_U32)f->data.size();
    // The user reads the frame and never writes it; the buffer is ours until put back.
    fd.pVirAddr[0] = const_cast<uint8_t *>(f->y());
    fd.u32Stride[0] = f->stride;
    // Only the semi-planar format has a second plane, with chroma at the same stride as luma. For
    // other formats the memset above leaves that plane null.
    if (f->format == E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) {
        fd.pVirAddr[1] = const_cast<uint8_t *>(f->uv());
        fd.u32Stride[1] = f->stride;
    }
    *phHandle = h;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE hHandle) {
    SIM_ENTER("MI_SYS_ChnOutputPortPutBuf", "%d", hHandle);
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready) return err(MI_ERR_SYS_NOTREADY);
    auto it = s.held.find(hHandle);
    if (it == s.held.end()) return err(MI_ERR_ILLEGAL_PARAM);  // never given out, or put back already
    // Lowering the count lets the next take succeed; the test for zero keeps the unsigned count
    // from wrapping.
    if (PortQueue *q = find_port(s, it->second.port))
        if (q->held) q->held--;
    s.held.erase(it);
    return MI_SUCCESS;
}

// ---- test inspectors ----

size_t sim_sys_mma_live_blocks(void) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.blocks.size();
}

uint64_t sim_sys_mma_live_bytes(void) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.live_bytes;
}

size_t sim_sys_mma_live_mappings(void) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Mapping the same range twice counts once here, since MI_SYS_Mmap reuses the entry.
    return s.maps.size();
}

uint64_t sim_sys_mma_flush_count(void) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Only successful flushes are counted. The number survives MI_SYS_Exit and returns to zero in
    // reset_hook.
    return s.flushes;
}

size_t sim_sys_binding_count(void) {
    SysState &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.binds.size();
}

int sim_sys_is_ready(void) { return mi::sys_ready() ? 1 : 0; }

}  // extern "C"
