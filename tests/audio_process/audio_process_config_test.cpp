// dravik-test-labels: threaded
#include "audio_process_config.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dravik_test.h"
#include "orvela_log.h"

namespace {

using dravik_test::StdoutCapture;
using dravik_test::TempRoot;

// Logging on standard output without time stamps, so messages can be compared whole.
class ConfigTest : public ::testing::Test {
protected:
    // The logger is started before the defaults are filled in, and c{} zeroes the options that are
    // not set here. The tests that parse straight into cfg rely on it holding the defaults at this
    // point.
    void SetUp() override {
        orvela_log_config c{};
        // The message tests compare INFO, WARN and ERROR lines whole, so the level must let all
        // three through.
        c.level = ORVELA_LOG_LEVEL_DEBUG;
        c.output_mode = ORVELA_LOG_OUTPUT_STDOUT;
        orvela_log_init(&c);
        set_default_config(&cfg);
    }
    // ConcurrentListParsing has already shut the logger down when this runs, so a second uninit
    // has to be harmless.
    void TearDown() override { orvela_log_uninit(); }
    audio_process_config cfg;
};

// Builds the expected record without calling set_default_config, so the two can disagree. A field
// that is not named here is expected to be zero; a new non-zero default must be added here as
// well.
audio_process_config hand_written_defaults() {
    audio_process_config c;
    memset(&c, 0, sizeof(c));
    c.frame_size = 512;
    c.shift_size = 256;
    c.input_audio_framelen = 640;
    c.input_audio_sample_rate = 16000;
    c.input_audio_channel = 1;
    c.enable_dsp_ns = 1;
    c.enable_dsp_agc = 1;
    c.enable_dsp_tone_detector = 1;
    c.enable_noise_gate = 1;
    c.emphasis_alpha = 0.95f;
    c.enable_limiter = 1;
    c.dc_notch_radius = 0.95f;
    c.dios_min_gain = 0.44f;
    c.agc_desired_sum_power_dBth = -70;
    c.agc_sum_power_th = -70;
    c.agc_applied_gain_max_dB = 15;
    c.noise_gate_threshold = 0.001f;
    c.noise_gate_scale_down = 0.1f;
    c.limiter_amp_high_th = 40;
    c.limiter_desired_am = 0.75f;
    c.limiter_threshold_ratio = 0.55f;
    c.limiter_amp_inc = 1.01f;
    c.limiter_amp_dec = 0.99f;
    c.vad_trigger_th = 0.4f;
    c.tone_local_energy_ratio_th = 0.9f;
    c.tone_peak_ratio_th_low = 7;
    c.tone_min_psd_th = -20;
    c.pre_agc_targetLevelDbfs = 3;
    c.pre_agc_compressionGaindB = 12;
    c.mic_sensitivity_dBVPa = -32;
    c.spl_size = 10;
    c.backend_type = 1;
    c.sed_detection_threshold = 0.2f;
    c.sed_stride_ms = 2000;
    // The memset above leaves the bytes behind the terminator at zero. They count, because the
    // callers compare the record with memcmp.
    strcpy(c.model_path, "/tmp/tolvan/aec_stream_v10_fixed.sim_sgsimg.img");
    strcpy(c.sed_model_path, "/tmp/tolvan/sed_model_fixed.sim_sgsimg.img");
    c.at_detection_threshold = 0.1f;
    c.at_stride_ms = 10000;
    strcpy(c.at_model_path, "/tmp/tolvan/ced_tiny_fixed.sim_sgsimg.img");
    c.mic_array_mode = 7;
    c.mic_array_max_sup_db = -15;
    c.mic_array_mic_channels = 2;
    c.mic_array_mic_distance = 0.04f;
    return c;
}

TEST_F(ConfigTest, DefaultsMatchTheHandWrittenRecord) {
    audio_process_config filled;
    memset(&filled, 0x5a, sizeof(filled));  // nothing may be left over from before
    set_default_config(&filled);
    audio_process_config expected = hand_written_defaults();
    // This compares raw bytes, so the tails of the string arrays must be zero as well as the
    // fields equal. Padding would make such a comparison unreliable; the size check in the next
    // test shows that there is none.
    EXPECT_EQ(memcmp(&filled, &expected, sizeof(filled)), 0);
}

// Compares config_mappings row by row with a list written out here. The order matters, so a row
// inserted in the middle of the table must be inserted at the same place in this list.
TEST_F(ConfigTest, MappingRowsNameTheirFieldsInTableOrder) {
    struct Row {
        const char *key;
        // The size is 0 for scalars, 256 bytes for strings and 8 elements for lists. Only lists
        // have a count_offset other than 0.
        size_t offset, size, count_offset;
        config_setter setter;
    };
// Key text and offset come from the same token, so a row cannot name one field and point at
// another, and a renamed field stops the build.
#define R(k, s) {#k, offsetof(audio_process_config, k), 0, 0, s}
#define S(k) {#k, offsetof(audio_process_config, k), 256, 0, set_string}
// The ## joins the list name to _count: L(sed_event) takes its count_offset from sed_event_count.
#define L(k) {#k, offsetof(audio_process_config, k), 8, offsetof(audio_process_config, k##_count), set_int_array}
    const Row rows[] = {
        R(frame_size, set_int), R(shift_size, set_int), R(input_audio_framelen, set_int),
        R(input_audio_channel, set_int), R(input_audio_sample_rate, set_int),
        R(ipu_variable_buffersize, set_unsigned_int), R(enable_ai_aec, set_int), R(enable_ai_ns, set_int),
        R(enable_spl, set_int), R(enable_dsp_aec, set_int), R(enable_afs, set_int), R(enable_pre_agc, set_int),
        R(enable_dsp_ns, set_int), R(enable_dsp_cng, set_int), R(enable_dsp_agc, set_int),
        R(enable_ai_sed, set_int), R(enable_ai_at, set_int), R(enable_dsp_tone_detector, set_int),
        R(enable_noise_gate, set_int), R(enable_limiter, set_int), R(enable_pre_de_emphasis, set_int),
        R(dc_notch_radius, set_float), R(emphasis_alpha, set_float), R(agc_desired_sum_power_dBth, set_float),
        R(agc_sum_power_th, set_float), R(agc_applied_gain_max_dB, set_float), R(vad_trigger_th, set_float),
        R(noise_gate_threshold, set_float), R(limiter_amp_high_th, set_float), R(limiter_desired_am, set_float),
        R(limiter_threshold_ratio, set_float), R(limiter_amp_inc, set_float), R(limiter_amp_dec, set_float),
        R(tone_local_energy_ratio_th, set_float), R(tone_peak_ratio_th_low, set_float),
        R(tone_min_psd_th, set_float), R(pre_agc_targetLevelDbfs, set_int), R(pre_agc_compressionGaindB, set_int),
        R(mic_sensitivity_dBVPa, set_int), R(spl_size, set_int), R(backend_type, set_backend_type),
        R(noise_gate_scale_down, set_float), R(sed_detection_threshold, set_float), R(sed_stride_ms, set_int),
        S(model_path), S(afs_log_path), S(sed_model_path), R(dios_min_gain, set_float), L(sed_event),
        R(at_detection_threshold, set_float), R(at_stride_ms, set_int), S(at_model_path), L(at_event),
        R(enable_mic_array, set_int), R(mic_array_target_direction, set_float), R(mic_array_mode, set_int),
        R(mic_array_max_sup_db, set_float), R(mic_array_mic_channels, set_int),
        R(mic_array_mic_distance, set_float),
    };
#undef R
#undef S
#undef L
    // This has to stop the test on a mismatch, because the loop below indexes both arrays with the
    // same i and would run past the shorter one.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), (size_t)CONFIG_MAPPINGS_COUNT);
    for (int i = 0; i < CONFIG_MAPPINGS_COUNT; i++) {
        SCOPED_TRACE(rows[i].key);
        ASSERT_NE(config_mappings[i].key, nullptr);
        EXPECT_STREQ(config_mappings[i].key, rows[i].key);
        EXPECT_EQ(config_mappings[i].offset, rows[i].offset);
        EXPECT_EQ(config_mappings[i].size, rows[i].size);
        EXPECT_EQ(config_mappings[i].count_offset, rows[i].count_offset);
        EXPECT_EQ(config_mappings[i].setter, rows[i].setter);
    }
    // 59 keys and two list counts; the counts follow their lists.
    EXPECT_EQ(offsetof(audio_process_config, sed_event_count), offsetof(audio_process_config, sed_event) + 32);
    // Eight ints of 4 bytes make 32, so the count lies directly behind the list with no gap.
    EXPECT_EQ(offsetof(audio_process_config, at_event_count), offsetof(audio_process_config, at_event) + 32);
    // 53 scalar keys and the two counts, four strings, two lists: 61 fields, no padding.
    EXPECT_EQ(sizeof(audio_process_config), 55 * 4 + 4 * 256 + 2 * 32);
}

// One input text and the field it should affect. Where the expected text equals the default, such
// as 512 for frame_size, the line must have left the field alone.
struct LineCase {
    const char *text;
    const char *field;  // name of the field to check
    const char *expected;
};

// Reads a field back as text by finding its key in config_mappings and taking the value at the
// row's offset. The setter pointer tells the type, so a new setter for a type other than int needs
// a branch here, or its bytes are read as an int.
std::string field_text(const audio_process_config &c, const std::string &name) {
    for (const config_mapping &row : config_mappings) {
        if (name != row.key) continue;
        const char *base = reinterpret_cast<const char *>(&c) + row.offset;
        if (row.setter == set_string) return base;
        if (row.setter == set_int_array) {
            // The count_offset is measured from the start of the record, not from the list, so
            // base cannot be used here.
            int n = *reinterpret_cast<const int *>(reinterpret_cast<const char *>(&c) + row.count_offset);
            std::string s = std::to_string(n) + ":";
            // Three values 1, 2 and 3 become "3:1,2,3", and an empty list becomes "0:". The count
            // in front shows a wrong length even when the values agree.
            for (int i = 0; i < n; i++) s += (i ? "," : "") + std::to_string(reinterpret_cast<const int *>(base)[i]);
            return s;
        }
        if (row.setter == set_float) {
            char buf[32];
            // The %g format drops trailing zeros, so 0.5f reads "0.5" and not "0.500000".
            snprintf(buf, sizeof(buf), "%g", *reinterpret_cast<const float *>(base));
            return buf;
        }
        if (row.setter == set_unsigned_int) return std::to_string(*reinterpret_cast<const uint32_t *>(base));
        // Both set_int and set_backend_type end up here, so a backend is compared by its number:
        // "IPU" reads back as "2".
        return std::to_string(*reinterpret_cast<const int *>(base));
    }
    ADD_FAILURE() << "no field " << name;
    return "";
}

TEST_F(ConfigTest, LinesToFields) {
    // The number formats differ by setter: 010 is 8 for the unsigned field, which follows the
    // octal prefix, but 10 for an int field, where 0x10 stops at the x and gives 0. Lists skip
    // blank items and drop what comes after the eighth. When a key is repeated, the later line
    // wins.
    const LineCase cases[] = {
        {"frame_size = 1024", "frame_size", "1024"},
        {"enable_afs=", "enable_afs", "0"},
        {"=1", "frame_size", "512"},
        {"#frame_size=1", "frame_size", "512"},
        {"  #frame_size=1", "frame_size", "512"},  // not a comment: the key "#frame_size" is unknown
        {"enable_afs=1 # on", "enable_afs", "1"},
        {"afs_log_path=/tmp/a.log # on", "afs_log_path", "/tmp/a.log # on"},
        {"backend_type=IPU", "backend_type", "2"},
        {"backend_type=ipu", "backend_type", "2"},
        {"backend_type=Orvela_AI_Platform_Unknown", "backend_type", "0"},
        {"backend_type=3", "backend_type", "3"},
        {"backend_type=-7", "backend_type", "-7"},
        {"backend_type=2x", "backend_type", "1"},
        {"backend_type=abc", "backend_type", "1"},
        {"sed_event=1, 2,,3", "sed_event", "3:1,2,3"},
        {"sed_event=1,2,3,4,5,6,7,8,9,10", "sed_event", "8:1,2,3,4,5,6,7,8"},
        {"at_event= , ,", "at_event", "0:"},
        {"ipu_variable_buffersize=0x10", "ipu_variable_buffersize", "16"},
        {"ipu_variable_buffersize=010", "ipu_variable_buffersize", "8"},
        {"frame_size=010", "frame_size", "10"},
        {"frame_size=0x10", "frame_size", "0"},
        {"frame_size=abc", "frame_size", "0"},
        {"Frame_Size=1", "frame_size", "512"},
        {"dc_notch_radius=0.5", "dc_notch_radius", "0.5"},
        {"frame_size=1\r", "frame_size", "1"},
        {"frame_size=7\nframe_size=9", "frame_size", "9"},
        {"model_path=/a=b", "model_path", "/a=b"},
        {"no equals sign", "frame_size", "512"},
    };
    for (const LineCase &lc : cases) {
        SCOPED_TRACE(lc.text);
        // The cases share cfg, so it is reset first; otherwise an ignored line would show the
        // value of the case before it.
        set_default_config(&cfg);
        parse_config_text(lc.text, &cfg);
        EXPECT_EQ(field_text(cfg, lc.field), lc.expected);
    }
}

TEST_F(ConfigTest, MessagesForAcceptedAndBlankKeys) {
    // Of the seven lines parsed below, three print something. The unknown key, the empty value,
    // the comment and the blank line are silent, and the warning does not stop the lines after it
    // from being applied.
    StdoutCapture out;
    parse_config_text("frame_size = 1024\n =1\nunknown=3\nenable_afs=\n#c\n\nshift_size=128", &cfg);
    EXPECT_EQ(out.text(),
              "[INFO] key:frame_size, value:1024\n"
              "[WARN] Warning: Invalid format at line  =1\n"
              "[INFO] key:shift_size, value:128\n");
    EXPECT_EQ(cfg.frame_size, 1024);
    EXPECT_EQ(cfg.shift_size, 128);
}

TEST_F(ConfigTest, LongValuesAreCutTo99Characters) {
    // The field has room for 256 bytes, so the cut at 99 is a limit on the value's length and not
    // on the field's.
    const std::string path(150, 'p');
    parse_config_text(("model_path=" + path).c_str(), &cfg);
    EXPECT_EQ(std::string(cfg.model_path), path.substr(0, 99));
}

TEST_F(ConfigTest, FileModeReadsLongLinesInPiecesTextModeCutsThem) {
    TempRoot root;
    // 300 characters: the first 255 are one line; the 45 after them are a line of their own,
    // which here is a valid key=value line.
    std::string tail = "shift_size=128";
    std::string head = "frame_size=1024 ";
    // The head has 16 characters, 239 fillers bring it to 255, and the tail starts exactly where
    // the second piece does. The space that ends the head also ends the number, so frame_size
    // still reads 1024.
    std::string line = head + std::string(255 - head.size(), 'x') + tail;
    // The 14 characters of the tail and 31 blanks make up the 45 of the second piece; the blanks
    // must not spoil the value 128.
    line += std::string(300 - line.size(), ' ');
    ASSERT_EQ(line.size(), 300u);
    root.write_file("/mnt/data/cfg.txt", line + "\nspl_size=4\n");
    audio_process_config from_file, from_text;
    set_default_config(&from_file);
    set_default_config(&from_text);
    parse_config_file(root.path("/mnt/data/cfg.txt").c_str(), &from_file);
    parse_config_text((line + "\nspl_size=4\n").c_str(), &from_text);
    EXPECT_EQ(from_file.frame_size, 1024);
    EXPECT_EQ(from_file.shift_size, 128) << "the 45-character piece is a line";
    EXPECT_EQ(from_file.spl_size, 4);
    EXPECT_EQ(from_text.frame_size, 1024);
    EXPECT_EQ(from_text.shift_size, 256) << "text mode skips the rest of the line";
    EXPECT_EQ(from_text.spl_size, 4);
}

TEST_F(ConfigTest, FileLinesKeepTheirNewlineInTheWarning) {
    TempRoot root;
    root.write_file("/mnt/data/cfg.txt", " =1\nenable_spl=1\n");
    StdoutCapture out;
    parse_config_file(root.path("/mnt/data/cfg.txt").c_str(), &cfg);
    // The warning quotes the line together with its own newline and the logger adds another, hence
    // the empty line. The same input in text mode gives a single newline.
    EXPECT_EQ(out.text(), "[WARN] Warning: Invalid format at line  =1\n\n[INFO] key:enable_spl, value:1\n");
    EXPECT_EQ(cfg.enable_spl, 1);
}

TEST_F(ConfigTest, MissingFileOrNullInputKeepsTheDefaults) {
    StdoutCapture out;
    parse_config_file("/nonexistent/dir/cfg.txt", &cfg);
    parse_config_file(nullptr, &cfg);
    parse_config_text(nullptr, &cfg);
    // Only the file that cannot be opened is reported; the two null inputs return without a
    // message. This message also ends in a newline of its own before the logger's.
    EXPECT_EQ(out.text(), "[ERROR] Failed to open file /nonexistent/dir/cfg.txt \n\n");
    audio_process_config expected = hand_written_defaults();
    EXPECT_EQ(memcmp(&cfg, &expected, sizeof(cfg)), 0);
}

TEST_F(ConfigTest, HelpersOutsideTheTable) {
    char blank[] = " \t\n ";
    // Blank text gives null and not an empty string, so a caller has to test the result before
    // reading it.
    EXPECT_EQ(trim_whitespace(blank), nullptr);
    char padded[] = "  a b \t";
    EXPECT_STREQ(trim_whitespace(padded), "a b");
    struct {
        float list[8];
        int count;
        char c;
    } rec{};
    // The setters work on any record through byte offsets, not just on audio_process_config. The
    // blank item is skipped without leaving a hole, so 2 lands at index 1 and the count is 2.
    set_float_array(&rec, "0.5, ,2", offsetof(decltype(rec), list), 8, offsetof(decltype(rec), count));
    EXPECT_EQ(rec.count, 2);
    EXPECT_FLOAT_EQ(rec.list[0], 0.5f);
    EXPECT_FLOAT_EQ(rec.list[1], 2.0f);
    set_char(&rec, "yes", offsetof(decltype(rec), c), 0, 0);
    EXPECT_EQ(rec.c, 'y');
    char str[8];
    // A size of 8 leaves room for seven characters and the terminator.
    set_string(str, "longer than eight", 0, sizeof(str), 0);
    EXPECT_STREQ(str, "longer ");
    // The entries differ only in case: "A" gives 5, so matching ignores case and table order
    // decides. The last argument, -1, is returned for empty or null text.
    const config_enum_entry table[] = {{"a", 5}, {"A", 6}};
    EXPECT_EQ(parse_enum_value("A", table, 2, -1), 5) << "first match wins";
    EXPECT_EQ(parse_enum_value("", table, 2, -1), -1);
    EXPECT_EQ(parse_enum_value(nullptr, table, 2, -1), -1);
}

// Two instances may parse at once; the list split must not share state between threads.
TEST_F(ConfigTest, ConcurrentListParsing) {
    orvela_log_uninit();  // keep the threads' INFO lines off standard output
    // Each round has its own record on the stack, so only state inside the parser could mix the
    // two lists. A failed ASSERT leaves this lambda alone; the other thread runs on.
    auto worker = [](const char *text, const char *expected) {
        for (int i = 0; i < 300; i++) {
            audio_process_config c;
            set_default_config(&c);
            parse_config_text(text, &c);
            ASSERT_EQ(field_text(c, "sed_event"), expected);
        }
    };
    // The two lists differ in length and in values, so an item that strays from one thread to the
    // other changes the result.
    std::thread a(worker, "sed_event=1,2,3,4,5,6", "6:1,2,3,4,5,6");
    std::thread b(worker, "sed_event=10 , 20", "2:10,20");
    // Both threads must be joined before their objects go out of scope, since destroying a
    // joinable std::thread ends the program.
    a.join();
    b.join();
}

}  // namespace
