// System module contract: start and stop, time stamps, the contiguous-memory ledger, the
// bind graph and its rates, private pools, fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "dravik_test.h"
#include "mi_isp.h"
#include "mi_scl.h"
#include "mi_sys.h"
#include "mi_vif.h"
#include "sim.h"

namespace {

// Tests of the system module, run against a simulator whose state is global to the process. The
// fixture resets that state, puts the clock under manual control and starts the module, so each
// test begins with an empty ledger and bind graph. Tests then call the MI_SYS functions and check
// both the returned code and the simulator's own counters, which show whether a refused call left
// anything behind. Expected errors carry the module that answers, usually SYS, but the endpoint's
// own module when a bind names a missing channel or port.
constexpr MI_S32 sys_err(int reason) { return MI_DEF_ERR(E_MI_MODULE_ID_SYS, reason); }

// Calls must follow this order: reset first, since it clears everything, then the clock mode, then
// Init. A fatal failure in SetUp keeps the test body from running.
class SysTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_reset();
        sim_clock_set_manual(1);
        ASSERT_EQ(MI_SYS_Init(0), 0);
    }
    void TearDown() override { sim_reset(); }
};

// Argument order is module, device, channel, port, the same order in which the trace prints a
// port.
MI_SYS_ChnPort_t port(MI_U32 m, MI_U32 d, MI_U32 c, MI_U32 p) { return MI_SYS_ChnPort_t{m, d, c, p}; }

TEST_F(SysTest, InitIsIdempotentAndExitReleasesEverything) {
    EXPECT_EQ(MI_SYS_Init(0), 0);
    MI_PHY phys = 0;
    // Left unfreed on purpose, so that Exit has a block to release.
    ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 4096, &phys), 0);
    // A second Init keeps what the first one built.
    EXPECT_EQ(sim_sys_mma_live_blocks(), 1u);
    EXPECT_EQ(MI_SYS_Exit(0), 0);
    EXPECT_EQ(sim_sys_is_ready(), 0);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);
    EXPECT_EQ(sim_sys_mma_live_bytes(), 0u);
    MI_U64 pts;
    EXPECT_EQ(MI_SYS_GetCurPts(0, &pts), sys_err(MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 16, &phys), sys_err(MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_SYS_Exit(0), sys_err(MI_ERR_SYS_NOTREADY));
    EXPECT_EQ(MI_SYS_Init(0), 0);
    // The module is running again here, so the refusal comes from the stale address and not from a
    // missing Init.
    EXPECT_EQ(MI_SYS_MMA_Free(0, phys), sys_err(MI_ERR_BADADDR));  // released by Exit
}

TEST_F(SysTest, PtsCountsFromTheBaseOnTheClock) {
    ASSERT_EQ(MI_SYS_InitPtsBase(0, 1000), 0);
    MI_U64 pts = 0;
    ASSERT_EQ(MI_SYS_GetCurPts(0, &pts), 0);
    EXPECT_EQ(pts, 1000u);
    // Time moves only by such calls, which is why exact comparison works: base 1000 plus 50000 us
    // gives 51000.
    sim_clock_advance_us(50000);
    ASSERT_EQ(MI_SYS_GetCurPts(0, &pts), 0);
    EXPECT_EQ(pts, 51000u);
    // Sync replaces the running time stamp outright. The value has its top bit set, so a signed or
    // 32-bit step in the arithmetic would show.
    ASSERT_EQ(MI_SYS_SyncPts(0, 0xE1237890E1237890ull), 0);
    sim_clock_advance_us(7);
    ASSERT_EQ(MI_SYS_GetCurPts(0, &pts), 0);
    EXPECT_EQ(pts, 0xE1237890E1237890ull + 7);
    EXPECT_EQ(MI_SYS_GetCurPts(0, nullptr), sys_err(MI_ERR_NULL_PTR));
}

TEST_F(SysTest, VersionAndUuid) {
    MI_SYS_Version_t v;
    // Filled with non-zero bytes, so a terminator found inside the array must have been written by
    // the call.
    memset(&v, 0xFF, sizeof v);
    ASSERT_EQ(MI_SYS_GetVersion(0, &v), 0);
    EXPECT_GT(strlen((const char *)v.u8Version), 0u);
    EXPECT_LT(strlen((const char *)v.u8Version), sizeof v.u8Version);
    MI_U64 a = 0, b = 0;
    ASSERT_EQ(MI_SYS_ReadUuid(0, &a), 0);
    EXPECT_NE(a, 0u);
    // The knob takes a signed integer. The cast turns this value negative, and the same 64 bits
    // must come back unsigned.
    sim_knob_set_int("sys.uuid", (int64_t)0x8877665544332211ull);
    ASSERT_EQ(MI_SYS_ReadUuid(0, &b), 0);
    EXPECT_EQ(b, 0x8877665544332211ull);
}

TEST_F(SysTest, LedgerGivesRealMemoryAtUniqueAddresses) {
    std::set<MI_PHY> seen;
    MI_PHY p[4];
    for (int i = 0; i < 4; i++) {
        // Sizes 1000 to 1003 differ, so the byte total checked near the end tells which blocks are
        // still live.
        ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 1000 + i, &p[i]), 0);
        EXPECT_TRUE(seen.insert(p[i]).second);
    }
    void *v0 = nullptr, *v1 = nullptr;
    ASSERT_EQ(MI_SYS_Mmap(p[0], 1000, &v0, 1), 0);
    ASSERT_EQ(MI_SYS_Mmap(p[1], 1001, &v1, 0), 0);
    memset(v0, 0xAB, 1000);
    memset(v1, 0x11, 1001);
    EXPECT_EQ(((uint8_t *)v0)[999], 0xAB);  // blocks do not overlap
    EXPECT_EQ(MI_SYS_FlushInvCache(v0, 1000), 0);
    // Offset 500 plus length 500 ends exactly at byte 1000, the last range allowed. One byte more
    // is refused below.
    EXPECT_EQ(MI_SYS_FlushInvCache((uint8_t *)v0 + 500, 500), 0);
    EXPECT_EQ(sim_sys_mma_flush_count(), 2u);
    // Outside a mapping, past its end, or on nothing.
    EXPECT_EQ(MI_SYS_FlushInvCache((uint8_t *)v0 + 500, 501), sys_err(MI_ERR_BADADDR));
    int local;
    EXPECT_EQ(MI_SYS_FlushInvCache(&local, 4), sys_err(MI_ERR_BADADDR));
    EXPECT_EQ(MI_SYS_Munmap(&local, 4), sys_err(MI_ERR_BADADDR));
    EXPECT_EQ(MI_SYS_Mmap(p[0] + 4096 * 16, 4, &v0, 1), sys_err(MI_ERR_BADADDR));
    // The address is known but the length exceeds the 1000-byte block by one, hence a parameter
    // error where an unknown address gives a bad-address error.
    EXPECT_EQ(MI_SYS_Mmap(p[0], 1001, &v0, 1), sys_err(MI_ERR_ILLEGAL_PARAM));
    // Relies on the two refused Mmap calls above leaving v0 untouched, as they were handed its
    // address.
    EXPECT_EQ(MI_SYS_Munmap(v0, 1000), 0);
    EXPECT_EQ(MI_SYS_Munmap(v0, 1000), sys_err(MI_ERR_BADADDR));
    EXPECT_EQ(MI_SYS_FlushInvCache(v0, 1), sys_err(MI_ERR_BADADDR));  // unmapped now
    EXPECT_EQ(MI_SYS_MMA_Free(0, p[0]), 0);
    EXPECT_EQ(MI_SYS_MMA_Free(0, p[0]), sys_err(MI_ERR_BADADDR));  // double free
    // Freeing a mapped block takes its mapping with it.
    EXPECT_EQ(MI_SYS_MMA_Free(0, p[1]), 0);
    EXPECT_EQ(MI_SYS_FlushInvCache(v1, 1), sys_err(MI_ERR_BADADDR));
    EXPECT_EQ(sim_sys_mma_live_blocks(), 2u);
    // Blocks 0 and 1 are gone, leaving those of 1002 and 1003 bytes, counted at their requested
    // sizes without rounding.
    EXPECT_EQ(sim_sys_mma_live_bytes(), 1002u + 1003u);
    // A new block never reuses a freed address.
    MI_PHY q;
    ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 1000, &q), 0);
    EXPECT_EQ(seen.count(q), 0u);
}

TEST_F(SysTest, LedgerLimitsAndBadArguments) {
    MI_PHY p;
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 0, &p), sys_err(MI_ERR_ILLEGAL_PARAM));
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 16, nullptr), sys_err(MI_ERR_NULL_PTR));
    // The cap applies to live bytes and takes effect after Init: 6000 + 6000 exceeds 10000, but
    // once the first block is freed the same request fits.
    sim_knob_set_int("sys.mma_bytes", 10000);
    ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 6000, &p), 0);
    MI_PHY p2;
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 6000, &p2), sys_err(MI_ERR_NOMEM));
    ASSERT_EQ(MI_SYS_MMA_Free(0, p), 0);
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 6000, &p2), 0);
}

// Devices and channels to bind: VIF group 0, ISP 0/0, scaler 0/0.
void make_endpoints() {
    // ASSERT macros return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    MI_VIF_GroupAttr_t ga;
    memset(&ga, 0, sizeof ga);
    ASSERT_EQ(MI_VIF_CreateDevGroup(0, &ga), 0);
    MI_ISP_DevAttr_t ida{1};
    ASSERT_EQ(MI_ISP_CreateDevice(0, &ida), 0);
    MI_ISP_ChannelAttr_t ica;
    memset(&ica, 0, sizeof ica);
    ASSERT_EQ(MI_ISP_CreateChannel(0, 0, &ica), 0);
    MI_SCL_DevAttr_t sda{7};
    ASSERT_EQ(MI_SCL_CreateDevice(0, &sda), 0);
    MI_SCL_ChannelAttr_t sca{0};
    ASSERT_EQ(MI_SCL_CreateChannel(0, 0, &sca), 0);
}

TEST_F(SysTest, BindGraphRefusesDuplicatesAndUnknowns) {
    auto vif = port(E_MI_MODULE_ID_VIF, 0, 0, 0), isp = port(E_MI_MODULE_ID_ISP, 0, 0, 0);
    auto scl = port(E_MI_MODULE_ID_SCL, 0, 0, 0);
    ASSERT_NO_FATAL_FAILURE(make_endpoints());
    ASSERT_EQ(MI_SYS_BindChnPort2(0, &vif, &isp, 20, 20, E_MI_SYS_BIND_TYPE_REALTIME, 0), 0);
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &vif, &isp, 20, 20, E_MI_SYS_BIND_TYPE_REALTIME, 0), sys_err(MI_ERR_EXIST));
    // A different source, yet still refused: a destination port takes only one binding.
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &scl, &isp, 20, 20, E_MI_SYS_BIND_TYPE_REALTIME, 0), sys_err(MI_ERR_EXIST));
    struct Bad {
        MI_U32 src_rate, dst_rate, type, module;
    } bad[] = {{20, 0, 4, E_MI_MODULE_ID_SCL}, {0, 20, 4, E_MI_MODULE_ID_SCL}, {5, 20, 4, E_MI_MODULE_ID_SCL},
               {20, 20, 3, E_MI_MODULE_ID_SCL}, {20, 20, 4, 99}};
    // Each row breaks one rule: zero destination rate, zero source rate, a destination faster than
    // its source (5 to 20), an unaccepted bind type, an unknown module.
    for (const Bad &b : bad) {
        auto dst = port(b.module, 0, 0, 0);
        EXPECT_EQ(MI_SYS_BindChnPort2(0, &isp, &dst, b.src_rate, b.dst_rate, b.type, 0), sys_err(MI_ERR_ILLEGAL_PARAM))
            << b.src_rate << "->" << b.dst_rate << " type " << b.type;
    }
    EXPECT_EQ(MI_SYS_BindChnPort2(0, nullptr, &isp, 20, 20, 4, 0), sys_err(MI_ERR_NULL_PTR));
    // Ports of channels that were never created answer their module's code.
    auto scl_chn1 = port(E_MI_MODULE_ID_SCL, 0, 1, 0), isp_dev1 = port(E_MI_MODULE_ID_ISP, 1, 0, 0);
    // Scaler channel 0/0 exists, so only the port number is wrong, and the code differs from that
    // of a missing channel.
    auto scl_port5 = port(E_MI_MODULE_ID_SCL, 0, 0, 5);
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &isp, &scl_chn1, 20, 20, 4, 0), MI_DEF_ERR(E_MI_MODULE_ID_SCL, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &isp_dev1, &scl, 20, 20, 4, 0), MI_DEF_ERR(E_MI_MODULE_ID_ISP, MI_ERR_UNEXIST));
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &scl_port5, &isp, 20, 20, 4, 0), MI_DEF_ERR(E_MI_MODULE_ID_SCL, MI_ERR_INVALID_PORTID));
    // Only the first bind counts; none of the refusals added an edge.
    EXPECT_EQ(sim_sys_binding_count(), 1u);
    // Both ports exist but were never joined, so unbinding looks for the exact pair.
    EXPECT_EQ(MI_SYS_UnBindChnPort(0, &isp, &scl), sys_err(MI_ERR_UNEXIST));
    EXPECT_EQ(MI_SYS_UnBindChnPort(0, &vif, &isp), 0);
    EXPECT_EQ(MI_SYS_UnBindChnPort(0, &vif, &isp), sys_err(MI_ERR_UNEXIST));
    EXPECT_EQ(sim_sys_binding_count(), 0u);
}

TEST_F(SysTest, RingBindingNeedsTheSourcesRingPool) {
    ASSERT_NO_FATAL_FAILURE(make_endpoints());
    auto isp = port(E_MI_MODULE_ID_ISP, 0, 0, 0), scl = port(E_MI_MODULE_ID_SCL, 0, 0, 0);
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &isp, &scl, 20, 20, E_MI_SYS_BIND_TYPE_HW_RING, 0), sys_err(MI_ERR_NOT_CONFIG));
    MI_SYS_GlobalPrivPoolConfig_t c;
    memset(&c, 0, sizeof c);
    c.eConfigType = E_MI_SYS_PER_DEV_PRIVATE_RING_POOL;
    c.bCreate = 1;
    // The pool belongs to the ISP, the source of the binding. The bind refused above then succeeds
    // with unchanged arguments.
    c.eModule = E_MI_MODULE_ID_ISP;
    c.u16MaxWidth = 3840;
    c.u16MaxHeight = 2160;
    c.u16RingLine = 1080;
    ASSERT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &c), 0);
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &isp, &scl, 20, 20, E_MI_SYS_BIND_TYPE_HW_RING, 0), 0);
}

TEST_F(SysTest, PrivatePoolAgainWithTheSameValuesSucceeds) {
    MI_SYS_GlobalPrivPoolConfig_t c;
    memset(&c, 0, sizeof c);
    c.eConfigType = E_MI_SYS_PER_DEV_PRIVATE_RING_POOL;
    c.bCreate = 1;
    c.eModule = E_MI_MODULE_ID_SCL;
    c.u16MaxWidth = 3840;
    c.u16MaxHeight = 2160;
    c.u16RingLine = 1080;
    ASSERT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &c), 0);
    EXPECT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &c), 0);
    MI_SYS_GlobalPrivPoolConfig_t other = c;
    // Same module and type but 540 ring lines against 1080: a clash with the existing pool, not a
    // repeat.
    other.u16RingLine = 540;
    EXPECT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &other), sys_err(MI_ERR_EXIST));
    // The ring line still differs here, so the unsupported type is reported ahead of the clash.
    other.eConfigType = 1;
    EXPECT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &other), sys_err(MI_ERR_NOT_SUPPORT));
    // With bCreate at 0 the same call removes the pool, and a second removal finds nothing.
    c.bCreate = 0;
    EXPECT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &c), 0);
    EXPECT_EQ(MI_SYS_ConfigPrivateMMAPool(0, &c), sys_err(MI_ERR_UNEXIST));
}

TEST_F(SysTest, InjectedFaultsAreAnsweredAndTraced) {
    const struct {
        const char *fn;
    } calls[] = {{"MI_SYS_MMA_Alloc"}, {"MI_SYS_Mmap"}, {"MI_SYS_BindChnPort2"}, {"MI_SYS_InitPtsBase"}};
    // Each fault hits the next call of its function once and returns the given code as it is,
    // without a module code around it.
    for (const auto &c : calls) sim_fault_inject(c.fn, 1, 0x0BADC0DE);
    MI_PHY p = 0;
    EXPECT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 64, &p), 0x0BADC0DE);
    EXPECT_EQ(sim_sys_mma_live_blocks(), 0u);  // the failed call did nothing
    ASSERT_EQ(MI_SYS_MMA_Alloc(0, nullptr, 64, &p), 0);
    void *v;
    EXPECT_EQ(MI_SYS_Mmap(p, 64, &v, 1), 0x0BADC0DE);
    EXPECT_EQ(sim_sys_mma_live_mappings(), 0u);
    // Real endpoints leave the injected fault as the only reason for the bind to fail.
    ASSERT_NO_FATAL_FAILURE(make_endpoints());
    auto a = port(E_MI_MODULE_ID_VIF, 0, 0, 0), b = port(E_MI_MODULE_ID_ISP, 0, 0, 0);
    EXPECT_EQ(MI_SYS_BindChnPort2(0, &a, &b, 20, 20, 4, 0), 0x0BADC0DE);
    EXPECT_EQ(sim_sys_binding_count(), 0u);
    EXPECT_EQ(MI_SYS_InitPtsBase(0, 0), 0x0BADC0DE);
    auto lines = dravik_test::trace_lines();
    // The bind failed, yet its call is in the trace, with each port printed as a braced group.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MI_SYS_BindChnPort2(0,{6,0,0,0},{33,0,0,0},20,20,4,0)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MI_SYS_MMA_Alloc(0,NULL,64)"), lines.end());
}

}  // namespace
