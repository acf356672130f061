// Entry points with a fixed answer, and the constant picture sizes.
#include <gtest/gtest.h>

#include "dravik.h"
#include "dravik_test.h"

TEST(FixedEntryPoints, AnswerTheirConstants) {
    struct Case {
        const char *name;
        int got;
        int want;
    } cases[] = {
        {"start_stream", start_stream(), 0},
        {"stop_stream", stop_stream(), 0},
        {"enable_logo", enable_logo(), 0},
        {"disable_logo", disable_logo(), 0},
        {"set_speaker_talking_vol", set_speaker_talking_vol(), 0},
        {"set_speaker_vol_default", set_speaker_vol_default(), 0},
        {"stop_md", stop_md(), 0},
        {"enable_COLORTRANS", enable_COLORTRANS(), 0},
        {"disable_COLORTRANS", disable_COLORTRANS(), 0},
        {"set_md_sense_default", set_md_sense_default(), 0},
        {"set_video_flicker", set_video_flicker(60), 0},
        {"control_bitrate", control_bitrate(-5), 0},
        {"control_ir_lamp", control_ir_lamp(1), 0},
        {"get_mstar_babycry_result", get_mstar_babycry_result(3), 0},
        {"set_mstar_babycry_sensity", set_mstar_babycry_sensity(9), 0},
        {"set_mstar_lsd_threshold", set_mstar_lsd_threshold(70), 0},
        {"AEC_switchkey", AEC_switchkey(1, 2), 0},
        {"set_md_sense", set_md_sense(1, 2), 0},
        {"get_md_sense", get_md_sense(1, 2), 0},
        {"get_md_result", get_md_result(1, 2), 0},
        {"set_board_param", set_board_param(1, 2), -1},
        {"mstar_get_yuv_md_width", mstar_get_yuv_md_width(), 320},
        {"mstar_get_yuv_md_height", mstar_get_yuv_md_height(), 180},
        {"mstar_get_yuv_human_width", mstar_get_yuv_human_width(), 640},
        {"mstar_get_yuv_human_height", mstar_get_yuv_human_height(), 352},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FixedEntryPoints, TheNotSupportedOnesOnlyLog) {
    dravik_test::HostLogCapture log;
    EXPECT_EQ(set_main_stream_info(), 0);
    EXPECT_TRUE(log.contains("[mstar_set_main_stream_info ", 0));
    EXPECT_TRUE(log.contains("]need your support!!!", 0));
    test_main();
    EXPECT_TRUE(log.contains("need open VIDEO_SAVE_FILE in stream_common.h", 1));
    EXPECT_EQ(log.lines().size(), 2u);
    start_md();
    set_random_osd_info(5);
    osd_destory_track();
    clean_play_sound_buff();
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PrimaryStreamResolution, IsTheMainEncoderChannel) {
    uint32_t w = 0, h = 0, rate = 0;
    get_primary_stream_resolution(&w, &h, &rate);
    EXPECT_EQ(w, 3840u);
    EXPECT_EQ(h, 2160u);
    EXPECT_EQ(rate, 3200000u);
}

TEST(HumanDetectionResolution, EachPointerOnItsOwn) {
    dravik_test::HostLogCapture log;
    int w = 0, h = 0;
    get_human_detection_resolution(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 352);
    EXPECT_TRUE(log.lines().empty());
    h = 0;
    get_human_detection_resolution(nullptr, &h);
    EXPECT_EQ(h, 352);
    EXPECT_TRUE(log.contains("]width is NULL", 0));
    EXPECT_FALSE(log.contains("height is NULL"));
    w = 0;
    log.clear();
    get_human_detection_resolution(&w, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_TRUE(log.contains("[get_human_detection_resolution ", 0));
    EXPECT_TRUE(log.contains("]height is NULL", 0));
}
